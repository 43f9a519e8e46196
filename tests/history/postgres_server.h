#pragma once
// A PostgreSQL server of the tests' own: a new cluster (initdb) in a temporary folder, listening
// on a free port of 127.0.0.1 only, its socket file in that folder, run by `nobody` when the tests
// run as root (the server refuses root). Stopped and removed with everything in it when the
// object goes away.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tgu::history::testing {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Why there is no server because PostgreSQL is not installed, if so.
  const std::optional<std::string>& Missing() const { return missing_; }
  // Why the server did not start although PostgreSQL is installed, if so.
  const std::optional<std::string>& Failure() const { return failure_; }

  // A new empty database; its URL, or empty when it could not be made.
  std::string NewDatabase();
  std::string Url(const std::string& database, const std::string& password = "") const;
  int Port() const { return port_; }

  // Stops the server (a kill when pg_ctl cannot) or starts it again on the same port. "immediate"
  // ends every session at once, as a crash would, with a notice to each client.
  bool Stop(const std::string& mode = "fast");
  bool Start();
  // Stops the server and every process of it with SIGSTOP, or lets them go on with SIGCONT: a
  // server that stops answering and keeps its connections open.
  bool Pause();
  bool Resume();

 private:
  // Runs one of PostgreSQL's programs, as `nobody` when the tests run as root; its output, or
  // nothing when it failed.
  std::optional<std::string> Run(const std::string& program, std::vector<std::string> args);
  void Kill();
  // The server's process and its children; empty when it is not running.
  std::vector<pid_t> Processes() const;
  bool SignalAll(int signal);

  std::string binDir_;
  tgu::testing::TempDir dir_{"postgres"};
  int port_ = 0;
  int databases_ = 0;
  std::optional<std::string> missing_;
  std::optional<std::string> failure_;
};

}  // namespace tgu::history::testing
