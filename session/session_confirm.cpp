// Asking an adapter again, after an address change, which address it has: the change's reply
// alone does not prove that the adapter took it.
#include <algorithm>

#include "session/adapter_session.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kConfirmRepeatFirst = 250ms;

}  // namespace

asio::awaitable<AdapterSession::AddressConfirmation> AdapterSession::ConfirmAddress(
    const IpAddress& wanted) {
  AddressConfirmation confirmation;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.waitMs);
  Clock::duration interval = kConfirmRepeatFirst;
  while (true) {
    const Clock::time_point next = std::min(Clock::now() + interval, deadline);
    const std::uint16_t sequence = controller_.ControlSeq();
    if ((confirmation.failure = Press(&Controller::SendStatusRequest))) co_return confirmation;
    // An adapter that answered as ID 0000 cannot be asked alone: nothing went out, and asking
    // again would only count requests that were never sent.
    if (controller_.ControlSeq() == sequence) co_return confirmation;
    ++confirmation.requests;
    const auto reply = co_await WaitForReply(code::kStatus, next);
    if ((confirmation.failure = Broken())) co_return confirmation;
    if (reply) {
      confirmation.reported = DecodeStatusReply(*reply).ipAddress;
      if (*confirmation.reported == wanted) {
        confirmation.confirmed = true;
        co_return confirmation;
      }
      // An adapter still busy with the change answers at once with its old address: the next
      // question waits for the interval, not for that answer.
      co_await WaitUntil([] { return false; }, next);
      if ((confirmation.failure = Broken())) co_return confirmation;
    }
    if (Clock::now() >= deadline) co_return confirmation;
    interval *= 2;
  }
}

}  // namespace tgu::cli
