// The real link for the link-local claim: ARP over a packet socket on one
// interface (CAP_NET_RAW).
#pragma once

#include <array>
#include <cstdint>

#include "helper/link_local_claim.h"

namespace helper {

class Listeners;

class PacketArpLink : public ArpLink {
 public:
  // Opens the socket on `ifIndex`, whose MAC is `mac`; ok() tells whether it could.
  // While it waits for conflicts it keeps `relay` receiving: a claim takes
  // seconds, and the devices on the other ports are listed meanwhile. When
  // `requester` (the socket the claim was asked on) hangs up, the claim is
  // abandoned: the window has gone, or is ending, and no one waits for it.
  PacketArpLink(std::uint32_t ifIndex, const std::array<std::uint8_t, 6>& mac,
                Listeners* relay = nullptr, int requester = -1);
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
  Listeners* relay_;
  int requester_;
  bool abandoned_ = false;
  std::uint32_t ifIndex_;
  std::array<std::uint8_t, 6> mac_;
};

}  // namespace helper
