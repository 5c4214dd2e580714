// Thin SQLite helpers: RAII handles, opening rules for files the user brings.
#pragma once
#include <sqlite3.h>

#include <chrono>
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

// Interrupts the queries on `db` once `budget` is spent, so that an endless
// query (a view over a recursive one in a file built to hurt) ends instead of
// holding its thread for good. Once spent, every later query on the
// connection is interrupted at its start, so all the queries made under one
// deadline share its budget. The time between pause() and resume() is not
// counted: a scan that hands rows to slow work of its own pays only for the
// time SQLite takes.
class QueryDeadline {
 public:
  // `too_slow` is the text error() gives for an interrupted query.
  QueryDeadline(sqlite3* db, std::chrono::milliseconds budget, std::string too_slow);
  ~QueryDeadline();
  QueryDeadline(const QueryDeadline&) = delete;
  QueryDeadline& operator=(const QueryDeadline&) = delete;
  bool expired() const { return expired_; }
  // `sqlite_error`, or the too-slow text when the deadline cut the query off.
  std::string error(std::string sqlite_error) const;
  // A fresh budget on the same connection (cheaper than a new deadline for
  // each of many short queries).
  void restart(std::chrono::milliseconds budget);
  void pause();
  void resume();

 private:
  using Clock = std::chrono::steady_clock;
  static int on_progress(void* self);
  sqlite3* db_;
  Clock::duration left_;
  Clock::time_point running_since_;
  bool paused_ = false;
  bool expired_ = false;
  std::string too_slow_;
};

}  // namespace ovd::sqlite
