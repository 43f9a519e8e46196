#pragma once
// How much a client may ask of the server: every request, connection and reader of the event
// stream is bounded, and every wait for a client has a deadline.
#include <chrono>
#include <cstddef>

namespace tgu::web {

inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;  // the request line and the headers
inline constexpr std::size_t kMaxHeaderFields = 64;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
inline constexpr std::size_t kMaxConnections = 64;
inline constexpr std::size_t kMaxEventReaders = 16;
// Events queued for one reader and not yet written: more, and the reader is dropped.
inline constexpr std::size_t kMaxPendingEventBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kReadTimeout{10};   // a request, from its first byte
inline constexpr std::chrono::seconds kIdleTimeout{30};   // between requests of a connection
inline constexpr std::chrono::seconds kWriteTimeout{10};  // a response, or a batch of events
// An event stream without events still gets a comment this often, so that a reader that went
// away is noticed.
inline constexpr std::chrono::seconds kEventKeepAlive{15};

}  // namespace tgu::web
