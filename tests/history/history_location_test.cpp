// The history's location text, the password mask for messages, the default file, and the times.
#include "history/history_location.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#ifdef TGU_HAVE_POSTGRES
#include <libpq-fe.h>
#endif

#include "history/history_time.h"
#include "history/path_text.h"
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
      // Not well formed: everything the user may have meant as the password is masked.
      {"postgresql://u:WRONGPW22%@127.0.0.1:55432/db", "postgresql://u:***@127.0.0.1:55432/db"},
      {"postgresql://tgu:p@ss:w/rd?#%@127.0.0.1/hist", "postgresql://tgu:***@127.0.0.1/hist"},
      {"postgresql://op@corp:pw@db/h", "postgresql://op@corp:***@db/h"},
      {"postgresql://db/h?passwor%64=pw&sslpassword=key",
       "postgresql://db/h?passwor%64=***&sslpassword=***"},
      {"postgresq://op:pw@db/h", "postgresq://op:***@db/h"},
      {"host=db stray password=pw", "host=db stray password=***"},
      {"host=db gsslib= password=pw", "host=db gsslib= password=***"},
      {"host=db password=p\\ w dbname=h", "host=db password=*** dbname=h"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPassword(c.location), c.masked) << c.location;
}

// A URL whose password libpq would read otherwise than the user may have meant, or could not
// decode, is refused before libpq sees it; one that libpq reads as written is let through.
TEST(HistoryLocationTest, APasswordLibpqWouldMisreadIsAProblem) {
  const struct {
    const char* location;
    const char* problem;  // nothing: none
  } cases[] = {
      {"postgresql://u:pw@db:5432/h", nullptr},
      {"postgresql://u:p%40ss%2Fw@db/h", nullptr},
      {"postgresql://u:p?x#y:z@db/h", nullptr},
      {"postgresql://u@db/h?application_name=a@b", nullptr},
      {"postgresql://db/h?password=pw", nullptr},
      {"postgresql://u:WRONGPW22%@127.0.0.1:55432/db", "percent-encoding is broken"},
      {"postgresql://u:p%00w@db/h", "percent-encoding is broken"},
      {"postgresql://db/h?password=pw%4", "percent-encoding is broken"},
      {"postgresql://tgu:p@ss:w/rd?#%@127.0.0.1/hist", "where the password ends"},
      {"postgresql://u:p/w@db/h", "where the password ends"},
      {"postgresql://op@corp:pw@db/h", "where the password ends"},
      {"postgresql://u:pw@db/h?application_name=a@b", "where the password ends"},
  };
  for (const auto& c : cases) {
    const auto problem = PasswordProblem(c.location);
    if (!c.problem) {
      EXPECT_FALSE(problem) << c.location << ": " << *problem;
      continue;
    }
    ASSERT_TRUE(problem) << c.location;
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }
  const auto unknown = HistoryLocationProblem(*ParseHistoryLocation("postgresq://op:pw@db/h"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown,
            "postgresq://op:***@db/h: a URL of a scheme this program does not know: "
            "postgresql:// or postgres:// names a server, a path a SQLite file");
  EXPECT_FALSE(HistoryLocationProblem(*ParseHistoryLocation("/var/lib/tgu/history.sqlite")));
}

#ifdef TGU_HAVE_POSTGRES
// libpq's own texts, from its real parser, for locations it is given: whatever they quote of the
// location, no password is left in them; nor in a text that quotes a password as decoded.
TEST(HistoryLocationTest, LibpqsTextsAreMaskedToo) {
  const struct {
    const char* location;
    const char* password;
  } cases[] = {
      {"postgresql://u:SECRETPW33@[::1/db", "SECRETPW33"},
      {"postgresql://u:SECRETPW44@[]/db", "SECRETPW44"},
      {"postgresql://u:SECRETPW55@[::1]x/db?password=QUERYPW55", "QUERYPW55"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(PasswordProblem(c.location)) << c.location;
    char* error = nullptr;
    PQconninfoFree(PQconninfoParse(c.location, &error));
    ASSERT_NE(error, nullptr) << c.location;
    const std::string said = error;
    PQfreemem(error);
    ASSERT_NE(said.find(c.password), std::string::npos) << said;
    const std::string masked = MaskPasswordIn(said, c.location);
    EXPECT_EQ(masked.find("SECRETPW"), std::string::npos) << masked;
    EXPECT_EQ(masked.find(c.password), std::string::npos) << masked;
    EXPECT_NE(masked.find(MaskPassword(c.location)), std::string::npos) << masked;
  }
  EXPECT_EQ(MaskPasswordIn("for SECRET@PW, for 'KEY VAL'", "postgresql://u:SECRET%40PW@db"),
            "for ***, for 'KEY VAL'");
  EXPECT_EQ(MaskPasswordIn("for KEY VAL's", "host=db password='KEY VAL\\'s'"), "for ***");
  EXPECT_EQ(MaskPasswordIn("password authentication failed for user \"u\"", "postgresql://u:pw@db"),
            "password authentication failed for user \"u\"");
}

#else
// A build without PostgreSQL's client says so of every server's URL, before anything is tried, and
// without its password; a SQLite file is still a place.
TEST(HistoryLocationTest, AServerIsAProblemWhereTheBuildHasNoPostgresClient) {
  for (const char* url : {"postgresql://op:SECRETPW@db/h", "postgres://db/h"}) {
    const auto problem = HistoryLocationProblem(*ParseHistoryLocation(url));
    ASSERT_TRUE(problem) << url;
    EXPECT_NE(problem->find(kNoPostgresInThisBuild), std::string::npos) << *problem;
    EXPECT_EQ(problem->find("SECRETPW"), std::string::npos) << *problem;
  }
  EXPECT_FALSE(HistoryLocationProblem(*ParseHistoryLocation("C:\\history\\h.sqlite")));
}
#endif

#ifdef _WIN32
// The user's local data folder, read as UTF-16: a user name beyond the code page names its folder.
TEST(HistoryLocationTest, DefaultFileIsInLocalAppDataWhateverTheUsersName) {
  const wchar_t* folder = L"C:\\Users\\\u0416\u0435\u043d\u044f \u00e9\\AppData\\Local";
  wchar_t old[32768] = {};
  const bool had = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 32768) > 0;
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", folder));
  EXPECT_EQ(DefaultHistoryPath().native(),
            std::wstring(folder) + L"\\tgu-loader\\history.sqlite");
  EXPECT_EQ(PathText(DefaultHistoryPath()),
            "C:\\Users\\\xD0\x96\xD0\xB5\xD0\xBD\xD1\x8F \xC3\xA9\\AppData\\Local\\tgu-loader\\"
            "history.sqlite");
  for (const wchar_t* unusable : {L"relative\\folder", L""}) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", *unusable ? unusable : nullptr);
    EXPECT_TRUE(DefaultHistoryPath().empty()) << PathText(unusable);
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", had ? old : nullptr);
}
#else
TEST(HistoryLocationTest, DefaultFileFollowsXdgDataHomeWhenAbsolute) {
  const ScopedEnv home("HOME", "/home/op");
  {
    const ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(DefaultHistoryPath(), "/data/tgu-loader/history.sqlite");
  }
  for (const auto& data : {std::optional<std::string>{}, std::optional<std::string>{"rel/data"},
                           std::optional<std::string>{""}}) {
    const ScopedEnv unset("XDG_DATA_HOME", data);
    EXPECT_EQ(DefaultHistoryPath(), "/home/op/.local/share/tgu-loader/history.sqlite");
  }
}
#endif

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
