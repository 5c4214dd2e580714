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

// Opens a file by absolute path, never as a URI; read-only opens turn
// trusted_schema off (the file's schema is outside input).
Result<Db> open(const std::string& path, bool read_only, bool create = false);
Result<Stmt> prepare(sqlite3* db, const std::string& sql);
Result<void> exec(sqlite3* db, const std::string& sql);
std::string errmsg(sqlite3* db);

}  // namespace ovd::sqlite
