#pragma once
// The real link: the UDP endpoint and the receive thread on it, behind the controller's seam.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "link/link_seams.h"
#include "link/recv_thread.h"
#include "link/udp_control.h"
#include "protocol/command_frame.h"

namespace tgu {

// The adapters' port and the longest wait of one receive; tests and benchmarks choose their own.
struct LinkSettings {
  std::uint16_t port = kAdapterPort;
  int receiveTimeoutMs = 1000;
};

class UdpLink final : public Link {
 public:
  explicit UdpLink(HandOff& handOff, LinkSettings settings = {});
  // Stops the receive thread if it still runs; the socket closes after it.
  ~UdpLink() override;
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  void Activate(const std::string& host) override;
  void SendDatagram(std::span<const std::uint8_t> datagram) override;
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override;

  IdUDPControl& Control() { return idUDPControl_; }
  const IdUDPControl& Control() const { return idUDPControl_; }
  // Null before StartReceiving; kept after the thread finished.
  const TCRecvThread* ReceiveThread() const { return recvThread_.get(); }

 private:
  HandOff& handOff_;
  LinkSettings settings_;
  IdUDPControl idUDPControl_;
  std::unique_ptr<TCRecvThread> recvThread_;  // after the socket: released before it
};

// The window's start-up from its INI file (found as IniLookupPath finds it for this executable):
// the interface it names goes to the link, and the address requests go to is returned. An
// interface this machine does not have raises LinkError, before anything is sent.
std::string ConfigureFromIni(UdpLink& link, const std::string& executablePath);

}  // namespace tgu
