#pragma once
// Everything tgu-cli writes: the controller's log lines, adapter rows, progress and the result,
// as plain text or as one JSON object per line of standard output.
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_rate_limit.h"
#include "protocol/status_reply.h"

namespace tgu::cli {

enum class OutputFormat { Text, Json };

// One adapter as locate lists it.
struct AdapterRow {
  std::string id;                  // "00A1"
  std::string ip;                  // "10.0.0.161"
  std::string status;              // "4000"
  std::vector<std::string> flags;  // the status word's flags in words, in the log's order
  std::string networkInterface;    // "eth1 198.18.1.1", the PC's side; empty when not known
};
AdapterRow DescribeAdapter(const ReplyBytes& record);
// "00A1  10.0.0.161       4000  in loader mode", with the interface before the flags when known:
// "00A1  10.0.0.161       4000  eth1 198.18.1.1       in loader mode"
std::string FormatAdapterRow(const AdapterRow& row);
nlohmann::ordered_json AdapterJson(const AdapterRow& row);

// What a command ended with.
struct CommandResult {
  int exit = 0;
  std::string message;
  nlohmann::ordered_json details =
      nlohmann::ordered_json::object();  // extra fields of the result event
};

// A line that lives at the bottom of the terminal on standard error (the progress bar), and has to
// step aside while a line goes to a standard output on the same terminal.
class TransientLine {
 public:
  virtual ~TransientLine() = default;
  virtual void Hide() = 0;
  virtual void Restore() = 0;
};

class Output {
 public:
  Output(OutputFormat format, bool quiet, std::FILE* out = stdout, std::FILE* err = stderr);

  bool Json() const { return format_ == OutputFormat::Json; }
  bool Quiet() const { return quiet_; }
  std::FILE* ErrorStream() const { return err_; }
  std::FILE* OutStream() const { return out_; }

  // A log line of the controller, exactly as the window writes it. Lines that begin "**ERROR "
  // come one per stray datagram, so at most kErrorLinesPerSecond of them are written a second by
  // all outputs of the process together (a fleet's adapters share them); each output then says
  // how many of its own were left out.
  void Log(const std::string& text);
  // An adapter that answered; the text row only where the command lists adapters.
  void Adapter(const AdapterRow& row, bool textRow);
  // A progress event (JSON only; the terminal display writes its own lines).
  void Progress(const nlohmann::ordered_json& fields);
  // One row of a listing: the text as it stands, or with --json an event of this name holding the
  // fields. Written also with --quiet: the rows are the command's answer.
  void Row(const std::string& text, const char* event, const nlohmann::ordered_json& fields);
  // A warning; with --json the fields join the event. Left out with --quiet.
  void Warning(const std::string& text,
               const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
  // A warning about the image the adapter receives (a record that may be stored twice, a file cut
  // short): written also with --quiet, since the result alone would not show it.
  void ImageWarning(const std::string& text,
                    const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
  // A diagnostic, at once on standard error (also with --json, where it repeats the result).
  void Error(const std::string& text);
  // The last line: the command's verdict. It goes to standard output with the other results,
  // whatever the exit code; only bad input, for which nothing was done, is a diagnostic on
  // standard error, as a usage error is.
  void Result(const std::string& command, const CommandResult& result);
  // How one adapter of a fleet run ended ("adapter-result" in JSON), on standard output; the
  // fleet's own result is the last line.
  void AdapterResult(const std::string& command, const CommandResult& result);

  // For one adapter among many writing to the same streams: its text lines carry its ID in front,
  // its JSON events an "adapter" field.
  void SetAdapter(std::string idText);
  void SetTransientLine(TransientLine* line) { transient_ = line; }

  // Set when a write to standard output failed, with the reason; nothing more is written there.
  const std::optional<std::string>& OutFailure() const { return outFailure_; }

  static constexpr int kErrorLinesPerSecond = 20;

 private:
  void WriteOut(const std::string& line);
  void WriteErr(const std::string& line);
  // A result line: on standard output, or on standard error once standard output has failed, so
  // that it is seen somewhere.
  void WriteResult(const std::string& line);
  void WriteWarning(const std::string& text, const nlohmann::ordered_json& fields);
  void WriteLine(std::FILE* stream, const std::string& line);
  void Event(nlohmann::ordered_json event);
  // The line that says how many "**ERROR " lines were left out, if any were.
  void ReportLeftOut();

  OutputFormat format_;
  bool quiet_;
  std::FILE* out_;
  std::FILE* err_;
  TransientLine* transient_ = nullptr;
  std::string adapter_;      // empty: a single adapter's run
  std::string textPrefix_;   // "00A1: " for standard output's lines
  std::string errorPrefix_;  // "tgu-cli: " or "tgu-cli: 00A1: "
  std::optional<std::string> outFailure_;
  std::uint64_t errorLinesLeftOut_ = 0;
};

// The one limit of "**ERROR " lines for the whole process.
LineRateLimit& ErrorLineLimit();

}  // namespace tgu::cli
