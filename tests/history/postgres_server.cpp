#include "postgres_server.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "child_process.h"

namespace tgu::history::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPostgresRoot = "/usr/lib/postgresql";
constexpr const char* kUnprivilegedUser = "nobody";
constexpr const char* kSuperuser = "tgu";
constexpr std::chrono::seconds kProgramTimeout{60};

// The bin folder of the newest PostgreSQL installed (Debian keeps each major version apart).
std::optional<std::string> FindBinDir() {
  // With an error code, a missing root folder gives an empty loop instead of an exception.
  std::error_code error;
  std::optional<fs::path> best;
  int bestVersion = -1;
  for (const auto& entry : fs::directory_iterator(kPostgresRoot, error)) {
    const auto bin = entry.path() / "bin";
    const auto name = entry.path().filename().string();
    // Versions compare as numbers, so 15 beats 9, which would sort later as text. A name that is
    // not a number counts as 0.
    const int version = std::atoi(name.c_str());
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && version > bestVersion) {
      best = bin;
      bestVersion = version;
    }
  }
  if (!best) return std::nullopt;
  return best->string();
}

std::optional<std::string> FindRunuser() {
  for (const char* path : {"/usr/sbin/runuser", "/sbin/runuser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::nullopt;
}

// A port of 127.0.0.1 that nothing listens on just now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Port 0 in the zeroed address makes the kernel choose a free port, which getsockname then reads
  // back; 0 is returned on failure.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

PostgresServer::PostgresServer() {
  const auto bin = FindBinDir();
  if (!bin) {
    missing_ = std::string("PostgreSQL is not installed (no ") + kPostgresRoot +
               "/*/bin/initdb): apt-get install postgresql";
    return;
  }
  binDir_ = *bin;
  if (dir_.Path().empty()) {
    failure_ = "no temporary folder for the PostgreSQL server";
    return;
  }
  // The folder changes owner before initdb runs, because initdb then runs as that user and must
  // write there.
  if (geteuid() == 0) {
    const passwd* user = getpwnam(kUnprivilegedUser);
    if (!user || chown(dir_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      failure_ = std::string("cannot give the server's folder to ") + kUnprivilegedUser;
      return;
    }
  }
  const auto data = (dir_.Path() / "data").string();
  // Trust authentication lets Url work without a password, and the C locale keeps sorting the same
  // on every machine.
  if (!Run("initdb", {"-D", data, "-U", kSuperuser, "-A", "trust", "-E", "UTF8", "--no-sync",
                      "--locale=C"})) {
    failure_ = "initdb failed";
    return;
  }
  port_ = FreePort();
  if (!Start()) failure_ = "the PostgreSQL server did not start";
}

PostgresServer::~PostgresServer() {
  // A port of 0 means there is no server to stop. This body runs before dir_ is destroyed, so the
  // server is down before its folder goes.
  if (!binDir_.empty() && port_ != 0) Stop();
}

std::optional<std::string> PostgresServer::Run(const std::string& program,
                                               std::vector<std::string> args) {
  std::string path = binDir_ + "/" + program;
  if (geteuid() == 0) {
    const auto runuser = FindRunuser();
    if (!runuser) return std::nullopt;
    // The -- keeps runuser from reading the program's own options, such as -D, as its own.
    args.insert(args.begin(), {"-u", kUnprivilegedUser, "--", path});
    path = *runuser;
  }
  tgu::testing::ChildProcess child(path, args);
  const auto status = child.Finish(0, kProgramTimeout);
  if (status != 0) {
    std::fprintf(stderr, "%s failed:\n%s%s\n", program.c_str(), child.Out().c_str(),
                 child.Err().c_str());
    return std::nullopt;
  }
  return child.Out();
}

bool PostgresServer::Start() {
  // pg_ctl hands this text to a shell, so the folder's path must hold no spaces. Turning fsync off
  // risks data only if the whole machine crashes.
  const auto options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) +
                       " -c unix_socket_directories=" + dir_.Path().string() +
                       " -c fsync=off -c max_connections=20";
  return Run("pg_ctl",
             {"-D", (dir_.Path() / "data").string(), "-l", (dir_.Path() / "server.log").string(),
              "-o", options, "-w", "-t", "30", "start"})
      .has_value();
}

bool PostgresServer::Stop(const std::string& mode) {
  if (Run("pg_ctl",
          {"-D", (dir_.Path() / "data").string(), "-m", mode, "-w", "-t", "20", "stop"})) {
    return true;
  }
  Kill();
  return false;
}

// The server's process ID is the first line of postmaster.pid.
void PostgresServer::Kill() {
  std::ifstream pidFile(dir_.Path() / "data" / "postmaster.pid");
  pid_t pid = 0;
  // A pid of 0 or below would signal a whole group of processes.
  if (pidFile >> pid && pid > 0) kill(pid, SIGKILL);
}

std::vector<pid_t> PostgresServer::Processes() const {
  std::ifstream pidFile(dir_.Path() / "data" / "postmaster.pid");
  pid_t server = 0;
  if (!(pidFile >> server) || server <= 0) return {};
  std::vector<pid_t> processes{server};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == server) processes.push_back(std::stoi(name));
  }
  return processes;
}

bool PostgresServer::SignalAll(int signal) {
  const auto processes = Processes();
  bool all = !processes.empty();
  for (const pid_t pid : processes) all = kill(pid, signal) == 0 && all;
  return all;
}

bool PostgresServer::Pause() {
  return SignalAll(SIGSTOP);
}

bool PostgresServer::Resume() {
  return SignalAll(SIGCONT);
}

std::string PostgresServer::Url(const std::string& database, const std::string& password) const {
  return std::string("postgresql://") + kSuperuser + (password.empty() ? "" : ":" + password) +
         "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::NewDatabase() {
  const auto name = "history_" + std::to_string(++databases_);
  PGconn* conn = PQconnectdb(Url("postgres").c_str());
  // After a failed connection PQexec returns null, whose status is an error, so that case takes
  // the same path as a refused command.
  PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  const bool created = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!created) std::fprintf(stderr, "CREATE DATABASE failed: %s\n", PQerrorMessage(conn));
  PQclear(result);
  PQfinish(conn);
  return created ? Url(name) : "";
}

}  // namespace tgu::history::testing
