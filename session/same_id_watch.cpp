/*
 * Forwards the link's replies to the sink until the watched ID answers from a second address, then
 * withholds that reply and all later ones. StartReceiving stores the sink before the link can
 * deliver anything, since OnReply uses it unchecked.
 */
#include "session/same_id_watch.h"

namespace tgu::cli {

SameIdWatch::SameIdWatch(Link& link, Conflicted conflicted)
    : link_(link), conflicted_(std::move(conflicted)) {}

void SameIdWatch::StartReceiving(ReceiveSink& sink) {
  sink_ = &sink;
  link_.StartReceiving(*this);
}

// A further call replaces both ID and address, but a conflict already found stays.
void SameIdWatch::Watch(AdapterId id, std::optional<IpAddress> address) {
  if (id.IsNone()) return;
  id_ = id;
  address_ = address;
}

void SameIdWatch::Conflict(const AddressConflict& conflict) {
  if (conflict_) return;
  // Stored before the callback runs, so Found() already has it there and a nested call returns at
  // once.
  conflict_ = conflict;
  conflicted_(conflict);
}

void SameIdWatch::OnReply(const ReplyBytes& replyBuffer, int replyLength) {
  // Neither adapter's answer may move the run any more.
  if (conflict_) return;
  if (id_ && replyLength >= static_cast<int>(reply::kMinLength)) {
    const StatusReply fields = DecodeStatusReply(replyBuffer);
    if (fields.adapterId == *id_) {
      if (!address_) {
        address_ = fields.ipAddress;
      } else if (fields.ipAddress != *address_) {
        Conflict(AddressConflict{*id_, {*address_, fields.ipAddress}});
        return;
      }
    }
  }
  sink_->OnReply(replyBuffer, replyLength);
}

}  // namespace tgu::cli
