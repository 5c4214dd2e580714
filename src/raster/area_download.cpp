#include "raster/area_download.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "common/args.hpp"
#include "common/sqlite.hpp"
#include "common/text.hpp"
#include "raster/messages.hpp"
#include "raster/tile_fetch.hpp"
#include "raster/tile_file.hpp"
#include "raster/tile_math.hpp"
#include "raster/write_targets.hpp"

namespace ovd::raster {

namespace {

using namespace jsonread;

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

Result<std::vector<const json*>> as_seq(const json& v) {
  if (!v.is_array()) return fail("invalid type: " + type_name(v) + ", expected a sequence");
  std::vector<const json*> out;
  for (const auto& e : v) out.push_back(&e);
  return out;
}

Result<DownloadRange> parse_range(const json& v) {
  DownloadRange r;
  OVD_TRY(z, member(v, "z", 0));
  OVD_TRY(zi, as_int(*z, kI32Min, kI32Max, "i32"));
  r.z = static_cast<std::int32_t>(zi);
  std::int64_t* slots[4] = {&r.x_min, &r.x_max, &r.y_min, &r.y_max};
  const char* names[4] = {"xMin", "xMax", "yMin", "yMax"};
  for (int i = 0; i < 4; ++i) {
    OVD_TRY(m, member(v, names[i], static_cast<std::size_t>(i + 1)));
    OVD_TRY(n, as_int(*m, kI64Min, kI64Max, "i64"));
    *slots[i] = n;
  }
  return r;
}

Result<LatLng> parse_point(const json& v) {
  OVD_TRY(lat, member(v, "lat", 0));
  OVD_TRY(lng, member(v, "lng", 1));
  OVD_TRY(a, as_f64(*lat));
  OVD_TRY(b, as_f64(*lng));
  return LatLng{a, b};
}

}  // namespace

Result<DownloadRequest> parse_download_request(const json& v) {
  DownloadRequest r;
  OVD_TRY(path, member(v, "path", 0));
  OVD_TRY(path_s, as_string(*path));
  r.path = path_s;
  OVD_TRY(tmpl, member(v, "urlTemplate", 1));
  OVD_TRY(tmpl_s, as_string(*tmpl));
  r.url_template = tmpl_s;
  OVD_TRY(subs, member(v, "subdomains", 2));
  OVD_TRY(subs_l, as_seq(*subs));
  for (const json* s : subs_l) {
    OVD_TRY(t, as_string(*s));
    r.subdomains.push_back(t);
  }
  OVD_TRY(tms, member(v, "tms", 3));
  OVD_TRY(tms_b, as_bool(*tms));
  r.tms = tms_b;
  OVD_TRY(format, member(v, "format", 4));
  OVD_TRY(format_s, as_string(*format));
  r.format = format_s;
  OVD_TRY(zmin, member(v, "zMin", 5));
  OVD_TRY(zmin_i, as_int(*zmin, kI32Min, kI32Max, "i32"));
  r.z_min = static_cast<std::int32_t>(zmin_i);
  OVD_TRY(zmax, member(v, "zMax", 6));
  OVD_TRY(zmax_i, as_int(*zmax, kI32Min, kI32Max, "i32"));
  r.z_max = static_cast<std::int32_t>(zmax_i);
  OVD_TRY(ranges, member(v, "ranges", 7));
  OVD_TRY(ranges_l, as_seq(*ranges));
  for (const json* e : ranges_l) {
    OVD_TRY(rg, parse_range(*e));
    r.ranges.push_back(rg);
  }
  // The polygon may be null or left out.
  if (auto poly = member(v, "polygon", 8); poly && !(*poly)->is_null()) {
    OVD_TRY(pts, as_seq(**poly));
    std::vector<LatLng> points;
    for (const json* e : pts) {
      OVD_TRY(p, parse_point(*e));
      points.push_back(p);
    }
    r.polygon = std::move(points);
  }
  OVD_TRY(total, member(v, "total", 9));
  OVD_TRY(total_u, as_u64(*total));
  r.total = total_u;
  return r;
}

Result<void> validate_download_request(const DownloadRequest& r) {
  if (text::trim_unicode(r.path).empty()) return fail(msg::kNoSavePath);
  if (text::trim_unicode(r.url_template).empty()) return fail(msg::kNoUrlTemplate);
  if (r.ranges.empty() || r.total == 0) return fail(msg::kNoTiles);
  if (r.z_min > r.z_max) return fail(msg::kBadZoomRange);
  if (r.z_min < 0 || r.z_max > kMaxZoom) return fail(msg::kZoomOutOfRange);
  for (const auto& g : r.ranges)
    if (g.z < r.z_min || g.z > r.z_max || g.x_min > g.x_max || g.y_min > g.y_max || g.x_min < 0 || g.y_min < 0)
      return fail(msg::kBadTileRange);
  return ok();
}

JobSource::JobSource(const DownloadRequest& r) : req_(r) {
  use_polygon_ = r.polygon && r.polygon->size() >= 3;
  for (const auto& g : r.ranges) {
    if (g.z < 0 || g.z > kMaxZoom) continue;
    std::int64_t last = (std::int64_t{1} << g.z) - 1;
    DownloadRange c = g;
    c.x_max = std::min(c.x_max, last);
    c.y_max = std::min(c.y_max, last);
    c.x_min = std::max<std::int64_t>(c.x_min, 0);
    c.y_min = std::max<std::int64_t>(c.y_min, 0);
    if (c.x_min > c.x_max || c.y_min > c.y_max) continue;
    clamped_.push_back(c);
  }
}

bool JobSource::advance(Cursor& c) const {
  while (c.range < clamped_.size()) {
    const auto& g = clamped_[c.range];
    if (!c.started) {
      c.x = g.x_min;
      c.y = g.y_min;
      c.started = true;
    } else if (c.y < g.y_max) {
      ++c.y;
    } else if (c.x < g.x_max) {
      ++c.x;
      c.y = g.y_min;
    } else {
      ++c.range;
      c.started = false;
      continue;
    }
    if (!use_polygon_ || tile_touches_polygon(g.z, c.x, c.y, *req_.polygon)) return true;
  }
  return false;
}

std::optional<DownloadJob> JobSource::next() {
  if (!advance(cur_)) return std::nullopt;
  const auto& g = clamped_[cur_.range];
  auto url = expand_tile_url(req_.url_template, req_.subdomains, req_.tms, g.z, cur_.x, cur_.y);
  // Zooms were checked before the source was made, so the URL always forms.
  return DownloadJob{url.value_or(std::string()), cur_.x, cur_.y, g.z};
}

std::uint64_t JobSource::count() const {
  if (!use_polygon_) {
    std::uint64_t sum = 0;
    for (const auto& g : clamped_) {
      auto w = static_cast<unsigned __int128>(g.x_max - g.x_min + 1);
      auto h = static_cast<unsigned __int128>(g.y_max - g.y_min + 1);
      unsigned __int128 s = static_cast<unsigned __int128>(sum) + w * h;
      sum = s > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(s);
    }
    return sum;
  }
  Cursor c;
  std::uint64_t n = 0;
  while (advance(c)) ++n;
  return n;
}

json download_progress_json(const DownloadProgress& p) {
  return json{{"done", p.done},   {"total", p.total},       {"saved", p.saved},    {"errors", p.errors},
              {"bytes", p.bytes}, {"finished", p.finished}, {"aborted", p.aborted}};
}

json download_result_json(const DownloadResult& r) {
  json j{{"done", r.done},     {"total", r.total}, {"saved", r.saved},
         {"errors", r.errors}, {"bytes", r.bytes}, {"aborted", r.aborted}};
  if (!r.first_error.empty()) j["error"] = r.first_error;
  return j;
}

std::atomic<bool>& download_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

// The counters of the running downloads, each written by its storing thread
// tile by tile and read by the status command.
struct Board {
  struct Entry {
    std::uint64_t id = 0;
    std::string path;
    DownloadProgress progress;
    const std::atomic<bool>* cancel = nullptr;
    bool finishing = false;
  };
  std::mutex m;
  std::vector<Entry> entries;
  std::uint64_t next_id = 1;
};

Board& board() {
  static Board b;
  return b;
}

// One download's row on the board, from the moment its file is made until
// the download returns, however it returns.
class BoardRow {
 public:
  BoardRow(const std::string& path, std::uint64_t total, const std::atomic<bool>* cancel) {
    Board& b = board();
    std::lock_guard l(b.m);
    id_ = b.next_id++;
    Board::Entry e;
    e.id = id_;
    e.path = path;
    e.progress.total = total;
    e.cancel = cancel;
    b.entries.push_back(std::move(e));
  }
  BoardRow(const BoardRow&) = delete;
  BoardRow& operator=(const BoardRow&) = delete;
  ~BoardRow() {
    Board& b = board();
    std::lock_guard l(b.m);
    std::erase_if(b.entries, [&](const Board::Entry& e) { return e.id == id_; });
  }
  void set(const DownloadResult& r, bool finishing) {
    Board& b = board();
    std::lock_guard l(b.m);
    for (auto& e : b.entries) {
      if (e.id != id_) continue;
      e.progress = DownloadProgress{r.done, r.total, r.saved, r.errors, r.bytes, false, false};
      e.finishing = finishing;
    }
  }

 private:
  std::uint64_t id_ = 0;
};

}  // namespace

std::vector<RunningDownload> running_downloads() {
  Board& b = board();
  std::lock_guard l(b.m);
  std::vector<RunningDownload> out;
  for (const auto& e : b.entries) {
    const char* state = e.finishing ? "finishing" : (e.cancel && e.cancel->load()) ? "stopping" : "running";
    out.push_back(RunningDownload{e.path, e.progress, state});
  }
  return out;
}

json running_downloads_json(const std::vector<RunningDownload>& list) {
  json out = json::array();
  for (const auto& d : list) {
    json j = download_progress_json(d.progress);
    j.erase("finished");
    j.erase("aborted");
    j["path"] = d.path;
    j["state"] = d.state;
    out.push_back(std::move(j));
  }
  return out;
}

namespace {

struct WorkerMessage {
  Result<Bytes> fetched;
  std::int64_t x, y;
  std::int32_t z;
};

// Results from the workers to the storing thread. Bounded, so that a slow
// disk holds the fetchers back instead of piling tiles up in memory.
class ResultChannel {
 public:
  ResultChannel(std::size_t capacity, int senders) : cap_(capacity), senders_(senders) {}

  bool send(WorkerMessage m) {
    std::unique_lock l(m_);
    can_send_.wait(l, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(m));
    can_recv_.notify_one();
    return true;
  }
  void sender_done() {
    std::lock_guard l(m_);
    --senders_;
    can_recv_.notify_all();
  }
  // The next result; none once every sender is done, or once `stop` is up —
  // looked at while waiting, so that a cancel is seen while every worker
  // still waits on a slow server.
  std::optional<WorkerMessage> recv(const std::atomic<bool>& stop) {
    std::unique_lock l(m_);
    auto ready = [&] { return !q_.empty() || senders_ == 0 || stop.load(); };
    while (!can_recv_.wait_for(l, std::chrono::milliseconds(50), ready)) {
    }
    if (q_.empty() || stop.load()) return std::nullopt;
    WorkerMessage m = std::move(q_.front());
    q_.pop_front();
    can_send_.notify_one();
    return m;
  }
  // The receiving end goes away: pending results are dropped, senders fail.
  void close() {
    std::lock_guard l(m_);
    closed_ = true;
    q_.clear();
    can_send_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable can_send_, can_recv_;
  std::deque<WorkerMessage> q_;
  std::size_t cap_;
  int senders_;
  bool closed_ = false;
};

// Workers and channel, shut down on every way out of the storing loop.
struct WorkerPool {
  std::vector<std::thread> threads;
  ResultChannel channel;
  std::atomic<bool> stop_fetching{false};
  explicit WorkerPool(int n) : channel(32, n) {}
  void shut(bool abort_fetches) {
    channel.close();
    if (abort_fetches) stop_fetching = true;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  ~WorkerPool() { shut(true); }
};

}  // namespace

Result<DownloadResult> download_offline_map_blocking(const DownloadRequest& r, const DownloadOptions& opts) {
  OVD_CHECK(validate_download_request(r));
  if (!std::filesystem::path(r.path).is_absolute()) return fail(std::string(msg::kCreateDb) + msg::kPathNotAbsolute);
  auto claim = claim_write_target(r.path);
  if (!claim) return fail(msg::kAlreadyWriting);
  OVD_CHECK(prepare_map_target(r.path));
  OVD_TRY(db, create_sqlitedb_map(r.path, r.format, r.z_min, r.z_max));
  sqlite3* conn = db.get();

  std::atomic<bool>& cancel = *opts.cancel;
  JobSource source(r);
  DownloadResult res;
  res.total = source.count();
  BoardRow row(r.path, res.total, opts.cancel);
  auto progress = [&](bool finished, bool aborted) {
    if (opts.on_progress)
      opts.on_progress(DownloadProgress{res.done, res.total, res.saved, res.errors, res.bytes, finished, aborted});
  };

  OVD_CHECK(sqlite::exec(conn, "BEGIN IMMEDIATE"));

  std::mutex source_mutex;
  int nworkers = opts.workers > 0 ? opts.workers : 1;
  WorkerPool pool(nworkers);
  for (int i = 0; i < nworkers; ++i) {
    pool.threads.emplace_back([&] {
      http::Options agent = opts.agent;
      agent.cancel = &pool.stop_fetching;  // set when the download fails or is cancelled
      http::Session session;               // this worker's connections, kept between its tiles
      try {
        while (!cancel.load()) {
          std::optional<DownloadJob> job;
          {
            std::lock_guard l(source_mutex);
            job = source.next();
          }
          if (!job) break;
          auto fetched = http_get_tile(agent, job->url, &session);
          if (!pool.channel.send(WorkerMessage{std::move(fetched), job->x, job->y, job->z})) break;
        }
      } catch (...) {
      }
      pool.channel.sender_done();
    });
  }

  bool store_locus = is_locus(r.format);
  std::uint64_t since_commit = 0;
  while (auto m = pool.channel.recv(cancel)) {
    if (!m->fetched) {
      if (res.errors++ == 0) res.first_error = m->fetched.error();
    } else if (m->fetched->empty()) {
      // An empty answer (204, or 200 without a body) means the source has no
      // tile here. Storing it would leave an empty image that makes the
      // file's sample tile, and so the whole map, unreadable.
    } else {
      const Bytes& tile = *m->fetched;
      auto ins = insert_download_tile(conn, m->x, m->y, store_locus ? 17 - m->z : m->z, tile);
      if (!ins) {
        pool.shut(true);
        return fail(ins.error());  // closing the connection rolls the open transaction back
      }
      ++res.saved;
      res.bytes += tile.size();
      if (++since_commit % 250 == 0) {
        if (auto c = sqlite::exec(conn, "COMMIT; BEGIN IMMEDIATE"); !c) {
          pool.shut(true);
          return fail(c.error());
        }
      }
    }
    ++res.done;
    row.set(res, false);
    if (res.done == res.total || res.done % 10 == 0) progress(false, false);
  }
  // A cancel also ends the tiles still on their way: a stalled server must
  // not hold the stop for its read time-out.
  bool left_by_cancel = cancel.load() && res.done < res.total;
  row.set(res, true);
  pool.shut(left_by_cancel);

  OVD_CHECK(sqlite::exec(conn, "COMMIT"));
  sqlite::exec(conn, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
  res.aborted = left_by_cancel;
  progress(true, res.aborted);
  db.reset();
  // A file without a single tile is no map: it would be listed in the library as one.
  if (res.saved == 0) {
    std::error_code ignored;
    for (const char* tail : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(r.path + tail, ignored);
  }
  return res;
}

}  // namespace ovd::raster
