#include "cli/cli_output.h"

#include <cerrno>
#include <cstring>

#include "cli/cli_options.h"
#include "registry/adapter_table.h"
#include "tgu_version.h"

namespace tgu::cli {
namespace {

constexpr int kIpColumnWidth = 15;
constexpr std::size_t kInterfaceColumnWidth = 24;  // "eth1 198.18.1.1" and longer names
constexpr std::string_view kErrorLinePrefix = "**ERROR ";

// Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so one event
// is always one line of output.
std::string Dump(const nlohmann::ordered_json& value) {
  // File names need not be UTF-8; a stray byte must not cost the line.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Built on the first call and then shared, so the allowance is for the process and not for each
// Output.
LineRateLimit& ErrorLineLimit() {
  static LineRateLimit limit(Output::kErrorLinesPerSecond);
  return limit;
}

std::string FormatAdapterRow(const AdapterRow& row) {
  std::string line = row.id + "  " + row.ip;
  if (row.ip.size() < kIpColumnWidth) line.append(kIpColumnWidth - row.ip.size(), ' ');
  line += "  " + row.status;
  if (!row.networkInterface.empty()) {
    line += "  " + row.networkInterface;
    if (!row.flags.empty() && row.networkInterface.size() < kInterfaceColumnWidth) {
      line.append(kInterfaceColumnWidth - row.networkInterface.size(), ' ');
    }
  }
  for (std::size_t i = 0; i < row.flags.size(); ++i) line += (i == 0 ? "  " : ", ") + row.flags[i];
  return line;
}

Output::Output(OutputFormat format, bool quiet, std::FILE* out, std::FILE* err)
    : format_(format), quiet_(quiet), out_(out), err_(err), errorPrefix_("tgu-cli: ") {}

std::unique_ptr<RunOutput> Output::ForAdapter(const std::string& idText, bool quiet) const {
  auto output = std::make_unique<Output>(format_, quiet_ || quiet, out_, err_);
  if (!idText.empty()) output->SetAdapter(idText);
  output->SetTransientLine(transient_);
  return output;
}

void Output::SetAdapter(std::string idText) {
  // Must be stored first, since both prefixes build on it: "00A1" gives "00A1: " and "tgu-cli:
  // 00A1: ".
  adapter_ = std::move(idText);
  textPrefix_ = adapter_ + ": ";
  errorPrefix_ = "tgu-cli: " + textPrefix_;
}

void Output::WriteLine(std::FILE* stream, const std::string& line) {
  if (transient_ != nullptr) transient_->Hide();
  // Cleared so that an error left by an earlier call is not reported as this one's reason.
  errno = 0;
  bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  // The call stands before "&& written" so that it runs even after a short write; the flush below
  // does the same. Flushing every line brings a buffered write's failure to light here.
  written = std::fputc('\n', stream) != EOF && written;
  written = std::fflush(stream) == 0 && written;
  // Only the first failure is kept, and only for standard output; a failed write to standard error
  // is ignored.
  if (!written && stream == out_ && !outFailure_) {
    // A reader that went away (a closed pipe) is no fault of the disk; either way the command
    // stops.
    const int error = errno;
    outFailure_ = error == EPIPE ? std::string("standard output was closed")
                                 : "cannot write standard output: " +
                                       std::string(std::strerror(error != 0 ? error : EIO));
  }
  if (transient_ != nullptr) transient_->Restore();
}

void Output::WriteOut(const std::string& line) {
  if (outFailure_) return;
  ReportLeftOut();
  WriteLine(out_, line);
}

void Output::WriteErr(const std::string& line) {
  WriteLine(err_, line);
}

void Output::WriteResult(const std::string& line) {
  if (outFailure_) {
    WriteErr(line);
    return;
  }
  WriteOut(line);
}

// Writes through WriteLine and not WriteOut, which itself calls this method. The count is cleared
// before writing, so the same omissions are reported once.
void Output::ReportLeftOut() {
  const std::uint64_t count = errorLinesLeftOut_;
  if (count == 0) return;
  errorLinesLeftOut_ = 0;
  const std::string text = std::to_string(count) +
                           " more \"**ERROR\" log lines left out (at most " +
                           std::to_string(kErrorLinesPerSecond) + " a second are written)";
  if (Json()) {
    nlohmann::ordered_json event = {{"event", "omitted"}};
    if (!adapter_.empty()) event["adapter"] = adapter_;
    event["count"] = count;
    event["text"] = text;
    WriteLine(out_, Dump(event));
  } else {
    WriteLine(out_, errorPrefix_ + text);
  }
}

void Output::Event(nlohmann::ordered_json event) {
  if (!adapter_.empty()) {
    // Right after the event's name, so a reader sees whose it is first.
    nlohmann::ordered_json tagged = {{"event", event["event"]}, {"adapter", adapter_}};
    // Insertion order is kept, so the remaining fields follow "event" and "adapter" in their old
    // order. A field that is itself named "adapter" would replace the tag's value.
    for (auto& [key, value] : event.items()) {
      if (key != "event") tagged[key] = std::move(value);
    }
    event = std::move(tagged);
  }
  WriteOut(Dump(event));
}

void Output::Log(const std::string& text) {
  // Tested before the limit, so a quiet output neither uses up the shared allowance nor counts
  // omissions.
  if (quiet_) return;
  // The prefix test comes first, so ordinary log lines never draw on the allowance.
  if (std::string_view(text).starts_with(kErrorLinePrefix) &&
      !ErrorLineLimit().Admit(LineRateLimit::Clock::now())) {
    ++errorLinesLeftOut_;
    return;
  }
  if (Json()) {
    Event({{"event", "log"}, {"text", text}});
  } else {
    WriteOut(textPrefix_ + text);
  }
}

void Output::Adapter(const AdapterRow& row, bool textRow) {
  if (Json()) {
    if (quiet_) return;
    nlohmann::ordered_json event = {{"event", "adapter"}};
    event.update(AdapterJson(row));
    Event(std::move(event));
  } else if (textRow) {
    // The rows are locate's result, so they stay with --quiet.
    WriteOut(textPrefix_ + FormatAdapterRow(row));
  }
}

void Output::Progress(const nlohmann::ordered_json& fields) {
  // Text mode writes nothing here.
  if (!Json() || quiet_) return;
  nlohmann::ordered_json event = {{"event", "progress"}};
  event.update(fields);
  Event(std::move(event));
}

void Output::Row(const std::string& text, const char* event, const nlohmann::ordered_json& fields) {
  if (Json()) {
    nlohmann::ordered_json row = {{"event", event}};
    row.update(fields);
    Event(std::move(row));
  } else {
    WriteOut(text);
  }
}

void Output::Warning(const std::string& text, const nlohmann::ordered_json& fields) {
  if (quiet_) return;
  WriteWarning(text, fields);
}

void Output::ImageWarning(const std::string& text, const nlohmann::ordered_json& fields) {
  WriteWarning(text, fields);
}

void Output::WriteWarning(const std::string& text, const nlohmann::ordered_json& fields) {
  if (Json()) {
    nlohmann::ordered_json event = {{"event", "warning"}, {"text", text}};
    event.update(fields);
    Event(std::move(event));
  } else {
    WriteErr(errorPrefix_ + "warning: " + text);
  }
}

void Output::Error(const std::string& text) {
  WriteErr(errorPrefix_ + text);
}

void Output::Result(const std::string& command, const CommandResult& result) {
  if (!outFailure_) ReportLeftOut();
  if (Json()) {
    nlohmann::ordered_json event = {
        {"event", "result"}, {"command", command}, {"exit", result.exit}};
    if (!result.message.empty()) event["message"] = result.message;
    for (const auto& [key, value] : result.details.items()) event[key] = value;
    // A saved result says which tool wrote it.
    event["version"] = kVersion;
    Event(std::move(event));
    // Standard output is for machines here; a person watching still sees why it failed.
    if (result.exit != 0) WriteErr("tgu-cli: " + command + ": " + result.message);
    return;
  }
  if (result.exit == 0) {
    if (!result.message.empty()) WriteResult("tgu-cli: " + command + ": " + result.message);
    return;
  }
  const std::string line =
      "tgu-cli: " + command + ": " + result.message + " (exit " + std::to_string(result.exit) + ")";
  // Bad input: nothing was done, so the verdict is a diagnostic, as a usage error is.
  if (result.exit == kExitBadInput) {
    WriteErr(line);
  } else {
    WriteResult(line);
  }
}

void Output::AdapterResult(const std::string& command, const CommandResult& result) {
  if (Json()) {
    nlohmann::ordered_json event = {{"event", "adapter-result"}, {"exit", result.exit}};
    if (!result.message.empty()) event["message"] = result.message;
    for (const auto& [key, value] : result.details.items()) event[key] = value;
    Event(std::move(event));
    return;
  }
  if (result.exit == 0) {
    if (!quiet_) WriteResult(errorPrefix_ + command + ": " + result.message);
  } else {
    WriteResult(errorPrefix_ + command + ": " + result.message + " (exit " +
                std::to_string(result.exit) + ")");
  }
}

}  // namespace tgu::cli
