#pragma once
// An address plan as read: the rows of a plan file (CSV with a header line naming id and ip, or
// JSON lines), or a range of addresses given out in the order of ID. Nothing here has been
// checked against the adapters yet; a row that cannot be read keeps its problem.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fleet/fleet_report.h"
#include "protocol/status_reply.h"

namespace tgu::cli {

// A plan has one short row per adapter: far less than this even for every possible adapter ID.
inline constexpr std::uintmax_t kMaxPlanBytes = 16 * 1024 * 1024;

struct PlanRow {
  int line = 0;                       // of the plan file, from 1; 0 for a range's adapter
  std::string idText;                 // as written
  std::string addressText;            // as written
  std::optional<AdapterId> id;        // nothing: not an adapter ID
  std::optional<IpAddress> address;   // nothing: not an address as the window's Update takes it
  std::vector<std::string> problems;  // what reading the row found wrong
};

// How a row is named in messages: "line 3 (00A1)", "line 3", or "00A1" for a range's adapter.
std::string RowName(const PlanRow& row);

// The rows of a plan file; the problem when the file as a whole is no plan (missing, no regular
// file, too large, unreadable, no header naming id and ip, no rows).
std::variant<std::vector<PlanRow>, std::string> ReadPlanFile(const std::string& path);
// The same from a plan's text in the given format; name stands for the file in the problems.
std::variant<std::vector<PlanRow>, std::string> PlanRowsFromText(std::string_view text,
                                                                 ReportFormat format,
                                                                 const std::string& name);

// The one row of a single set-ip (ID and address as typed): a plan of one, checked as any plan.
PlanRow OneAdapterRow(std::string idText, std::string addressText);

// A.B.C.D or A.B.C.D-A.B.C.E, host byte order; without an end it runs to 255.255.255.255.
struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0xFFFFFFFFu;
  bool open = true;  // no end was given
};
std::variant<AddressRange, std::string> ParseAddressRange(std::string_view text);
// "10.0.0.21-10.0.0.40", or "10.0.0.21 on" for an open range.
std::string DescribeRange(const AddressRange& range);

// The range's addresses in the order of ID: the lowest ID takes the first address. An adapter
// the range has no address left for gets a row without one, which says so.
std::vector<PlanRow> RangeRows(const AddressRange& range, std::vector<AdapterId> ids);

// Between an address's bytes and its number in host byte order.
std::uint32_t AddressValue(const IpAddress& address);
IpAddress AddressFromValue(std::uint32_t value);

}  // namespace tgu::cli
