#include "web/web_output.h"

#include "tgu_version.h"

namespace tgu::web {

WebOutput::WebOutput(std::shared_ptr<EventSink> sink, std::string adapter, bool quiet,
                     std::FILE* log)
    : sink_(std::move(sink)), adapter_(std::move(adapter)), quiet_(quiet), log_(log) {}

std::unique_ptr<cli::RunOutput> WebOutput::ForAdapter(const std::string& idText, bool quiet) const {
  return std::make_unique<WebOutput>(sink_, idText, quiet_ || quiet, log_);
}

void WebOutput::Event(nlohmann::ordered_json event) {
  if (!adapter_.empty()) {
    // Right after the event's name, as the command line's events have it.
    nlohmann::ordered_json tagged = {{"event", event["event"]}, {"adapter", adapter_}};
    for (auto& [key, value] : event.items()) {
      if (key != "event") tagged[key] = std::move(value);
    }
    event = std::move(tagged);
  }
  if (*sink_) (*sink_)(event);
}

void WebOutput::Log(const std::string& text) {
  if (quiet_) return;
  Event({{"event", "log"}, {"text", text}});
}

void WebOutput::Adapter(const cli::AdapterRow& row, bool) {
  if (quiet_) return;
  nlohmann::ordered_json event = {{"event", "adapter"}};
  event.update(cli::AdapterJson(row));
  Event(std::move(event));
}

void WebOutput::Progress(const nlohmann::ordered_json& fields) {
  if (quiet_) return;
  nlohmann::ordered_json event = {{"event", "progress"}};
  event.update(fields);
  Event(std::move(event));
}

void WebOutput::Row(const std::string&, const char* event, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json row = {{"event", event}};
  row.update(fields);
  Event(std::move(row));
}

void WebOutput::Warning(const std::string& text, const nlohmann::ordered_json& fields) {
  if (quiet_) return;
  ImageWarning(text, fields);
}

void WebOutput::ImageWarning(const std::string& text, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json event = {{"event", "warning"}, {"text", text}};
  event.update(fields);
  Event(std::move(event));
}

void WebOutput::Error(const std::string& text) {
  const std::string prefix = adapter_.empty() ? "" : adapter_ + ": ";
  std::fprintf(log_, "tgu-cli: serve: %s%s\n", prefix.c_str(), text.c_str());
  std::fflush(log_);
  Event({{"event", "error"}, {"text", text}});
}

void WebOutput::Result(const std::string& command, const cli::CommandResult& result) {
  nlohmann::ordered_json event = {{"event", "result"}, {"command", command}, {"exit", result.exit}};
  if (!result.message.empty()) event["message"] = result.message;
  for (const auto& [key, value] : result.details.items()) event[key] = value;
  event["version"] = kVersion;
  Event(std::move(event));
}

void WebOutput::AdapterResult(const std::string&, const cli::CommandResult& result) {
  nlohmann::ordered_json event = {{"event", "adapter-result"}, {"exit", result.exit}};
  if (!result.message.empty()) event["message"] = result.message;
  for (const auto& [key, value] : result.details.items()) event[key] = value;
  Event(std::move(event));
}

}  // namespace tgu::web
