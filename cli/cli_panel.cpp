/*
 * Answers the controller's questions about controls from maps keyed by control name, where a
 * control that nobody has set reads as enabled, unchecked and with empty text. The selector's
 * items and current index are kept beside the maps, and picking or clearing also rewrites the
 * selector's text.
 */
#include "cli/cli_panel.h"

namespace tgu::cli {

bool CliPanel::IsEnabled(ControlName control) const {
  const auto found = enabled_.find(control);
  return found == enabled_.end() || found->second;
}

bool CliPanel::IsChecked(ControlName control) const {
  const auto found = checked_.find(control);
  return found != checked_.end() && found->second;
}

std::string CliPanel::Text(ControlName control) const {
  const auto found = texts_.find(control);
  return found == texts_.end() ? std::string() : found->second;
}

// The index may run from 0 to the item count. With item 2 current, an insertion at 1 makes it 3,
// and one at 3 leaves it at 2.
void CliPanel::InsertSelectorItem(int index, const std::string& text) {
  items_.insert(items_.begin() + index, text);
  // The current item stays the same item.
  if (itemIndex_ >= index) ++itemIndex_;
}

void CliPanel::ClearSelector() {
  items_.clear();
  itemIndex_ = -1;
  texts_[ControlName::CTGUselect].clear();
}

void CliPanel::SetSelectorItemIndex(int index) {
  itemIndex_ = index;
  texts_[ControlName::CTGUselect] = items_.at(static_cast<std::size_t>(index));
}

std::optional<std::string> CliPanel::ChooseFirmwareFile(const std::string&) {
  return firmwareFile_;
}

void CliPanel::ShowErrorBox(const std::string& text) {
  if (!error_) error_ = text;
}

void CliPanel::ShowProgress(const ProgramProgress& progress) {
  if (progressSink_) progressSink_(progress);
}

}  // namespace tgu::cli
