// The real link for the link-local claim: ARP over a packet socket on one
// interface (CAP_NET_RAW).
#pragma once

#include <array>
#include <cstdint>

#include "helper/link_local_claim.h"

namespace helper {

class PacketArpLink : public ArpLink {
 public:
  // Opens the socket on `ifIndex`, whose MAC is `mac`; ok() tells whether it could.
  PacketArpLink(std::uint32_t ifIndex, const std::array<std::uint8_t, 6>& mac);
  ~PacketArpLink() override;
  PacketArpLink(const PacketArpLink&) = delete;
  PacketArpLink& operator=(const PacketArpLink&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

  bool SendProbe(std::uint32_t candidate) override;
  bool SendAnnouncement(std::uint32_t address) override;
  bool HeardConflict(std::uint32_t candidate, int ms) override;

 private:
  bool Send(std::uint32_t sender, std::uint32_t target);

  int fd_ = -1;
  int error_ = 0;
  std::uint32_t ifIndex_;
  std::array<std::uint8_t, 6> mac_;
};

}  // namespace helper
