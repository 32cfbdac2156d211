// libpq, loaded when a PostgreSQL catalogue is first used instead of linked: the command line, serve
// mode and the window start without it and what it brings (OpenSSL, Kerberos, LDAP: about 6 MB
// resident), and a system without Debian's libpq5 runs everything but a PostgreSQL catalogue.
//
//   const auto& api = fl_catalog::libpq();
//   if (!api) return error(api.error());       // "libpq.so.5: cannot open shared object file: ..."
//   PGconn* conn = api->PQconnectdb(location);
#pragma once

#include <libpq-fe.h>

#include <string>

#include <tl/expected.hpp>

namespace fl_catalog {

// The libpq functions the catalogue calls, under their own names.
struct Libpq {
  decltype(&::PQclear) PQclear;
  decltype(&::PQconnectdb) PQconnectdb;
  decltype(&::PQconninfoFree) PQconninfoFree;
  decltype(&::PQconninfoParse) PQconninfoParse;
  decltype(&::PQerrorMessage) PQerrorMessage;
  decltype(&::PQexec) PQexec;
  decltype(&::PQexecParams) PQexecParams;
  decltype(&::PQfinish) PQfinish;
  decltype(&::PQfreemem) PQfreemem;
  decltype(&::PQgetResult) PQgetResult;
  decltype(&::PQgetisnull) PQgetisnull;
  decltype(&::PQgetlength) PQgetlength;
  decltype(&::PQgetvalue) PQgetvalue;
  decltype(&::PQntuples) PQntuples;
  decltype(&::PQputCopyData) PQputCopyData;
  decltype(&::PQputCopyEnd) PQputCopyEnd;
  decltype(&::PQresultStatus) PQresultStatus;
  decltype(&::PQstatus) PQstatus;
};

// libpq, loaded on the first call (from any thread; later calls return the same answer), or why it
// cannot be loaded.
[[nodiscard]] const tl::expected<Libpq, std::string>& libpq();

}  // namespace fl_catalog
