#pragma once
// What a run tells whoever watches it: the controller's log lines, the adapters that answered,
// progress, warnings and results. The command line writes them as text or JSON lines; another
// face may show them elsewhere. Sessions, fleets and stations know only this.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/status_reply.h"

namespace tgu::cli {

// One adapter as locate lists it.
struct AdapterRow {
  std::string id;                  // "00A1"
  std::string ip;                  // "10.0.0.161"
  std::string status;              // "4000"
  std::vector<std::string> flags;  // the status word's flags in words, in the log's order
  std::string networkInterface;    // "eth1 198.18.1.1", the PC's side; empty when not known
};
AdapterRow DescribeAdapter(const ReplyBytes& record);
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

class RunOutput {
 public:
  virtual ~RunOutput() = default;

  // Whether results are read by programs (JSON events) rather than people.
  virtual bool Json() const = 0;
  virtual bool Quiet() const = 0;
  // Where a display that redraws itself (a progress block, a station's screen) may draw; nothing
  // when there is no such place.
  virtual std::FILE* ErrorStream() const = 0;

  // A log line of the controller, exactly as the window writes it.
  virtual void Log(const std::string& text) = 0;
  // An adapter that answered; a row of its own only where the command lists adapters.
  virtual void Adapter(const AdapterRow& row, bool textRow) = 0;
  // A progress event, for readers of events (a display of its own draws the rest).
  virtual void Progress(const nlohmann::ordered_json& fields) = 0;
  // One row of a listing: the text as it stands, or an event of this name holding the fields.
  // Given also when quiet: the rows are the command's answer.
  virtual void Row(const std::string& text, const char* event,
                   const nlohmann::ordered_json& fields) = 0;
  // A warning; the fields join its event. Left out when quiet.
  virtual void Warning(const std::string& text,
                       const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) = 0;
  // A warning about the image the adapter receives (a record that may be stored twice, a file cut
  // short): given also when quiet, since the result alone would not show it.
  virtual void ImageWarning(const std::string& text, const nlohmann::ordered_json& fields =
                                                         nlohmann::ordered_json::object()) = 0;
  // A diagnostic, at once.
  virtual void Error(const std::string& text) = 0;
  // The command's verdict, last.
  virtual void Result(const std::string& command, const CommandResult& result) = 0;
  // How one adapter of many ended; the fleet's own result comes last.
  virtual void AdapterResult(const std::string& command, const CommandResult& result) = 0;

  // What steps aside while a line is written (the bar, the block), or nothing.
  virtual void SetTransientLine(TransientLine* line) = 0;
  // Set when the results could not be given any more (standard output failed), with the reason:
  // a run must not go on unrecorded.
  virtual const std::optional<std::string>& OutFailure() const = 0;

  // An output of the same form to the same place for one adapter among many: its ID on each of
  // its lines and events (none when empty), quiet when asked or when this one is.
  virtual std::unique_ptr<RunOutput> ForAdapter(const std::string& idText,
                                                bool quiet = false) const = 0;
};

}  // namespace tgu::cli
