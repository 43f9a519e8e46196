// The registry's operations on the controller: finding the selected adapter, registering a
// replying adapter and printing its status report.
#include "Loader/controller.h"

namespace tgu {
namespace {

constexpr const char* kIdLabel = "TGU ID:              ";
constexpr const char* kIpLabel = "IP address:          ";
constexpr const char* kStatusLabel = "TGU Status:          ";
constexpr const char* kControlSeqLabel = "Control PDU Seq #:   ";
constexpr const char* kDataSeqLabel = "Data PDU Seq #:      ";
constexpr const char* kSeparator = "______________________________________";
constexpr const char* kTableFullLine = "**ERROR Adapter table full, TGU ID ";

}  // namespace

// Returns -1 when the selector text is empty, and callers treat any negative slot as no adapter.
// The search covers only as many table slots as the selector has items.
int Controller::FindSelectedAdapter() const {
  const std::string text = controls_.Text(ControlName::CTGUselect);
  if (text.empty()) return -1;
  // The low 16 bits give the two ID bytes, high byte first: 0x0A1F becomes 0x0A and 0x1F.
  const auto value = static_cast<std::uint32_t>(ParseHexId(text));
  const AdapterId wanted{static_cast<std::uint8_t>((value >> 8) & 0xFF),
                         static_cast<std::uint8_t>(value & 0xFF)};
  return adapterTable_.Find(wanted, selectorItems_.Count());
}

void Controller::ShowSelectedAddress() {
  const int slot = FindSelectedAdapter();
  if (slot < 0) return;
  controls_.SetText(ControlName::EIPAddr, FormatIpAddress(adapterTable_.IpAddressAt(slot)));
}

// The new item must already be in the selector, because the slot comes from the grown count: when
// the insertion brings it to three, the record goes to slot 2.
void Controller::AddAdapterRecord(const ReplyBytes& record) {
  adapterTable_.Store(selectorItems_.Count() - 1, record);
}

void Controller::UpdateAdapterRecord(const ReplyBytes& record) {
  const int slot =
      adapterTable_.Find(ReadAdapterId(record, reply::kAdapterIdOffset), selectorItems_.Count());
  if (slot >= 0) adapterTable_.Store(slot, record);
}

// False means the table is full and the record was not stored; both report methods then stop. A
// known ID overwrites its own slot, so repeated replies take up no more room.
bool Controller::RegisterAdapter(const ReplyBytes& record, const std::string& idText) {
  if (!selectorItems_.Contains(idText)) {
    if (selectorItems_.Count() >= adapterTable_.Capacity()) {
      // No slot is left: the table and the selector must keep agreeing, so this one stays out.
      LogLine(kTableFullLine + idText);
      return false;
    }
    controls_.InsertSelectorItem(selectorItems_.Insert(idText), idText);
    AddAdapterRecord(record);
  } else {
    UpdateAdapterRecord(record);
  }
  return true;
}

void Controller::LogStatusReport(const StatusReply& fields, const std::string& idText) {
  LogLine(kIdLabel + idText);
  LogLine(kIpLabel + FormatIpAddress(fields.ipAddress));
  // High byte first: a word of 0x0120 prints the byte 0x01, then 0x20.
  LogLine(kStatusLabel + FormatHexByte(static_cast<std::uint8_t>(fields.statusWord >> 8)) +
          FormatHexByte(static_cast<std::uint8_t>(fields.statusWord & 0xFF)));
  LogStatusFlags(fields.statusWord);
  LogLine(kControlSeqLabel + std::to_string(fields.controlSeq));
  LogLine(kDataSeqLabel + FormatHexByte(fields.dataSeq));
  LogLine(kSeparator);
}

void Controller::ReportStatus(const ReplyBytes& record) {
  const StatusReply fields = DecodeStatusReply(record);
  const std::string idText = FormatIdText(fields.adapterId);
  if (!RegisterAdapter(record, idText)) return;

  // With nothing selected, item 0 is selected and the change handler called directly. The handler
  // looks the adapter up in the table, so registration has to come first.
  if (controls_.SelectorItemIndex() < 0) {
    controls_.SetSelectorItemIndex(0);
    CTGUselectChange();
  }
  controls_.SetText(ControlName::CTGUselect, idText);

  LogStatusReport(fields, idText);
}

// Registers and prints as ReportStatus does, but leaves the selected item and the shown address
// alone.
void Controller::ReportOtherAdapter(const ReplyBytes& record) {
  const StatusReply fields = DecodeStatusReply(record);
  const std::string idText = FormatIdText(fields.adapterId);
  if (!RegisterAdapter(record, idText)) return;
  LogStatusReport(fields, idText);
}

void Controller::CTGUselectChange() {
  const int slot = FindSelectedAdapter();
  // An ID without a slot locks the controls, and ShowSelectedAddress then returns without writing
  // an address.
  if (slot < 0) {
    LockAdapterControls();
  } else {
    ApplyAdapterState(adapterTable_.StatusWordAt(slot));
  }
  ShowSelectedAddress();
}

}  // namespace tgu
