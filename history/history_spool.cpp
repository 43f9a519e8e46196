#include "history/history_spool.h"

#include <charconv>
#include <cstdint>

#include "history/history_schema.h"
#include "history/history_time.h"
#include "history/spool_file.h"

namespace tgu::history {
namespace {

// The first field of every line: the format and its version.
constexpr std::string_view kMagic = "TGUSPOOL1";
constexpr char kSeparator = '\t';
// The magic, the checksum, the place's kind, whether it was masked, the place, the columns.
constexpr std::size_t kPlaceFields = 3;
constexpr std::size_t kFieldCount = 2 + kPlaceFields + kHistoryColumns.size();
// A line spooled by a version before the later columns has only the first ones: those records
// are kept, the later columns empty.
constexpr std::size_t FirstColumns() {
  std::size_t count = 0;
  for (const auto& column : kHistoryColumns) count += column.since == 1 ? 1 : 0;
  return count;
}
constexpr std::size_t kFewestFields = 2 + kPlaceFields + FirstColumns();
constexpr std::string_view kSqliteKind = "sqlite";
constexpr std::string_view kPostgresKind = "postgresql";
constexpr const char* kSpoolName = "history.spool";
// Beside the spool: the lock of appends and rewrites, the lock of the one drainer, the new file
// that a rewrite renames over the spool.
constexpr const char* kAppendLockSuffix = ".lock";
constexpr const char* kDrainLockSuffix = ".drain";
constexpr const char* kRewriteSuffix = ".new";

// CRC-32 (IEEE 802.3) of the line's text after the checksum: enough to tell a torn or garbled
// line from an intact one.
std::uint32_t Crc32(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : text) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Hex8(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

// Fields may hold any byte: the separator, line ends, the escape itself and NUL are escaped.
void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
}

std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      if (text[i] == '\n' || text[i] == '\r') return std::nullopt;
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<std::int64_t> Integer(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    const auto end = line.find(kSeparator, at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

// A spooled row read as a store's row is, so that the record is rebuilt by the same code.
class SpoolRow final : public HistoryRow {
 public:
  explicit SpoolRow(const std::vector<std::string>& columns) : columns_(columns) {}
  std::string Text(std::size_t column) const override {
    return column < columns_.size() ? columns_[column] : std::string();
  }
  std::int64_t Integer(std::size_t column) const override {
    return column < columns_.size() ? tgu::history::Integer(columns_[column]).value_or(0) : 0;
  }

 private:
  const std::vector<std::string>& columns_;
};

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
  return "history spool " + path.string() + ": " + what + ": " + LastSpoolFileError();
}

std::filesystem::path Beside(const std::filesystem::path& path, const char* suffix) {
  return std::filesystem::path(path.native() + std::filesystem::path(suffix).native());
}

// The lock that appends and rewrites take: held for a write and a sync, never longer.
HistoryError TakeAppendLock(const std::filesystem::path& path, SpoolFile& lock) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  if (!lock.Open(Beside(path, kAppendLockSuffix), SpoolFile::Mode::Lock)) {
    return SystemError("cannot open its lock", path);
  }
  bool busy = false;
  if (!lock.Lock(true, busy)) return SystemError("cannot lock it", path);
  return std::nullopt;
}

}  // namespace

std::string EncodeSpoolEntry(const SpoolEntry& entry) {
  std::string payload;
  payload += entry.place.kind == HistoryKind::Postgres ? kPostgresKind : kSqliteKind;
  payload += kSeparator;
  payload += entry.place.masked ? '1' : '0';
  payload += kSeparator;
  AppendEscaped(payload, entry.place.text);
  for (const auto& value : RecordValues(entry.record)) {
    payload += kSeparator;
    if (std::holds_alternative<std::int64_t>(value)) {
      payload += std::to_string(std::get<std::int64_t>(value));
    } else {
      AppendEscaped(payload, std::get<std::string>(value));
    }
  }
  std::string line(kMagic);
  line += kSeparator;
  line += Hex8(Crc32(payload));
  line += kSeparator;
  line += payload;
  line += '\n';
  return line;
}

std::optional<SpoolEntry> ParseSpoolEntry(std::string_view line) {
  const auto fields = Split(line);
  if (fields.size() < kFewestFields || fields.size() > kFieldCount || fields[0] != kMagic ||
      fields[1].size() != 8) {
    return std::nullopt;
  }
  const auto payloadAt = kMagic.size() + 1 + fields[1].size() + 1;
  if (Hex8(Crc32(line.substr(payloadAt))) != fields[1]) return std::nullopt;
  SpoolEntry entry;
  if (fields[2] == kSqliteKind) {
    entry.place.kind = HistoryKind::Sqlite;
  } else if (fields[2] == kPostgresKind) {
    entry.place.kind = HistoryKind::Postgres;
  } else {
    return std::nullopt;
  }
  if (fields[3] != "0" && fields[3] != "1") return std::nullopt;
  entry.place.masked = fields[3] == "1";
  auto place = Unescaped(fields[4]);
  if (!place || place->empty()) return std::nullopt;
  entry.place.text = std::move(*place);
  std::vector<std::string> columns;
  for (std::size_t i = 0; i < kHistoryColumns.size(); ++i) {
    if (2 + kPlaceFields + i >= fields.size()) {
      columns.push_back(kHistoryColumns[i].integer ? "0" : "");
      continue;
    }
    auto text = Unescaped(fields[2 + kPlaceFields + i]);
    if (!text) return std::nullopt;
    if (kHistoryColumns[i].integer && !Integer(*text)) return std::nullopt;
    columns.push_back(std::move(*text));
  }
  // The times are the first two columns; a record without them is no record.
  if (!ParseUtcTime(columns[0]) || !ParseUtcTime(columns[1])) return std::nullopt;
  entry.record = ReadRecord(SpoolRow(columns));
  entry.record.id = 0;
  return entry;
}

HistoryError HistorySpool::Append(const std::vector<SpoolEntry>& entries) const {
  if (entries.empty()) return std::nullopt;
  if (path_.empty()) return "history spool: no file name (no home folder to keep it in)";
  SpoolFile lock;
  if (auto error = TakeAppendLock(path_, lock)) return error;
  SpoolFile file;
  if (!file.Open(path_, SpoolFile::Mode::Append)) return SystemError("cannot open it", path_);
  std::uint64_t size = 0;
  if (!file.Size(size)) return SystemError("cannot read it", path_);
  std::string bytes;
  // A last line cut short by a crash stays a line of its own, so it cannot spoil this entry.
  if (size > 0) {
    std::string last;
    if (file.ReadFrom(size - 1, last) && !last.empty() && last.front() != '\n') bytes += '\n';
  }
  for (const auto& entry : entries) bytes += EncodeSpoolEntry(entry);
  if (!file.Write(bytes) || !file.Sync()) {
    const auto error = SystemError("cannot write it", path_);
    // Nothing half-written is left behind where that can be helped.
    if (file.Truncate(size)) file.Sync();
    return error;
  }
  if (size == 0 && !SyncFolderOf(path_)) return SystemError("cannot sync its folder", path_);
  return std::nullopt;
}

HistoryError HistorySpool::Read(std::vector<SpoolEntry>& entries) const {
  entries.clear();
  if (path_.empty() || !MayHoldEntries()) return std::nullopt;
  SpoolFile lock;
  if (auto error = TakeAppendLock(path_, lock)) return error;
  SpoolFile file;
  if (!file.Open(path_, SpoolFile::Mode::Read)) {
    return file.Missing() ? HistoryError() : HistoryError(SystemError("cannot open it", path_));
  }
  std::string bytes;
  if (!file.ReadFrom(0, bytes)) return SystemError("cannot read it", path_);
  std::string_view rest(bytes);
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    if (auto entry = ParseSpoolEntry(rest.substr(0, end))) entries.push_back(std::move(*entry));
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool HistorySpool::MayHoldEntries() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(path_, error);
  return !error && size > 0;
}

HistoryError HistorySpool::Drain(const std::function<SpoolTake(const SpoolEntry&)>& take,
                                 SpoolDrained& drained) const {
  drained = {};
  if (path_.empty() || !MayHoldEntries()) return std::nullopt;
  // One drainer at a time: a second would store the same records again.
  SpoolFile drainLock;
  if (!drainLock.Open(Beside(path_, kDrainLockSuffix), SpoolFile::Mode::Lock)) {
    return SystemError("cannot open its drain lock", path_);
  }
  bool busy = false;
  if (!drainLock.Lock(false, busy)) {
    if (!busy) return SystemError("cannot lock it", path_);
    drained.busy = true;
    return std::nullopt;
  }

  // What is there now; appends go on meanwhile, after it.
  std::string bytes;
  {
    SpoolFile lock;
    if (auto error = TakeAppendLock(path_, lock)) return error;
    SpoolFile file;
    if (!file.Open(path_, SpoolFile::Mode::Read)) {
      return file.Missing() ? HistoryError() : HistoryError(SystemError("cannot open it", path_));
    }
    if (!file.ReadFrom(0, bytes)) return SystemError("cannot read it", path_);
  }

  std::string kept;
  bool stopped = false;
  bool changed = false;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // No newline: the end of an append that a crash cut short.
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) {
      changed = true;
      continue;
    }
    const auto entry = end == std::string_view::npos ? std::nullopt : ParseSpoolEntry(line);
    if (!entry) {
      ++drained.unreadable;
      changed = true;
      continue;
    }
    const SpoolTake verdict = stopped ? SpoolTake::Kept : take(*entry);
    if (verdict == SpoolTake::Taken) {
      ++drained.taken;
      changed = true;
      continue;
    }
    stopped = stopped || verdict == SpoolTake::Stop;
    ++drained.left;
    kept.append(line).append(1, '\n');
  }
  if (!changed) return std::nullopt;

  // The new spool: what stays of what was read, and whatever was appended since.
  SpoolFile lock;
  if (auto error = TakeAppendLock(path_, lock)) return error;
  std::string appended;
  {
    SpoolFile file;
    if (!file.Open(path_, SpoolFile::Mode::Read) || !file.ReadFrom(bytes.size(), appended)) {
      return SystemError("cannot read it", path_);
    }
  }
  const auto rewrite = Beside(path_, kRewriteSuffix);
  {
    SpoolFile file;
    if (!file.Open(rewrite, SpoolFile::Mode::Overwrite) || !file.Write(kept) ||
        !file.Write(appended) || !file.Sync()) {
      return SystemError("cannot write its new copy", path_);
    }
  }
  if (!ReplaceSpoolFile(rewrite, path_)) return SystemError("cannot replace it", path_);
  if (!SyncFolderOf(path_)) return SystemError("cannot sync its folder", path_);
  return std::nullopt;
}

std::filesystem::path DefaultSpoolPath() {
  const auto history = DefaultHistoryPath();
  if (history.empty()) return {};
  return history.parent_path() / kSpoolName;
}

}  // namespace tgu::history
