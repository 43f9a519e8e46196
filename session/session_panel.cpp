/*
 * Keeps control states in maps and the selector as a list with a current index, so the controller
 * can run with no window. Reads of a control that was never set fall back to defaults: enabled,
 * unchecked, empty text.
 */
#include "session/session_panel.h"

namespace tgu::cli {

bool SessionPanel::IsEnabled(ControlName control) const {
  const auto found = enabled_.find(control);
  return found == enabled_.end() || found->second;
}

bool SessionPanel::IsChecked(ControlName control) const {
  const auto found = checked_.find(control);
  return found != checked_.end() && found->second;
}

std::string SessionPanel::Text(ControlName control) const {
  const auto found = texts_.find(control);
  return found == texts_.end() ? std::string() : found->second;
}

void SessionPanel::InsertSelectorItem(int index, const std::string& text) {
  // The index may run from 0 to the item count; the latter appends.
  items_.insert(items_.begin() + index, text);
  // The current item stays the same item.
  if (itemIndex_ >= index) ++itemIndex_;
}

void SessionPanel::ClearSelector() {
  items_.clear();
  itemIndex_ = -1;
  texts_[ControlName::CTGUselect].clear();
}

void SessionPanel::SetSelectorItemIndex(int index) {
  itemIndex_ = index;
  // The index must name an existing item: at() throws for any other, -1 included.
  texts_[ControlName::CTGUselect] = items_.at(static_cast<std::size_t>(index));
}

std::optional<std::string> SessionPanel::ChooseFirmwareFile(const std::string&) {
  return firmwareFile_;
}

void SessionPanel::ShowErrorBox(const std::string& text) {
  // Later boxes are dropped, so the first failure is the one reported.
  if (!error_) error_ = text;
}

void SessionPanel::ShowProgress(const ProgramProgress& progress) {
  if (progressSink_) progressSink_(progress);
}

}  // namespace tgu::cli
