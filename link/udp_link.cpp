#include "link/udp_link.h"

#include <stdexcept>

#include "link/config_location.h"
#include "link/ini_config.h"
#include "link/interface_address.h"

namespace tgu {

UdpLink::UdpLink(HandOff& handOff, LinkSettings settings)
    : handOff_(handOff), settings_(settings) {}

UdpLink::~UdpLink() {
  StopReceiving();
}

void UdpLink::Activate(const std::string& host) {
  idUDPControl_.SetHost(host);
  idUDPControl_.SetPort(settings_.port);
  idUDPControl_.SetReceiveTimeout(settings_.receiveTimeoutMs);
  // Last, because activation ties the socket to the host and port set above.
  idUDPControl_.SetActive(true);
}

void UdpLink::SendDatagram(std::span<const std::uint8_t> datagram) {
  idUDPControl_.SendDatagram(datagram);
}

void UdpLink::StartReceiving(ReceiveSink& sink) {
  if (!idUDPControl_.Active()) throw std::logic_error("The link must be active before receiving");
  if (recvThread_) throw std::logic_error("The receive thread is never restarted");
  recvThread_ = std::make_unique<TCRecvThread>(idUDPControl_, handOff_, sink);
}

void UdpLink::StopReceiving() {
  if (recvThread_) recvThread_->Stop();
}

std::string ConfigureFromIni(UdpLink& link, const std::string& executablePath) {
  const std::string iniPath = IniLookupPath(executablePath);
  if (const auto named = ReadInterfaceSetting(iniPath)) {
    link.Control().SetMulticastInterface(
        RequireInterfaceAddress(*named, "[Net] Interface=" + *named));
  }
  return ReadTargetAddress(iniPath);
}

}  // namespace tgu
