// Fuzzes tgu-cli's reading of a fleet report (--failed-from): every input is read as CSV and as
// JSON lines. Besides no crash and no undefined behaviour, it checks that every adapter it
// returns is a valid adapter ID, named once; that a problem names the report; and that a
// byte-order mark in front changes nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fleet/fleet_report.h"
#include "registry/adapter_table.h"

namespace tgu::fuzz {
namespace {

using Unfinished = std::variant<std::vector<AdapterId>, std::string>;

constexpr char kName[] = "report";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

void CheckResult(const Unfinished& result) {
  if (const auto* problem = std::get_if<std::string>(&result)) {
    Check(problem->starts_with(std::string(kName) + ": "),
          "a problem that does not name the report");
    return;
  }
  const auto& ids = std::get<std::vector<AdapterId>>(result);
  for (auto id = ids.begin(); id != ids.end(); ++id) {
    Check(!id->IsNone(), "adapter 0000 taken from a report");
    Check(ParseIdText(FormatIdText(*id)) == *id, "an ID that does not read back as itself");
    Check(std::find(ids.begin(), id, *id) == id, "an adapter returned twice");
  }
}

void ReadAs(std::string_view text, cli::ReportFormat format) {
  const Unfinished result = cli::UnfinishedAdaptersFromText(text, format, kName);
  CheckResult(result);
  if (text.starts_with(kByteOrderMark)) return;
  const std::string marked = std::string(kByteOrderMark) + std::string(text);
  Check(cli::UnfinishedAdaptersFromText(marked, format, kName) == result,
        "a byte-order mark in front changed what was read");
}

}  // namespace
}  // namespace tgu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tgu::fuzz::ReadAs(text, tgu::cli::ReportFormat::Csv);
  tgu::fuzz::ReadAs(text, tgu::cli::ReportFormat::JsonLines);
  return 0;
}
