#include "common/sqlite.hpp"

namespace ovd::sqlite {

std::string errmsg(sqlite3* db) {
  if (!db) return "out of memory";
  // Only a file built to hurt holds a value over the bound: said in the user's words.
  if (sqlite3_errcode(db) == SQLITE_TOOBIG)
    return "значение в файле больше " + std::to_string(kMaxValueBytes / (1024 * 1024)) + " МБ, файл не читается";
  return sqlite3_errmsg(db);
}

Result<Db> open(const std::string& path, bool read_only, bool create) {
  if (path.empty() || path[0] != '/') return fail("путь к файлу должен быть абсолютным");
  int flags = SQLITE_OPEN_NOMUTEX;  // each connection stays on one thread at a time
  flags |= read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (create && !read_only) flags |= SQLITE_OPEN_CREATE;
  // No SQLITE_OPEN_URI: a path is a path, whatever it starts with.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return fail(errmsg(raw));
  // Every map file is either the user's or written from tiles of outside
  // servers, so the bound holds for all connections, read-write ones too
  // (the recovery open of an interrupted file reads its schema).
  sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Result<Stmt> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return fail(errmsg(db));
  return Stmt(s);
}

Result<void> exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : errmsg(db);
    sqlite3_free(err);
    return fail(e);
  }
  return ok();
}

QueryDeadline::QueryDeadline(sqlite3* db, std::chrono::milliseconds budget, std::string too_slow)
    : db_(db), left_(budget), running_since_(Clock::now()), too_slow_(std::move(too_slow)) {
  sqlite3_progress_handler(db_, 1000, &QueryDeadline::on_progress, this);
}

QueryDeadline::~QueryDeadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

void QueryDeadline::restart(std::chrono::milliseconds budget) {
  left_ = budget;
  running_since_ = Clock::now();
  paused_ = expired_ = false;
}

void QueryDeadline::pause() {
  if (paused_) return;
  left_ -= Clock::now() - running_since_;
  paused_ = true;
}

void QueryDeadline::resume() {
  if (!paused_) return;
  running_since_ = Clock::now();
  paused_ = false;
}

int QueryDeadline::on_progress(void* self) {
  auto* d = static_cast<QueryDeadline*>(self);
  if (d->expired_) return 1;
  if (d->paused_ || Clock::now() - d->running_since_ < d->left_) return 0;
  d->expired_ = true;
  return 1;
}

std::string QueryDeadline::error(std::string sqlite_error) const {
  return expired_ ? too_slow_ : std::move(sqlite_error);
}

}  // namespace ovd::sqlite
