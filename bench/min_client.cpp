// The limit's client: stop-and-wait with nothing around it. Before each send it reads the next
// 24 bytes of the file, sends the 31-byte data-record request and waits for the reply that
// echoes its sequence number. Prints "records N seconds S".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/command_frame.h"
#include "protocol/status_reply.h"

namespace {

int fd = -1;
sockaddr_in server{};
std::array<std::uint8_t, tgu::kCommandFrameSize> frame{};
std::array<std::uint8_t, 512> reply{};

// Sends the frame and waits for the reply to it; resends after a second without one.
void Exchange(std::size_t length, std::uint16_t seq) {
  frame[tgu::frame::kControlSeqOffset] = static_cast<std::uint8_t>(seq >> 8);
  frame[tgu::frame::kControlSeqOffset + 1] = static_cast<std::uint8_t>(seq);
  for (;;) {
    sendto(fd, frame.data(), length, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    for (;;) {
      const ssize_t count = recv(fd, reply.data(), reply.size(), 0);
      if (count < 0) break;  // timed out: send again
      if (count >= static_cast<ssize_t>(tgu::reply::kMinLength) &&
          reply[tgu::reply::kControlSeqOffset] == frame[tgu::frame::kControlSeqOffset] &&
          reply[tgu::reply::kControlSeqOffset + 1] == frame[tgu::frame::kControlSeqOffset + 1]) {
        return;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: min_client ADDR PORT ID(hex) FILE\n");
    return 2;
  }
  fd = socket(AF_INET, SOCK_DGRAM, 0);
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  inet_pton(AF_INET, argv[1], &server.sin_addr);
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::FILE* file = std::fopen(argv[4], "rb");
  if (file == nullptr) {
    std::perror("min_client: open");
    return 1;
  }
  const auto id = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 16));
  frame[0] = tgu::frame::kMarker0;
  frame[1] = tgu::frame::kMarker1;
  frame[tgu::frame::kTargetIdOffset] = static_cast<std::uint8_t>(id >> 8);
  frame[tgu::frame::kTargetIdOffset + 1] = static_cast<std::uint8_t>(id);

  // Loader mode first, as the tool's capture does; the limit's server answers it too.
  std::uint16_t seq = 0;
  frame[tgu::frame::kCodeOffset] = tgu::code::kCapture;
  Exchange(tgu::frame::kPlainLength, seq++);

  frame[tgu::frame::kCodeOffset] = tgu::code::kDataRecord;
  std::uint64_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::size_t count =
        std::fread(frame.data() + tgu::frame::kPayloadOffset, 1, tgu::frame::kRecordLength, file);
    if (count == 0) break;
    Exchange(tgu::frame::kDataRecordLength, seq);
    seq = static_cast<std::uint16_t>(seq == 0xFFFE ? 0 : seq + 1);
    ++records;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("records %llu seconds %.6f\n", static_cast<unsigned long long>(records), seconds);
  return 0;
}
