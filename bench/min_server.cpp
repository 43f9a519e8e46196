// The limit's server: the least a peer can do for the record exchange. It answers every request
// with a 19-byte status reply echoing the request's sequence number and code, nothing else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/command_frame.h"
#include "protocol/status_reply.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: min_server ADDR PORT\n");
    return 2;
  }
  // The socket blocks and has no receive timeout, so the loop below sleeps in recvfrom until a
  // datagram arrives.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  // The test short-circuits: bind is tried only with an address that inet_pton accepted.
  if (inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("min_server: bind");
    return 1;
  }
  // With PORT 0 the system picks a free port at bind, so the real number is read back for the line
  // printed next.
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  std::printf("min_server listening on %s:%u\n", argv[1], ntohs(local.sin_port));
  // Output to a pipe is held in a buffer and the loop below never ends, so without the flush a
  // script waiting for the port would see nothing.
  std::fflush(stdout);

  std::array<std::uint8_t, 512> request{};
  std::array<std::uint8_t, tgu::reply::kMinLength> reply{};
  // These bytes are the same in every reply and are set once; the loop overwrites only the echoed
  // fields, and the rest stay zero.
  reply[0] = tgu::frame::kMarker0;
  reply[1] = tgu::frame::kMarker1;
  reply[tgu::reply::kStatusWordOffset] = tgu::status::kLoaderMode >> 8;
  for (;;) {
    sockaddr_in peer{};
    // recvfrom overwrites the length with the sender's address size, so it starts afresh for each
    // datagram.
    socklen_t peerLength = sizeof peer;
    const ssize_t count = recvfrom(fd, request.data(), request.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &peerLength);
    // The comparison is signed, so a failed receive, -1, counts as too short and is skipped like a
    // runt datagram.
    if (count < static_cast<ssize_t>(tgu::frame::kPlainLength)) continue;
    reply[tgu::reply::kControlSeqOffset] = request[tgu::frame::kControlSeqOffset];
    reply[tgu::reply::kControlSeqOffset + 1] = request[tgu::frame::kControlSeqOffset + 1];
    reply[tgu::reply::kTypeOffset] = request[tgu::frame::kCodeOffset];
    reply[tgu::reply::kAdapterIdOffset] = request[tgu::frame::kTargetIdOffset];
    reply[tgu::reply::kAdapterIdOffset + 1] = request[tgu::frame::kTargetIdOffset + 1];
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
  }
}
