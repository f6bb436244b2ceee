/*
 * Tests HandleDiscoveryReply directly, with no sockets or receiver thread. Each test builds a
 * device datagram with testdevice::Bytes, hands it over with an adapter index, then checks the
 * returned result code, ProductTable, ProductCount and the rows of the in-memory product list.
 * SetUp empties the product table and discovery state before attaching the lists, and TearDown
 * resets discovery state again. The cases cover the fields each protocol version adds, datagrams
 * that are not new products, a reply cut short, duplicates known by MAC or (for version 1) by
 * address, the MaxProducts cap, over-long texts and a receiver whose stop has been requested.
 */
#include "discovery/discovery_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/kx_find.h"
#include "platform/kernel/cancellation.h"
#include "platform/ui/memory_list_view.h"
#include "tests/discovery/device_bytes.h"

namespace {

using Row = std::vector<std::string>;

class DiscoveryReply : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProductTable();
    ResetDiscoveryForTesting();
    // The handler writes its rows into whatever lists are attached, so they are attached before
    // any reply is handled and the rows can be read back from products_.
    AttachLists(&products_, &routes_, &adapters_);
  }
  void TearDown() override { ResetDiscoveryForTesting(); }

  // The adapter index passed here is the one stored in the record's AdapterIndex; it defaults to
  // 0.
  int Handle(const testdevice::Reply& r, int adapter = 0) {
    return HandleDiscoveryReply(testdevice::Bytes(r), adapter);
  }

  os::MemoryListView products_, routes_, adapters_;
};

TEST_F(DiscoveryReply, ANewProductBecomesARecordAndARow) {
  testdevice::Reply r;
  r.scheme = 23;
  r.memo = {1, 0, 0, 0};
  EXPECT_EQ(Handle(r, 1), ReplyNewProduct);

  ASSERT_EQ(ProductCount.load(), 1);
  const ProductRecord& p = ProductTable[0];
  EXPECT_EQ(p.Version, 3u);
  EXPECT_STREQ(p.ProductModel, "GS-2210");
  EXPECT_STREQ(p.SystemName, "lab-switch");
  EXPECT_EQ(p.Ip.str(), "10.0.0.5");
  EXPECT_EQ(p.AdapterIndex, 1);
  EXPECT_EQ(p.MemoFlag, 1u);
  EXPECT_STREQ(p.UrlScheme, "https://");
  EXPECT_EQ(products_.Rows(),
            (std::vector<Row>{{"GS-2210", "lab-switch", "0a-1b-2c-3d-4e-5f", "10.0.0.5", "*"}}));
}

// What each protocol version contributes, as the list shows it.
TEST_F(DiscoveryReply, TakesTheFieldsOfItsVersion) {
  // Column 2 of the list is the MAC and column 4 is the memo mark. Version 1 shows no MAC, version
  // 2 shows a MAC but no mark, and version 3 shows both.
  struct Case {
    std::uint32_t version;
    std::array<std::uint8_t, 4> memo;
    const char* macColumn;
    const char* memoColumn;
    std::uint32_t memoFlag;
  };
  // The memo {0,0,0,1} is read little-endian: 0x01000000 = 16777216. Version 259 is listed like
  // version 3.
  const Case cases[] = {
      {1, {1, 0, 0, 0}, "", "", 0},
      {2, {1, 0, 0, 0}, "02-00-00-00-00-01", "", 0},
      {3, {1, 0, 0, 0}, "02-00-00-00-00-02", "*", 1},
      {3, {0, 0, 0, 1}, "02-00-00-00-00-03", "*", 16777216},
      {259, {1, 0, 0, 0}, "02-00-00-00-00-04", "*", 1},
      {3, {0, 0, 0, 0}, "02-00-00-00-00-05", "", 0},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const auto& c = cases[i];
    // Numbered(i) gives each case a distinct device, so every case adds row i. Its MAC ends in i,
    // for example 02-00-00-00-00-03 for i = 3.
    auto r = testdevice::Numbered(i);
    r.version = c.version;
    r.memo = c.memo;
    ASSERT_EQ(Handle(r), ReplyNewProduct) << "version " << c.version;
    EXPECT_EQ(products_.GetItemText(i, 2), c.macColumn) << i;
    EXPECT_EQ(products_.GetItemText(i, 4), c.memoColumn) << i;
    EXPECT_EQ(ProductTable[i].MemoFlag, c.memoFlag) << i;
    EXPECT_STREQ(ProductTable[i].UrlScheme, "http://") << i;
  }
}

TEST_F(DiscoveryReply, ResultCodesOfWhatIsNotANewProduct) {
  testdevice::Reply wrongMagic;
  auto bytes = testdevice::Bytes(wrongMagic);
  // Changing the first magic byte is enough for the datagram to be ignored.
  bytes[0] = 0x88;
  EXPECT_EQ(HandleDiscoveryReply(bytes, 0), ReplyIgnored);

  testdevice::Reply versionZero;
  versionZero.version = 0;
  testdevice::Reply request;
  request.type = FindRequest;
  testdevice::Reply addressChanged;
  addressChanged.type = AddressChanged;
  testdevice::Reply accepted;
  accepted.type = SessionAccepted;
  EXPECT_EQ(Handle(versionZero), ReplyIgnored);
  EXPECT_EQ(Handle(request), ReplyIgnored);
  // Command types come back as their own number (4, 60) instead of a product result, and neither
  // adds a record.
  EXPECT_EQ(Handle(addressChanged), 4);
  EXPECT_EQ(Handle(accepted), 60);
  // Types that read as our own result numbers are nobody's command.
  for (std::uint32_t type : {200u, 203u, 204u}) {
    testdevice::Reply forged;
    forged.type = type;
    EXPECT_EQ(Handle(forged), ReplyIgnored) << type;
  }
  EXPECT_EQ(ProductCount.load(), 0);
  EXPECT_EQ(products_.GetItemCount(), 0);
}

// A FindReply cut after its type (magic, version 3, type 2): the handler takes
// the missing fields as zero, as if the receiver had padded it, and reads
// nothing past the 12 bytes, which sit in an allocation of exactly that size.
TEST_F(DiscoveryReply, AReplyCutAfterItsTypeIsListedWithTheRestReadAsZero) {
  testdevice::Reply full;
  full.memo = {1, 0, 0, 0};
  full.scheme = 23;
  const auto bytes = testdevice::Bytes(full);
  // Only the 12 bytes of magic, version and type are copied. The handler is expected to read
  // everything after them as zero.
  auto twelve = std::make_unique<std::uint8_t[]>(12);
  std::memcpy(twelve.get(), bytes.data(), 12);

  EXPECT_EQ(HandleDiscoveryReply({twelve.get(), 12}, 1), ReplyNewProduct);
  ASSERT_EQ(ProductCount.load(), 1);
  const ProductRecord& p = ProductTable[0];
  EXPECT_EQ(p.Version, 3u);
  EXPECT_EQ(p.Ip.str(), "0.0.0.0");
  EXPECT_EQ(p.MemoFlag, 0u);
  EXPECT_STREQ(p.UrlScheme, "http://");
  EXPECT_EQ(p.AdapterIndex, 1);
  // With version 3 and a zero MAC, the MAC column still shows the zeros.
  EXPECT_EQ(products_.Rows(), (std::vector<Row>{{"", "", "00-00-00-00-00-00", "0.0.0.0", ""}}));
}

TEST_F(DiscoveryReply, ARepeatedMacIsKnownWhateverElseChanged) {
  testdevice::Reply first;
  ASSERT_EQ(Handle(first), ReplyNewProduct);
  testdevice::Reply again;
  // A different address, model and name with the same MAC is still ReplyKnownProduct, and the
  // first record's values are kept.
  again.ip = {10, 0, 0, 99};
  again.model = "other";
  again.systemName = "other";
  EXPECT_EQ(Handle(again), ReplyKnownProduct);
  EXPECT_EQ(ProductCount.load(), 1);
  EXPECT_EQ(ProductTable[0].Ip.str(), "10.0.0.5");
  EXPECT_EQ(products_.GetItemCount(), 1);
}

// Version 1 carries no MAC: its record keeps all zeros, so version-1 devices
// are known by their address as well, whatever bytes their MAC field holds.
TEST_F(DiscoveryReply, AVersionOneDeviceIsListedOnceWhateverItsMacFieldHolds) {
  testdevice::Reply zeroMac;
  zeroMac.version = 1;
  zeroMac.mac = {};
  ASSERT_EQ(Handle(zeroMac), ReplyNewProduct);
  zeroMac.systemName = "second";
  EXPECT_EQ(Handle(zeroMac), ReplyKnownProduct);

  testdevice::Reply withMac;  // the same address, bytes at offset 120
  withMac.version = 1;
  EXPECT_EQ(Handle(withMac), ReplyKnownProduct);
  withMac.ip = {10, 0, 0, 6};  // another version-1 device
  EXPECT_EQ(Handle(withMac), ReplyNewProduct);
  // Repeats of a known version-1 device never add a record, so the count stays 2.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(Handle(withMac), ReplyKnownProduct);
  EXPECT_EQ(ProductCount.load(), 2);
  EXPECT_EQ(products_.GetItemCount(), 2);
}

TEST_F(DiscoveryReply, TheHundredAndFirstProductIsDropped) {
  for (int i = 0; i < MaxProducts; ++i) ASSERT_EQ(Handle(testdevice::Numbered(i)), ReplyNewProduct);
  // Once the table holds MaxProducts entries, a new device gets ReplyIgnored and no row.
  EXPECT_EQ(Handle(testdevice::Numbered(MaxProducts)), ReplyIgnored);
  EXPECT_EQ(ProductCount.load(), MaxProducts);
  EXPECT_EQ(products_.GetItemCount(), MaxProducts);
  // Row 99 is the last row, for a table of a hundred as the test name says.
  EXPECT_EQ(products_.GetItemText(99, 1), "device-99");
  // A device already listed is still recognised when the table is full.
  EXPECT_EQ(Handle(testdevice::Numbered(5)), ReplyKnownProduct);
}

TEST_F(DiscoveryReply, TextsWithoutNulAreCutToTheirField) {
  testdevice::Reply r;
  // A 32-character model with no NUL keeps 31 characters, and a 64-character name keeps 63,
  // leaving room for the terminator.
  r.model = std::string(32, 'M');
  r.systemName = std::string(64, 'S');
  ASSERT_EQ(Handle(r), ReplyNewProduct);
  EXPECT_EQ(std::string(ProductTable[0].ProductModel), std::string(31, 'M'));
  EXPECT_EQ(std::string(ProductTable[0].SystemName), std::string(63, 'S'));
  EXPECT_EQ(products_.GetItemText(0, 0), std::string(31, 'M'));
}

TEST_F(DiscoveryReply, ACancelledReceiverWritesNothing) {
  std::stop_source stop;
  stop.request_stop();
  // The handler sees a stop already requested: it returns ReplyIgnored before writing a record or
  // a row.
  os::ScopedStopToken token(stop.get_token());
  EXPECT_EQ(Handle(testdevice::Reply{}), ReplyIgnored);
  EXPECT_EQ(ProductCount.load(), 0);
  EXPECT_EQ(products_.GetItemCount(), 0);
}

}  // namespace
