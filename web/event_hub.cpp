#include "web/event_hub.h"

#include <algorithm>

namespace tgu::web {

EventHub::EventHub(asio::io_context& io, std::size_t maxReaders, std::size_t maxPendingBytes)
    : io_(io), maxReaders_(maxReaders), maxPendingBytes_(maxPendingBytes) {}

std::shared_ptr<EventHub::Reader> EventHub::Join() {
  if (closed_ || readers_.size() >= maxReaders_) return nullptr;
  readers_.push_back(std::make_shared<Reader>(io_));
  return readers_.back();
}

void EventHub::Leave(const std::shared_ptr<Reader>& reader) {
  readers_.erase(std::remove(readers_.begin(), readers_.end(), reader), readers_.end());
}

void EventHub::Publish(const nlohmann::ordered_json& event) {
  if (readers_.empty()) return;
  // File names need not be UTF-8; a stray byte must not cost the event.
  const std::string text =
      "data: " + event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
      "\n\n";
  std::vector<std::shared_ptr<Reader>> dropped;
  for (const auto& reader : readers_) {
    if (reader->pending_.size() + text.size() > maxPendingBytes_) {
      dropped.push_back(reader);
      continue;
    }
    reader->pending_ += text;
    reader->wake_.cancel();
  }
  for (const auto& reader : dropped) {
    reader->open_ = false;
    reader->pending_.clear();
    reader->wake_.cancel();
    Leave(reader);
  }
}

void EventHub::Close() {
  closed_ = true;
  for (const auto& reader : readers_) {
    reader->open_ = false;
    reader->wake_.cancel();
  }
  readers_.clear();
}

asio::awaitable<std::string> EventHub::Reader::Next(asio::steady_timer::time_point deadline) {
  while (open_ && pending_.empty() && asio::steady_timer::clock_type::now() < deadline) {
    wake_.expires_at(deadline);
    AsioError ended;  // cancelled by an event or a drop, or the deadline passed
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  }
  if (!open_) co_return std::string();
  co_return std::exchange(pending_, std::string());
}

}  // namespace tgu::web
