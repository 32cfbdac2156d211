#include "schema.hpp"

#include <array>

namespace fl_catalog::schema {
namespace {

// Version 1: scans, their folders, and the interned paths both point into.
constexpr std::array<std::string_view, 6> VERSION_1 = {
    "CREATE TABLE meta (name TEXT PRIMARY KEY, value BIGINT NOT NULL)",
    "INSERT INTO meta (name, value) VALUES ('schema_version', 1), ('readable_from', 1)",
    // A root is a row with parent 0 and its whole path as name; top is 0 for it and the root's id
    // for everything below, so one root's paths are read without walking the hierarchy.
    "CREATE TABLE paths (id {id}, parent BIGINT NOT NULL, top BIGINT NOT NULL, name {bytes} NOT NULL, "
    "UNIQUE (parent, name))",
    "CREATE TABLE scans (id {id}, host TEXT NOT NULL, root_path BIGINT NOT NULL, device TEXT NOT NULL, "
    "file_system TEXT NOT NULL, started_ms BIGINT NOT NULL, ended_ms BIGINT, bytes BIGINT NOT NULL, "
    "files BIGINT NOT NULL, folders BIGINT NOT NULL, errors BIGINT NOT NULL, canceled INTEGER NOT NULL, "
    "limited INTEGER NOT NULL, volume_total BIGINT, volume_free BIGINT, provenance TEXT NOT NULL, "
    "snapshot TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX scans_by_root ON scans (root_path, host, started_ms)",
    "CREATE TABLE folders (scan BIGINT NOT NULL, path BIGINT NOT NULL, bytes BIGINT NOT NULL, "
    "files BIGINT NOT NULL, newest_mtime BIGINT, PRIMARY KEY (scan, path)){keyed}",
};

// Version 2: the files of 50 MB or more, one by one. Readers of version 1 simply do not see them.
constexpr std::array<std::string_view, 2> VERSION_2 = {
    "CREATE TABLE large_files (scan BIGINT NOT NULL, path BIGINT NOT NULL, bytes BIGINT NOT NULL, "
    "mtime BIGINT, PRIMARY KEY (scan, path)){keyed}",
    "UPDATE meta SET value = 2 WHERE name = 'schema_version'",
};

}  // namespace

std::span<const std::string_view> migration(int to) {
  switch (to) {
    case 1: return VERSION_1;
    case 2: return VERSION_2;
    default: return {};
  }
}

std::string in_dialect(std::string_view statement, const Dialect& dialect) {
  std::string out;
  out.reserve(statement.size() + 16);
  for (std::size_t i = 0; i < statement.size();) {
    const auto replace = [&](std::string_view word, std::string_view with) {
      if (statement.substr(i, word.size()) != word) return false;
      out += with;
      i += word.size();
      return true;
    };
    if (replace("{id}", dialect.id) || replace("{bytes}", dialect.bytes) || replace("{keyed}", dialect.keyed)) continue;
    out += statement[i++];
  }
  return out;
}

}  // namespace fl_catalog::schema
