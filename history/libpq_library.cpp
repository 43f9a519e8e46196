/*
 * Resolves libpq's functions by name into a table of pointers and keeps one outcome for the whole
 * process, either the full table or a reason, so callers check which they hold before calling
 * through it.
 */
#include "history/libpq_library.h"

#include <utility>

#include "history/shared_library.h"

namespace tgu::history {

std::variant<LibPq, std::string> LoadLibPq(const char* fileName) {
  const std::string notFound = "PostgreSQL client library not found: ";
  auto opened = SharedLibrary::Open(fileName);
  if (const auto* reason = std::get_if<std::string>(&opened)) return notFound + *reason;
  // The pointers bound below outlive this local handle, so they rely on the library staying mapped
  // after it is destroyed.
  const SharedLibrary& library = std::get<SharedLibrary>(opened);
  LibPq pq;
  // Every Bind runs while the list is built, before the first check; with PQexec and PQclear both
  // absent, the text names PQexec.
  for (const auto& [name, bound] : {
           std::pair{"PQconnectdbParams", library.Bind("PQconnectdbParams", pq.PQconnectdbParams)},
           std::pair{"PQstatus", library.Bind("PQstatus", pq.PQstatus)},
           std::pair{"PQerrorMessage", library.Bind("PQerrorMessage", pq.PQerrorMessage)},
           std::pair{"PQfinish", library.Bind("PQfinish", pq.PQfinish)},
           std::pair{"PQexec", library.Bind("PQexec", pq.PQexec)},
           std::pair{"PQexecParams", library.Bind("PQexecParams", pq.PQexecParams)},
           std::pair{"PQresultStatus", library.Bind("PQresultStatus", pq.PQresultStatus)},
           std::pair{"PQntuples", library.Bind("PQntuples", pq.PQntuples)},
           std::pair{"PQgetvalue", library.Bind("PQgetvalue", pq.PQgetvalue)},
           std::pair{"PQclear", library.Bind("PQclear", pq.PQclear)},
           std::pair{"PQsetNoticeProcessor",
                     library.Bind("PQsetNoticeProcessor", pq.PQsetNoticeProcessor)},
       }) {
    if (!bound) return notFound + fileName + " has no function " + name;
  }
  return pq;
}

const std::variant<LibPq, std::string>& SharedLibPq() {
  // Concurrent first calls wait for one load; a failure is kept too, so a library installed later
  // needs a restart.
  static const std::variant<LibPq, std::string> loaded = LoadLibPq(kLibPqFileName);
  return loaded;
}

}  // namespace tgu::history
