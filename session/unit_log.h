#pragma once
// One adapter's own log of one run, for a line's records: DIR/ID-<start>-running.log while the run
// goes on, each line on disk as it is logged, renamed ID-<start>-<outcome>.log when the run ends.
// A run that never ends (the program killed) leaves its -running file with what was done.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "session/run_output.h"

namespace tgu::cli {

// Why the folder cannot take the logs (it is made when missing); nothing when it can.
std::optional<std::string> LogDirProblem(const std::string& dir);

// "20240501T123456.789Z": a start time that sorts, and that every file system takes in a name.
std::string LogFileTime(std::chrono::system_clock::time_point time);

class UnitLog {
 public:
  UnitLog(const std::string& dir, const std::string& idText,
          std::chrono::system_clock::time_point start);
  ~UnitLog();
  UnitLog(const UnitLog&) = delete;
  UnitLog& operator=(const UnitLog&) = delete;

  // Why the file could not be made or written, once; nothing while it is fine.
  const std::optional<std::string>& Problem() const { return problem_; }
  // A line as the window shows it, on disk when this returns.
  void Line(const std::string& text);
  // The result line last, then the file renamed with the outcome; its path, or empty when there
  // is no file.
  std::string Finish(const std::string& outcome, const std::string& resultLine);

 private:
  std::filesystem::path Named(const std::string& ending) const;

  std::filesystem::path dir_;
  std::string base_;  // "00A1-20240501T123456.789Z", with "-2"... when that was taken
  std::FILE* file_ = nullptr;
  std::optional<std::string> problem_;
};

// An adapter's output that also writes its log lines into the adapter's UnitLog; everything else
// goes on to the output it wraps.
class UnitLogOutput final : public RunOutput {
 public:
  UnitLogOutput(std::unique_ptr<RunOutput> inner, std::unique_ptr<UnitLog> log);
  // The same over an output that outlives this one.
  UnitLogOutput(RunOutput& inner, std::unique_ptr<UnitLog> log);
  // The log finished (see UnitLog::Finish), with a warning when it could not be written whole.
  std::string Finish(const std::string& outcome, const std::string& resultLine);

  bool Json() const override { return inner_->Json(); }
  bool Quiet() const override { return inner_->Quiet(); }
  std::FILE* ErrorStream() const override { return inner_->ErrorStream(); }
  void Log(const std::string& text) override;
  void Adapter(const AdapterRow& row, bool textRow) override { inner_->Adapter(row, textRow); }
  void Progress(const nlohmann::ordered_json& fields) override { inner_->Progress(fields); }
  void Row(const std::string& text, const char* event,
           const nlohmann::ordered_json& fields) override {
    inner_->Row(text, event, fields);
  }
  void Warning(const std::string& text, const nlohmann::ordered_json& fields) override {
    inner_->Warning(text, fields);
  }
  void ImageWarning(const std::string& text, const nlohmann::ordered_json& fields) override {
    inner_->ImageWarning(text, fields);
  }
  void Error(const std::string& text) override { inner_->Error(text); }
  void Result(const std::string& command, const CommandResult& result) override {
    inner_->Result(command, result);
  }
  void AdapterResult(const std::string& command, const CommandResult& result) override {
    inner_->AdapterResult(command, result);
  }
  void SetTransientLine(TransientLine* line) override { inner_->SetTransientLine(line); }
  const std::optional<std::string>& OutFailure() const override { return inner_->OutFailure(); }
  std::unique_ptr<RunOutput> ForAdapter(const std::string& idText,
                                        bool quiet = false) const override {
    return inner_->ForAdapter(idText, quiet);
  }

 private:
  std::unique_ptr<RunOutput> owned_;
  RunOutput* inner_;
  std::unique_ptr<UnitLog> log_;
  bool warned_ = false;
};

// The log's last line: "program: complete (exit 0): 2400 records, ...".
std::string UnitLogResultLine(const std::string& command, const std::string& outcome,
                              const CommandResult& result);

}  // namespace tgu::cli
