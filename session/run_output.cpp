/*
 * Turns a raw status reply into a row of display strings, and such a row into a JSON object.
 * DescribeAdapter decodes and formats; AdapterJson only copies the finished strings, so a value
 * reads the same in either form.
 */
#include "session/run_output.h"

#include <string_view>

#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

// A text of spaces alone gives an empty string; substr(npos) would throw.
std::string TrimLeft(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

}  // namespace

AdapterRow DescribeAdapter(const ReplyBytes& record) {
  const StatusReply fields = DecodeStatusReply(record);
  AdapterRow row;
  row.id = FormatIdText(fields.adapterId);
  row.ip = FormatIpAddress(fields.ipAddress);
  // High byte first: 0x4000 is written as 0x40, then 0x00, giving "4000".
  row.status = FormatHexByte(static_cast<std::uint8_t>(fields.statusWord >> 8)) +
               FormatHexByte(static_cast<std::uint8_t>(fields.statusWord & 0xFF));
  // The same table, in the same order, as the log's flag lines.
  for (const StatusFlag& flag : kStatusFlags) {
    if ((fields.statusWord & flag.mask) != 0) row.flags.push_back(TrimLeft(flag.line));
  }
  return row;
}

nlohmann::ordered_json AdapterJson(const AdapterRow& row) {
  nlohmann::ordered_json adapter = {
      {"id", row.id}, {"ip", row.ip}, {"status", row.status}, {"flags", row.flags}};
  // DescribeAdapter leaves this empty, so the key appears only when the caller has filled it in.
  if (!row.networkInterface.empty()) adapter["interface"] = row.networkInterface;
  return adapter;
}

}  // namespace tgu::cli
