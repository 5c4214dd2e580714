// Thin SQLite helpers: RAII handles, opening rules for files the user brings.
#pragma once
#include <sqlite3.h>

#include <memory>
#include <string>

#include "common/result.hpp"

namespace ovd::sqlite {

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// Longest string or blob a connection may build: above the largest tile
// (16 MiB stored) and metadata value any map has, far below what a view in a
// hostile file could compute (its query fails at once with SQLITE_TOOBIG
// instead of filling memory).
inline constexpr int kMaxValueBytes = 64 * 1024 * 1024;

// Opens a file by absolute path, never as a URI, with values bounded by
// kMaxValueBytes; read-only opens turn trusted_schema off (the file's schema
// is outside input).
Result<Db> open(const std::string& path, bool read_only, bool create = false);
Result<Stmt> prepare(sqlite3* db, const std::string& sql);
Result<void> exec(sqlite3* db, const std::string& sql);
std::string errmsg(sqlite3* db);

}  // namespace ovd::sqlite
