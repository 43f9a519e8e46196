#include "fleet/address_plan.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "fleet/printable_text.h"
#include "link/udp_control.h"
#include "operations/address_text.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// One line of CSV as RFC 4180 has its fields: separated by commas, a quoted field may hold
// commas and doubled quotes. Nothing when a quote is left open (a plan's fields never span
// lines).
std::optional<std::vector<std::string>> CsvFields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char character = line[i];
    if (quoted) {
      if (character != '"') {
        fields.back() += character;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (character == '"') {
      quoted = true;
    } else if (character == ',') {
      fields.emplace_back();
    } else {
      fields.back() += character;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A header's name as a spreadsheet may write it: blanks around it do not count.
std::string ColumnName(const std::string& field) {
  const std::size_t first = field.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const std::size_t last = field.find_last_not_of(" \t");
  return Lower(field.substr(first, last - first + 1));
}

// The row from its two texts, each read as the single command takes it.
PlanRow MakeRow(int line, std::string idText, std::string addressText) {
  PlanRow row;
  row.line = line;
  row.idText = std::move(idText);
  row.addressText = std::move(addressText);
  row.id = ParseIdText(row.idText);
  if (!row.id) {
    row.problems.push_back("'" + PrintableText(row.idText) +
                           "' is not an adapter ID (1-4 hex digits, not 0000)");
  }
  const ParsedAddress parsed = ParseDottedAddress(row.addressText);
  if (parsed.valid) {
    row.address = IpAddress{parsed.bytes[0], parsed.bytes[1], parsed.bytes[2], parsed.bytes[3]};
  } else {
    row.problems.push_back("'" + PrintableText(row.addressText) +
                           "' is not an IP address (A.B.C.D, each number from 0 to 255)");
  }
  return row;
}

PlanRow UnreadableRow(int line, std::string problem) {
  PlanRow row;
  row.line = line;
  row.problems.push_back(std::move(problem));
  return row;
}

// Calls onLine(number, line) for each line that is not blank, without its line break.
template <typename OnLine>
void ForEachLine(std::string_view text, OnLine onLine) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t newline = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(std::min(newline + 1, text.size()));
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (!onLine(number, line)) return;
  }
}

std::variant<std::vector<PlanRow>, std::string> RowsFromCsv(std::string_view text,
                                                            const std::string& name) {
  std::vector<PlanRow> rows;
  std::size_t idColumn = kNoColumn;
  std::size_t ipColumn = kNoColumn;
  std::optional<std::string> problem;
  bool header = true;
  ForEachLine(text, [&](int number, std::string_view line) {
    const auto fields = CsvFields(line);
    if (header) {
      header = false;
      if (fields) {
        for (std::size_t i = 0; i < fields->size(); ++i) {
          const std::string column = ColumnName((*fields)[i]);
          std::size_t* taken = column == "id" ? &idColumn : column == "ip" ? &ipColumn : nullptr;
          if (taken == nullptr) continue;
          // Which of the two a row means cannot be known.
          if (*taken != kNoColumn) {
            problem = name + ": its first line names the column \"" + column + "\" twice";
            return false;
          }
          *taken = i;
        }
      }
      if (idColumn == kNoColumn || ipColumn == kNoColumn) {
        problem = name +
                  ": not an address plan (its first line names no \"id\" and \"ip\" "
                  "columns)";
        return false;
      }
      return true;
    }
    if (!fields) {
      rows.push_back(UnreadableRow(number, "a quote is not closed"));
    } else if (fields->size() <= std::max(idColumn, ipColumn)) {
      rows.push_back(UnreadableRow(number, "has no \"id\" and \"ip\" fields"));
    } else {
      rows.push_back(MakeRow(number, (*fields)[idColumn], (*fields)[ipColumn]));
    }
    return true;
  });
  if (problem) return *problem;
  return rows;
}

// The JSON text parsed, with the first key that an object of it names twice: the parser would
// keep only the last of them.
nlohmann::json ParseNoticingDuplicateKey(std::string_view text, std::optional<std::string>& twice) {
  std::vector<std::set<std::string>> open;  // the keys of each object being read
  const nlohmann::json::parser_callback_t notice = [&](int, nlohmann::json::parse_event_t event,
                                                       nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open.emplace_back();
    if (event == Event::object_end && !open.empty()) open.pop_back();
    if (event == Event::key && !open.empty() && !twice &&
        !open.back().insert(parsed.get<std::string>()).second) {
      twice = parsed.get<std::string>();
    }
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), notice, false);
}

std::variant<std::vector<PlanRow>, std::string> RowsFromJsonLines(std::string_view text) {
  std::vector<PlanRow> rows;
  ForEachLine(text, [&](int number, std::string_view line) {
    std::optional<std::string> twice;
    const auto object = ParseNoticingDuplicateKey(line, twice);
    if (twice && !object.is_discarded()) {
      rows.push_back(
          UnreadableRow(number, "names the key \"" + PrintableText(*twice) + "\" twice"));
      return true;
    }
    const auto field = [&object](const char* key) -> std::optional<std::string> {
      if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return std::nullopt;
      }
      return object[key].get<std::string>();
    };
    const auto id = field("id");
    const auto ip = field("ip");
    if (id && ip) {
      rows.push_back(MakeRow(number, *id, *ip));
    } else {
      rows.push_back(
          UnreadableRow(number, "is not a plan row (an object with \"id\" and \"ip\" as strings)"));
    }
    return true;
  });
  return rows;
}

}  // namespace

std::string RowName(const PlanRow& row) {
  if (row.line == 0) return row.id ? FormatIdText(*row.id) : row.idText;
  std::string name = "line " + std::to_string(row.line);
  if (row.id) name += " (" + FormatIdText(*row.id) + ")";
  return name;
}

std::variant<std::vector<PlanRow>, std::string> PlanRowsFromText(std::string_view text,
                                                                 ReportFormat format,
                                                                 const std::string& name) {
  // Spreadsheet programs begin what they save with a byte-order mark.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  auto rows = format == ReportFormat::JsonLines ? RowsFromJsonLines(text) : RowsFromCsv(text, name);
  if (const auto* read = std::get_if<std::vector<PlanRow>>(&rows); read && read->empty()) {
    return name + ": has no rows";
  }
  return rows;
}

std::variant<std::vector<PlanRow>, std::string> ReadPlanFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return path + ": no such file";
  if (std::filesystem::is_directory(status)) return path + ": is a directory";
  // A FIFO would wait for a writer, a device never ends.
  if (!std::filesystem::is_regular_file(status)) return path + ": not a regular file";
  const std::string tooLarge = path + ": larger than any address plan (more than " +
                               std::to_string(kMaxPlanBytes / (1024 * 1024)) + " MiB)";
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxPlanBytes) return tooLarge;
  const BoundedText read = ReadAtMost(path, kMaxPlanBytes, tooLarge);
  if (read.problem) return *read.problem;
  return PlanRowsFromText(read.text, ReportFormatFor(path), path);
}

PlanRow OneAdapterRow(std::string idText, std::string addressText) {
  return MakeRow(0, std::move(idText), std::move(addressText));
}

std::variant<AddressRange, std::string> ParseAddressRange(std::string_view text) {
  const std::string bad = "--range: '" + std::string(text) + "' is not A.B.C.D or A.B.C.D-A.B.C.E";
  const std::size_t dash = text.find('-');
  const auto first = ParseDottedQuad(text.substr(0, dash));
  if (!first) return bad;
  AddressRange range;
  range.first = *first;
  if (dash == std::string_view::npos) return range;
  const auto last = ParseDottedQuad(text.substr(dash + 1));
  if (!last) return bad;
  if (*last < *first) return "--range: " + std::string(text) + " ends before it begins";
  range.last = *last;
  range.open = false;
  return range;
}

std::string DescribeRange(const AddressRange& range) {
  const std::string first = FormatIpAddress(AddressFromValue(range.first));
  return range.open ? first + " on" : first + "-" + FormatIpAddress(AddressFromValue(range.last));
}

std::vector<PlanRow> RangeRows(const AddressRange& range, std::vector<AdapterId> ids) {
  std::sort(ids.begin(), ids.end(), [](AdapterId a, AdapterId b) {
    return std::pair(a.high, a.low) < std::pair(b.high, b.low);
  });
  std::vector<PlanRow> rows;
  const std::uint64_t size = std::uint64_t{range.last} - range.first + 1;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PlanRow row;
    row.id = ids[i];
    row.idText = FormatIdText(ids[i]);
    if (i < size) {
      row.address = AddressFromValue(range.first + static_cast<std::uint32_t>(i));
      row.addressText = FormatIpAddress(*row.address);
    } else {
      row.problems.push_back("the range " + DescribeRange(range) + " has " + std::to_string(size) +
                             (size == 1 ? " address" : " addresses") + ", too few for the " +
                             std::to_string(ids.size()) + " adapters");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::uint32_t AddressValue(const IpAddress& address) {
  return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
         (std::uint32_t{address[2]} << 8) | address[3];
}

IpAddress AddressFromValue(std::uint32_t value) {
  return IpAddress{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace tgu::cli
