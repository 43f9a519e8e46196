#pragma once
// A run's output for the web face: every line, progress and result becomes the JSON event that
// tgu-cli --json prints for it, handed to the server's sink (the pages' event stream), at once and
// without waiting for any reader.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "session/run_output.h"

namespace tgu::web {

using EventSink = std::function<void(const nlohmann::ordered_json& event)>;

class WebOutput final : public cli::RunOutput {
 public:
  // Errors also go to the server's log (standard error), since no terminal shows them.
  explicit WebOutput(std::shared_ptr<EventSink> sink, std::string adapter = {}, bool quiet = false,
                     std::FILE* log = stderr);

  bool Json() const override { return true; }
  bool Quiet() const override { return quiet_; }
  std::FILE* ErrorStream() const override { return log_; }
  void Log(const std::string& text) override;
  void Adapter(const cli::AdapterRow& row, bool textRow) override;
  void Progress(const nlohmann::ordered_json& fields) override;
  void Row(const std::string& text, const char* event,
           const nlohmann::ordered_json& fields) override;
  void Warning(const std::string& text, const nlohmann::ordered_json& fields) override;
  void ImageWarning(const std::string& text, const nlohmann::ordered_json& fields) override;
  void Error(const std::string& text) override;
  void Result(const std::string& command, const cli::CommandResult& result) override;
  void AdapterResult(const std::string& command, const cli::CommandResult& result) override;
  void SetTransientLine(cli::TransientLine*) override {}
  const std::optional<std::string>& OutFailure() const override { return noFailure_; }
  std::unique_ptr<cli::RunOutput> ForAdapter(const std::string& idText,
                                             bool quiet = false) const override;

 private:
  void Event(nlohmann::ordered_json event);

  std::shared_ptr<EventSink> sink_;
  std::string adapter_;
  bool quiet_;
  std::FILE* log_;
  std::optional<std::string> noFailure_;
};

}  // namespace tgu::web
