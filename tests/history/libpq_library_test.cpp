// libpq, loaded when a PostgreSQL history is first opened: what the store is told when it is
// missing or is not libpq, and the real one behind the store's table of functions.
#include "history/libpq_library.h"

#include <gtest/gtest.h>

namespace tgu::history::testing {
namespace {

TEST(LibPqLibraryTest, LibPqThatCannotBeLoadedSaysWhyWithTheLoadersReason) {
  struct Case {
    const char* fileName;
    const char* says;
  };
  for (const Case& c : {
           // No such library on the system.
           Case{"libpq-not-installed.so.5",
                "PostgreSQL client library not found: libpq-not-installed.so.5: cannot open shared "
                "object file"},
           // A library that is there but is not libpq.
           Case{"libc.so.6",
                "PostgreSQL client library not found: libc.so.6 has no function "
                "PQconnectdbParams"},
       }) {
    const auto loaded = LoadLibPq(c.fileName);
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.fileName;
    EXPECT_TRUE(std::get<std::string>(loaded).starts_with(c.says)) << std::get<std::string>(loaded);
  }
}

TEST(LibPqLibraryTest, TheSystemsLibPqIsLoadedOnceAndAnswersThroughTheTable) {
  const auto& loaded = SharedLibPq();
  ASSERT_TRUE(std::holds_alternative<LibPq>(loaded)) << std::get<std::string>(loaded);
  EXPECT_EQ(&SharedLibPq(), &loaded);
  const LibPq& pq = std::get<LibPq>(loaded);
  // A connection that cannot be made comes back as libpq's own object with its reason.
  const char* keys[] = {"host", "port", "connect_timeout", nullptr};
  const char* values[] = {"127.0.0.1", "1", "2", nullptr};
  PGconn* conn = pq.PQconnectdbParams(keys, values, 0);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(pq.PQstatus(conn), CONNECTION_BAD);
  EXPECT_NE(std::string(pq.PQerrorMessage(conn)), "");
  pq.PQfinish(conn);
}

}  // namespace
}  // namespace tgu::history::testing
