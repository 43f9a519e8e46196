/*
 * Checks the serve settings, opens the server and runs its loop until it stops. Settings that can
 * be refused (address, token, firmware folder) are tested before the socket is opened, each with
 * its own message and exit code. The loop, the server and the loss observer are created in that
 * order and destroyed in reverse, because each depends on the one before.
 */
#include "web/serve.h"

#include <optional>

#include "web/web_server.h"
#include "web/web_token.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tgu::web {
namespace {

// Only builds a result, for any exit code; RunServe uses it for its normal end as well.
cli::CommandResult Failure(int exit, std::string message) {
  return cli::CommandResult{exit, std::move(message), nlohmann::ordered_json::object()};
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace

cli::CommandResult RunServe(const ServeSettings& settings) {
  const auto listen = ParseListen(settings.listen);
  if (!listen) {
    return Failure(cli::kExitBadInput,
                   "--listen: '" + settings.listen + "' is no IPv4 address and port (ADDR:PORT)");
  }
  if (!listen->address().is_loopback() && !settings.tokenFile) {
    return Failure(cli::kExitBadInput, "--listen " + settings.listen +
                                           " is no loopback address: it needs --token-file");
  }
  std::string token;
  const bool made = !settings.tokenFile;
  if (settings.tokenFile) {
    TokenFile file = ReadTokenFile(*settings.tokenFile);
    if (!file.token) return Failure(cli::kExitBadInput, "--token-file " + file.problem);
    token = std::move(*file.token);
  } else {
    token = MakeToken();
  }
  // Made here for its check alone; the server is given the settings, not this object.
  const FirmwareFolder firmware(settings.firmwareDir);
  if (const auto& problem = firmware.Problem()) {
    return Failure(cli::kExitBadInput, "--firmware-dir " + *problem);
  }

  SessionLoop loop;
  // Declared outside the try so that it outlives it; emplace then builds the server in place, and
  // a constructor that throws leaves it empty.
  std::optional<WebServer> server;
  try {
    server.emplace(loop, settings, std::move(token), *listen);
  } catch (const std::exception& error) {
    return Failure(cli::kExitLocalFailure,
                   "cannot listen on " + settings.listen + ": " + error.what());
  }
  // Ctrl-C stops every run and then the server.
  loop.SetOnStop([&server] { server->Shutdown(); });
#ifdef TGU_HAVE_HISTORY
  // Until the server goes: what the history loses meanwhile is in its metrics.
  struct LossCount {
    cli::HistoryRecorder* recorder;
    // Declared after the server, so this runs before the server is destroyed; the observer holds a
    // reference to the server's metrics.
    ~LossCount() {
      if (recorder != nullptr) recorder->SetLossObserver({});
    }
  } lossCount{settings.recorder};
  if (settings.recorder != nullptr) {
    settings.recorder->SetLossObserver(
        [&metrics = server->Metrics()](std::size_t records) { metrics.HistoryWriteFailed(records); });
  }
#endif
  const auto local = server->Local();
  const std::string address =
      "http://" + local.address().to_string() + ":" + std::to_string(local.port()) + "/";
  std::fprintf(settings.out, "tgu-cli serve: listening on %s\n", address.c_str());
  if (made) {
    // Shown once, to the person at the terminal; a log (a pipe, the journal) never gets it.
    if (IsTerminal(settings.out)) {
      // The token stands after '#', a part of the address that browsers do not send with the
      // request.
      std::fprintf(settings.out,
                   "tgu-cli serve: open %s#token=%s to start runs from the page (this token is "
                   "shown only here, and only for this run)\n",
                   address.c_str(), server->Token().c_str());
    } else {
      std::fprintf(settings.out,
                   "tgu-cli serve: a token was made for this run and is not shown, since standard "
                   "output is no terminal: give --token-file to start runs from a page\n");
    }
  }
  // Output to a pipe is usually buffered, and Run does not return until the server has ended, so
  // without this the address could stay unseen.
  std::fflush(settings.out);
  loop.Run(server->Serve());
  return Failure(cli::kExitSuccess, "stopped");
}

}  // namespace tgu::web
