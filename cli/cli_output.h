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
#include "session/run_output.h"

namespace tgu::cli {

enum class OutputFormat { Text, Json };

// "00A1  10.0.0.161       4000  in loader mode", with the interface before the flags when known:
// "00A1  10.0.0.161       4000  eth1 198.18.1.1       in loader mode"
std::string FormatAdapterRow(const AdapterRow& row);

// A run's output on the command line: text lines, or one JSON object per line of standard output.
class Output final : public RunOutput {
 public:
  Output(OutputFormat format, bool quiet, std::FILE* out = stdout, std::FILE* err = stderr);

  bool Json() const override { return format_ == OutputFormat::Json; }
  bool Quiet() const override { return quiet_; }
  std::FILE* ErrorStream() const override { return err_; }
  std::FILE* OutStream() const { return out_; }

  // A log line of the controller, exactly as the window writes it. Lines that begin "**ERROR "
  // come one per stray datagram, so at most kErrorLinesPerSecond of them are written a second by
  // all outputs of the process together (a fleet's adapters share them); each output then says
  // how many of its own were left out.
  void Log(const std::string& text) override;
  // An adapter that answered; the text row only where the command lists adapters.
  void Adapter(const AdapterRow& row, bool textRow) override;
  // A progress event (JSON only; the terminal display writes its own lines).
  void Progress(const nlohmann::ordered_json& fields) override;
  // One row of a listing: the text as it stands, or with --json an event of this name holding the
  // fields. Written also with --quiet: the rows are the command's answer.
  void Row(const std::string& text, const char* event,
           const nlohmann::ordered_json& fields) override;
  // A warning; with --json the fields join the event. Left out with --quiet.
  void Warning(const std::string& text,
               const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) override;
  // A warning about the image the adapter receives (a record that may be stored twice, a file cut
  // short): written also with --quiet, since the result alone would not show it.
  void ImageWarning(const std::string& text, const nlohmann::ordered_json& fields =
                                                 nlohmann::ordered_json::object()) override;
  // A diagnostic, at once on standard error (also with --json, where it repeats the result).
  void Error(const std::string& text) override;
  // The last line: the command's verdict. It goes to standard output with the other results,
  // whatever the exit code; only bad input, for which nothing was done, is a diagnostic on
  // standard error, as a usage error is.
  void Result(const std::string& command, const CommandResult& result) override;
  // How one adapter of a fleet run ended ("adapter-result" in JSON), on standard output; the
  // fleet's own result is the last line.
  void AdapterResult(const std::string& command, const CommandResult& result) override;

  // For one adapter among many writing to the same streams: its text lines carry its ID in front,
  // its JSON events an "adapter" field.
  void SetAdapter(std::string idText);
  void SetTransientLine(TransientLine* line) override { transient_ = line; }

  // Set when a write to standard output failed, with the reason; nothing more is written there.
  const std::optional<std::string>& OutFailure() const override { return outFailure_; }
  std::unique_ptr<RunOutput> ForAdapter(const std::string& idText,
                                        bool quiet = false) const override;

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
