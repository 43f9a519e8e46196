#pragma once
// The history on a plant's PostgreSQL server, through libpq: the same table as on the PC, created
// when missing. Every wait is bounded: the connection by connect_timeout, a statement by
// statement_timeout, a silent peer by tcp_user_timeout, unless the location sets its own.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history_store.h"

struct pg_conn;

namespace tgu::history {

inline constexpr std::chrono::seconds kPostgresConnectTimeout{5};
inline constexpr std::chrono::seconds kPostgresStatementTimeout{10};

class PostgresHistoryStore final : public HistoryStore {
 public:
  // Connects and creates the table when missing. On failure `store` stays empty and the reason
  // is given, with any password of the location masked.
  static HistoryError Open(const std::string& connection, std::unique_ptr<HistoryStore>& store);
  ~PostgresHistoryStore() override;

  // A connection lost since the last call is made again first (once, within the timeouts).
  HistoryError Append(const HistoryRecord& record) override;
  HistoryError Query(const HistoryQuery& query, std::vector<HistoryRecord>& records) override;
  HistoryError LatestPerAdapter(std::vector<HistoryRecord>& records) override;
  HistoryError AppendOnce(const HistoryRecord& record) override;
  std::string Where() const override { return where_; }
  std::vector<std::string> TakeNotices() override;

 private:
  PostgresHistoryStore(std::string connection, std::string where)
      : connection_(std::move(connection)), where_(std::move(where)) {}
  HistoryError Connect();
  HistoryError Reconnect();
  HistoryError CreateTable();
  HistoryError AddMissingColumns();
  // The statements in one transaction (each with its values), rolled back at the first failure.
  HistoryError RunLocked(
      const std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>>& steps,
      const std::string& what);
  HistoryError Failure(const std::string& what) const;
  // libpq's notice processor: the server's notices are kept for TakeNotices, masked, instead of
  // going to standard error as they are.
  static void KeepNotice(void* store, const char* message);
  HistoryError Select(const std::string& sql, const std::vector<std::optional<std::string>>& values,
                      std::vector<HistoryRecord>& records);

  std::string connection_;
  std::string where_;
  pg_conn* conn_ = nullptr;
  std::vector<std::string> notices_;
  std::size_t noticesLeftOut_ = 0;
};

}  // namespace tgu::history
