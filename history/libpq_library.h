#pragma once
// libpq, loaded the first time a PostgreSQL history is opened: a run that keeps its history in a
// SQLite file, or none, maps neither libpq nor the TLS, Kerberos and LDAP libraries it needs.
#include <libpq-fe.h>

#include <string>
#include <variant>

namespace tgu::history {

// The file the system's loader finds libpq by (its soname: the Debian package libpq5).
inline constexpr char kLibPqFileName[] = "libpq.so.5";

// The functions of libpq that the PostgreSQL store calls, under libpq's own names.
struct LibPq {
  decltype(&::PQconnectdbParams) PQconnectdbParams = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQexec) PQexec = nullptr;
  decltype(&::PQexecParams) PQexecParams = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
};

// Loads the library from fileName, or says why it cannot be used: "PostgreSQL client library not
// found: <the loader's reason>". A library once loaded stays loaded until the program ends.
std::variant<LibPq, std::string> LoadLibPq(const char* fileName);

// libpq from kLibPqFileName, loaded once for the whole program; the same reason on every call
// when it cannot be.
const std::variant<LibPq, std::string>& SharedLibPq();

}  // namespace tgu::history
