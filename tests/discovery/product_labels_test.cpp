/*
 * Tests CheckFirmware, GetProductMark and GetProductName against ProductTable entries written
 * directly by Store, with ProductCount and SessionState set per case; each test starts from an
 * empty table and a reset session.
 */
#include "discovery/product_labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/product_table.h"
#include "core/session_state.h"

namespace {

// The exact text expected for an index outside 0 to ProductCount-1.
const std::string kBadSelection = "Selected Ostrel Device Error, Please Select Again!";

// The refusal expected for a product of version 1 or 2, with its model in the text.
std::string Refusal(const std::string& model) {
  return "The firmware in the selected " + model +
         " does not support this Tivesta v2.2 or higher. Please use the earlier Tivesta v1.22. "
         "Pls upgrade to a newer firmware to use Tivesta v2.2!";
}

// Only the version, model and memo are written; snprintf cuts the model to its field.
void Store(int index, std::uint32_t version, const char* model, std::uint32_t memo = 0) {
  ProductTable[index].Version = version;
  std::snprintf(ProductTable[index].ProductModel, sizeof ProductTable[index].ProductModel, "%s",
                model);
  ProductTable[index].MemoFlag = memo;
}

class ProductLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProductTable();
    ResetSessionState();
  }
  void TearDown() override { ResetSessionState(); }
};

TEST_F(ProductLabels, CheckFirmware) {
  const std::string longModel(31, 'X');
  Store(0, 1, "GS-1");
  Store(1, 2, "GS-2");
  Store(2, 3, "GS-3");
  Store(3, 4, "GS-4");
  Store(4, 2, longModel.c_str());
  // With a count of 5, index 5 is the first one out of range.
  ProductCount = 5;
  struct Case {
    int index;
    const char* expected;  // nullptr: the product may be used
  };
  const std::string v1 = Refusal("GS-1"), v2 = Refusal("GS-2"), longest = Refusal(longModel);
  // Versions 1 and 2 are refused; versions 3 and 4 may be used (nullptr).
  const Case cases[] = {
      {-1, kBadSelection.c_str()},
      {5, kBadSelection.c_str()},
      {0, v1.c_str()},
      {1, v2.c_str()},
      {2, nullptr},
      {3, nullptr},
      {4, longest.c_str()},
  };
  for (const auto& c : cases) {
    const char* text = CheckFirmware(c.index);
    if (c.expected == nullptr) {
      EXPECT_EQ(text, nullptr) << c.index;
    } else {
      ASSERT_NE(text, nullptr) << c.index;
      EXPECT_EQ(std::string(text), c.expected) << c.index;
    }
  }
  // 166 fixed characters plus the 31-character model: the longest refusal comes back whole.
  EXPECT_EQ(longest.size(), 197u);
}

TEST_F(ProductLabels, GetProductMarkFollowsMemoAndAcceptedSession) {
  Store(0, 3, "GS-3", 1);
  Store(1, 3, "GS-3", 16777216);
  Store(2, 3, "GS-3", 0);
  ProductCount = 3;
  struct Case {
    int index;
    std::int32_t state;
    const char* mark;
  };
  // A memo of exactly 1 marks the product in every state; 16777216 and 0 get the mark only in
  // SessionAcceptedState.
  const Case cases[] = {
      {0, SessionIdle, "* "},          {0, SessionRequested, "* "},
      {0, SessionDeniedState, "* "},   {1, SessionIdle, ""},
      {1, SessionRequested, ""},       {1, SessionDeniedState, ""},
      {1, SessionAcceptedState, "* "}, {2, SessionIdle, ""},
      {2, SessionAcceptedState, "* "},
  };
  for (const auto& c : cases) {
    SessionState = c.state;
    // The buffer starts as '?' so the test checks that GetProductMark writes its own terminator
    // within 3 bytes.
    char buffer[3] = {'?', '?', '?'};
    GetProductMark(c.index, buffer);
    EXPECT_STREQ(buffer, c.mark) << "product " << c.index << " state " << c.state;
  }
  EXPECT_STREQ(GetProductName(1), "GS-3");
}

}  // namespace
