// The history's location text, the password mask for messages, the default file, and the times.
#include "history/history_location.h"

#include <gtest/gtest.h>

#include "history/history_time.h"
#include "history_samples.h"
#include "scoped_env.h"

namespace tgu::history {
namespace {

using tgu::testing::ScopedEnv;

TEST(HistoryLocationTest, TextNamesOffAServerOrAFile) {
  const struct {
    const char* text;
    HistoryKind kind;
  } cases[] = {
      {"off", HistoryKind::Off},
      {"postgresql://u:p@db.plant/history", HistoryKind::Postgres},
      {"postgres://db.plant", HistoryKind::Postgres},
      {"history.sqlite", HistoryKind::Sqlite},
      {"/var/lib/tgu/history.sqlite", HistoryKind::Sqlite},
      {"OFF", HistoryKind::Sqlite},  // a file of that name
      {"postgresql:relative", HistoryKind::Sqlite},
  };
  for (const auto& c : cases) {
    const auto location = ParseHistoryLocation(c.text);
    ASSERT_TRUE(location) << c.text;
    EXPECT_EQ(location->kind, c.kind) << c.text;
    // Off carries an empty target; a server or a file keeps the text as given, password included,
    // so hiding it is left to MaskPassword.
    EXPECT_EQ(location->target, c.kind == HistoryKind::Off ? "" : c.text);
  }
  EXPECT_FALSE(ParseHistoryLocation(""));
}

// In op:p@ss/w:rd@db the password runs from the first colon to the last @, so an unescaped @, / or
// : inside it leaves no part showing. A quoted value is masked up to its closing quote, past the
// escaped one, and text without a password comes back unchanged.
TEST(HistoryLocationTest, PasswordIsMaskedInEveryForm) {
  const struct {
    const char* location;
    const char* masked;
  } cases[] = {
      {"postgresql://op:pw@db:5432/h", "postgresql://op:***@db:5432/h"},
      {"postgres://op:p@ss/w:rd@db/h", "postgres://op:***@db/h"},
      {"postgresql://op@db/h", "postgresql://op@db/h"},
      {"postgresql://db/h?user=op&password=pw&sslmode=require",
       "postgresql://db/h?user=op&password=***&sslmode=require"},
      {"postgresql://op:pw@db/h?password=pw2", "postgresql://op:***@db/h?password=***"},
      {"host=db password=pw dbname=h", "host=db password=*** dbname=h"},
      {"host=db password = 'p w\\' x' dbname=h", "host=db password = *** dbname=h"},
      {"/home/op/history.sqlite", "/home/op/history.sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPassword(c.location), c.masked) << c.location;
}

TEST(HistoryLocationTest, DefaultFileFollowsXdgDataHomeWhenAbsolute) {
  const ScopedEnv home("HOME", "/home/op");
  {
    const ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(DefaultHistoryPath(), "/data/tgu-loader/history.sqlite");
  }
  // No value, a relative path and an empty one all fall back to .local/share under HOME.
  for (const auto& data : {std::optional<std::string>{}, std::optional<std::string>{"rel/data"},
                           std::optional<std::string>{""}}) {
    const ScopedEnv unset("XDG_DATA_HOME", data);
    EXPECT_EQ(DefaultHistoryPath(), "/home/op/.local/share/tgu-loader/history.sqlite");
  }
}

TEST(HistoryTimeTest, TextIsFixedWidthUtcAndReadsBack) {
  const auto time = testing::SampleTime(61);
  // 61 minutes after the 08:00 base is 09:01, and the .123 comes from the sample's milliseconds.
  EXPECT_EQ(FormatUtcTime(time), "2024-03-01T09:01:00.123Z");
  EXPECT_EQ(ParseUtcTime(FormatUtcTime(time)), time);
  EXPECT_EQ(FormatUtcTime(*ParseUtcTime("2024-02-29")), "2024-02-29T00:00:00.000Z");
  EXPECT_EQ(FormatUtcTime(*ParseUtcTime("2024-02-29T23:59:59")), "2024-02-29T23:59:59.000Z");
  // The day, month and hour must exist, fields keep their full width, and a fraction has three
  // digits. The years 2999 and 1000 are well formed but still refused.
  for (const char* bad :
       {"", "2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01T24:00:00", "2024-01-01 10:00:00",
        "2024-01-01T10:00", "2024-01-01T10:00:00.5Z", "2024-01-01x", "2999-01-01", "1000-01-01"}) {
    EXPECT_FALSE(ParseUtcTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace tgu::history
