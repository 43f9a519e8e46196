// The request frames addressed to the selected adapter, and the address change and reset.
#include <algorithm>

#include "Loader/controller.h"
#include "operations/address_text.h"

namespace tgu {

// Writes the request header for the selected adapter into commandFrame_ and returns the position
// of the code byte, or 0 when there is no adapter to address. The callers fill in from that
// position and then send.
int Controller::BuildTargetHeader() {
  const int slot = FindSelectedAdapter();
  if (slot < 0) return 0;
  const AdapterId target = adapterTable_.IdAt(slot);
  // 0000 addresses every adapter: one that reports it can be listed but never reached alone.
  if (target.IsNone()) return 0;
  // The header carries the current sequence value and the counter moves on afterwards; a call that
  // returned 0 above uses up no value.
  WriteRequestHeader(commandFrame_, target, controlSeq_.Value());
  targetId_ = target;
  controlSeq_.Increment();
  return static_cast<int>(frame::kCodeOffset);
}

void Controller::RefuseEveryAdapterSelected(const std::string& action) const {
  const int slot = FindSelectedAdapter();
  if (slot < 0 || !adapterTable_.IdAt(slot).IsNone()) return;
  throw RequestRefused("The selected adapter " + FormatIdText(AdapterId{}) + " cannot be " +
                       action + " on its own");
}

void Controller::SendReset() {
  const int pos = BuildTargetHeader();
  if (pos == 0) {
    RefuseEveryAdapterSelected("reset");
    return;
  }
  commandFrame_[static_cast<std::size_t>(pos)] = code::kReset;
  SendFrame(frame::kPlainLength);
}

// False means nothing was sent because no adapter could be addressed; true says only that the
// frame went to SendFrame.
bool Controller::SendDataRecord(const RecordBuffer& record) {
  const int pos = BuildTargetHeader();
  if (pos == 0) return false;
  commandFrame_[static_cast<std::size_t>(pos)] = code::kDataRecord;
  std::copy_n(record.begin(), frame::kRecordLength,
              commandFrame_.begin() + static_cast<std::ptrdiff_t>(frame::kPayloadOffset));
  SendFrame(frame::kDataRecordLength);
  return true;
}

void Controller::SendSetAddress() {
  // The header comes first: a rejected text still uses up a sequence value.
  const int pos = BuildTargetHeader();
  bool valid = false;
  if (pos != 0) {
    commandFrame_[static_cast<std::size_t>(pos)] = code::kSetAddress;
    const ParsedAddress parsed = ParseDottedAddress(controls_.Text(ControlName::EIPAddr));
    if (parsed.dotted) {
      std::copy(parsed.bytes.begin(), parsed.bytes.end(),
                commandFrame_.begin() + static_cast<std::ptrdiff_t>(frame::kPayloadOffset));
    }
    valid = parsed.valid;
  }
  if (!valid) {
    controls_.SetText(ControlName::EIPAddr, "");
    return;
  }
  SendFrame(frame::kSetAddressLength);
}

void Controller::CBIPaddrClick() {
  if (controls_.Text(ControlName::CTGUselect).empty()) {
    SetCBIPaddrChecked(false);
    return;
  }
  const bool editing = controls_.IsChecked(ControlName::CBIPaddr);
  controls_.SetEnabled(ControlName::EIPAddr, editing);
  controls_.SetEnabled(ControlName::BUpdateTGU, editing);
  ShowSelectedAddress();
}

void Controller::BUpdateTGUClick() {
  // Refused before any control changes, so the typed address is still there to send elsewhere.
  if (controls_.IsChecked(ControlName::CBIPaddr)) RefuseEveryAdapterSelected("given a new address");
  controls_.SetEnabled(ControlName::EIPAddr, false);
  if (controls_.IsChecked(ControlName::CBIPaddr)) SendSetAddress();
  SetCBIPaddrChecked(false);
}

void Controller::BResetTGUClick() {
  SendReset();
}

}  // namespace tgu
