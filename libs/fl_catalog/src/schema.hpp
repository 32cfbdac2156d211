// The catalogue's schema as portable SQL, one migration per version, run in order inside the
// transaction that opens a catalogue for writing. The few words the engines spell differently are
// placeholders filled by each backend:
//   {id}    an integer key the engine assigns   (SQLite: INTEGER PRIMARY KEY, PostgreSQL: BIGSERIAL PRIMARY KEY)
//   {bytes} a column of raw bytes               (BLOB / BYTEA)
//   {keyed} after a table with a compound key   (SQLite: WITHOUT ROWID, stored as its key; PostgreSQL: nothing)
// The meta table holds two numbers: schema_version, and readable_from, the oldest program schema
// that may still read this one (a new column readers can ignore leaves it alone; a change of
// meaning raises it).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace fl_catalog::schema {

inline constexpr int CURRENT_VERSION = 2;

struct Dialect {
  std::string_view id;
  std::string_view bytes;
  std::string_view keyed;
};

inline constexpr Dialect SQLITE{"INTEGER PRIMARY KEY", "BLOB", " WITHOUT ROWID"};
inline constexpr Dialect POSTGRES{"BIGSERIAL PRIMARY KEY", "BYTEA", ""};

// The statements that take a catalogue from version `to - 1` to `to` (to = 1 creates it).
[[nodiscard]] std::span<const std::string_view> migration(int to);

// `statement` with the placeholders filled for `dialect`.
[[nodiscard]] std::string in_dialect(std::string_view statement, const Dialect& dialect);

}  // namespace fl_catalog::schema
