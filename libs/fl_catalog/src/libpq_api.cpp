/*
 * Opens the libpq shared library at run time and fills a table with the addresses of its
 * functions. load opens the library and has resolve look up each name, and a missing library or
 * function becomes an error text. libpq runs load once and keeps the answer, failure included, so
 * a library installed later is found only by a new process.
 */
#include "libpq_api.hpp"

#include <dlfcn.h>

namespace fl_catalog {
namespace {

// The soname Debian's libpq5 installs; the development link libpq.so is not needed at run time.
constexpr const char* LIBPQ_SONAME = "libpq.so.5";

template <typename Function>
bool resolve(void* library, const char* name, Function& out) {
  // The target type comes from libpq's own header through the struct's members, so name and member
  // must belong together.
  out = reinterpret_cast<Function>(::dlsym(library, name));
  return out != nullptr;
}

tl::expected<Libpq, std::string> load() {
  void* library = ::dlopen(LIBPQ_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Read once into a variable, because dlerror clears its message when called and may return
    // null.
    const char* why = ::dlerror();
    return tl::unexpected("PostgreSQL catalogues need libpq (Debian's libpq5): " +
                          std::string(why != nullptr ? why : LIBPQ_SONAME));
  }
  Libpq api{};
  // The library stays loaded for the life of the process, as a linked one would.
  const bool complete =resolve(library, "PQclear", api.PQclear) &&
      resolve(library, "PQconnectdb", api.PQconnectdb) &&
      resolve(library, "PQconninfoFree", api.PQconninfoFree) &&
      resolve(library, "PQconninfoParse", api.PQconninfoParse) &&
      resolve(library, "PQerrorMessage", api.PQerrorMessage) &&
      resolve(library, "PQexec", api.PQexec) &&
      resolve(library, "PQexecParams", api.PQexecParams) &&
      resolve(library, "PQfinish", api.PQfinish) &&
      resolve(library, "PQfreemem", api.PQfreemem) &&
      resolve(library, "PQgetResult", api.PQgetResult) &&
      resolve(library, "PQgetisnull", api.PQgetisnull) &&
      resolve(library, "PQgetlength", api.PQgetlength) &&
      resolve(library, "PQgetvalue", api.PQgetvalue) &&
      resolve(library, "PQntuples", api.PQntuples) &&
      resolve(library, "PQputCopyData", api.PQputCopyData) &&
      resolve(library, "PQputCopyEnd", api.PQputCopyEnd) &&
      resolve(library, "PQresultStatus", api.PQresultStatus) &&
      resolve(library, "PQstatus", api.PQstatus);
  // The chain stops at the first name not found, and a partly filled table is never handed out.
  if (!complete) return tl::unexpected(std::string("the libpq found lacks a function the catalogue needs"));
  return api;
}

}  // namespace

const tl::expected<Libpq, std::string>& libpq() {
  static const tl::expected<Libpq, std::string> loaded = load();
  return loaded;
}

}  // namespace fl_catalog
