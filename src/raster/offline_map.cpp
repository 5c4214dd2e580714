#include "raster/offline_map.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/map_file.hpp"
#include "common/text.hpp"
#include "raster/messages.hpp"
#include "raster/tile_math.hpp"

namespace ovd::raster {

namespace fs = std::filesystem;

void write_bounds_field(json& obj, const std::optional<Bounds>& bounds) {
  if (!bounds) {
    obj["bounds"] = nullptr;
    return;
  }
  json arr = json::array();
  for (double v : {bounds->north, bounds->south, bounds->east, bounds->west})
    arr.push_back(std::isfinite(v) ? json(v) : json(nullptr));
  obj["bounds"] = std::move(arr);
}

json offline_map_info_json(const OfflineMapInfo& info) {
  json j = json::object();
  j["format"] = info.format;
  j["minZoom"] = info.min_zoom;
  j["maxZoom"] = info.max_zoom;
  j["mime"] = info.mime;
  write_bounds_field(j, info.bounds);
  j["inverted"] = info.inverted;
  j["scheme"] = info.scheme;
  return j;
}

OpenMapCache& open_map_cache() {
  static OpenMapCache cache;
  return cache;
}

std::string map_cache_key(const std::string& path) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  if (!ec && text::is_valid_utf8(canon.string())) return canon.string();
  return path;
}

namespace {

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A 32-bit signed decimal: optional sign, digits only.
std::optional<std::int32_t> parse_i32_strict(const std::string& s) {
  std::string_view v = s;
  bool neg = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    neg = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || v.size() > 12) return std::nullopt;
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (neg) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::optional<double> parse_f64(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return d;
}

std::string trim_ascii(std::string_view v) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!v.empty() && sp(v.front())) v.remove_prefix(1);
  while (!v.empty() && sp(v.back())) v.remove_suffix(1);
  return std::string(v);
}

// One integer value of a single-row aggregate: none for NULL, a non-integer or an error.
std::optional<std::int64_t> query_int(sqlite3* db, const char* sql, std::optional<std::int64_t> bind = {}) {
  auto st = sqlite::prepare(db, sql);
  if (!st) return std::nullopt;
  if (bind) sqlite3_bind_int64(st->get(), 1, *bind);
  if (sqlite3_step(st->get()) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(st->get(), 0) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st->get(), 0);
}

std::optional<std::int32_t> as_i32(std::optional<std::int64_t> v) {
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Latitude span of the rows stored at zoom z, read bottom-up (TMS) or top-down.
std::optional<std::pair<double, double>> stored_row_span(sqlite3* db, std::int32_t z, bool tms) {
  auto b = zoom_bounds(db, z, z, kMbtilesColumns, tms);
  if (!b || !*b) return std::nullopt;
  return std::pair{(*b)->south, (*b)->north};
}

bool spans_overlap(std::pair<double, double> rows, const Bounds& stated) {
  return rows.first < stated.north && rows.second > stated.south;
}

Result<void> describe_mbtiles(sqlite3* db, OpenMapEntry& e) {
  auto scheme = read_metadata_value(db, "scheme");
  e.tms = !(scheme && text::iequals_ascii(*scheme, "xyz"));
  e.row_order_known = scheme && (text::iequals_ascii(*scheme, "xyz") || text::iequals_ascii(*scheme, "tms"));
  std::string format = lower_ascii(read_metadata_value(db, "format").value_or(""));
  std::string mime = "image/png";
  if (format.find("jpg") != std::string::npos || format.find("jpeg") != std::string::npos)
    mime = "image/jpeg";
  else if (format.find("webp") != std::string::npos)
    mime = "image/webp";

  OVD_TRY(sample, read_sample_tile(db, Layout::mbtiles));
  if (sample) {
    if (!is_raster_tile(*sample)) return fail(msg::kVectorMbtiles);
    mime = sniff_tile_mime(*sample);
  }

  auto meta_zoom = [&](const char* name) -> std::optional<std::int32_t> {
    auto v = read_metadata_value(db, name);
    return v ? parse_i32_strict(*v) : std::nullopt;
  };
  auto minz = meta_zoom("minzoom");
  if (!minz) minz = as_i32(query_int(db, "SELECT MIN(zoom_level) FROM tiles"));
  auto maxz = meta_zoom("maxzoom");
  if (!maxz) maxz = as_i32(query_int(db, "SELECT MAX(zoom_level) FROM tiles"));

  std::optional<Bounds> bounds;
  if (auto text = read_metadata_value(db, "bounds")) {
    std::vector<double> nums;
    std::string_view rest = *text;
    while (true) {
      auto comma = rest.find(',');
      if (auto d = parse_f64(trim_ascii(rest.substr(0, comma)))) nums.push_back(*d);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (nums.size() == 4) bounds = Bounds{nums[3], nums[1], nums[2], nums[0]};
  }
  e.stated_bounds = bounds;
  if (bounds && !e.row_order_known) {
    // No scheme, but stated bounds: the stored rows show which order they
    // follow. Where both orders fit (rows around the equator) the format's
    // own bottom-up order holds.
    auto top = as_i32(query_int(db, "SELECT MAX(zoom_level) FROM tiles"));
    if (top && *top >= 0 && *top <= kMaxZoom) {
      auto as_tms = stored_row_span(db, *top, true);
      auto as_xyz = stored_row_span(db, *top, false);
      bool tms_fits = as_tms && spans_overlap(*as_tms, *bounds);
      bool xyz_fits = as_xyz && spans_overlap(*as_xyz, *bounds);
      if (tms_fits || xyz_fits) {
        e.row_order_known = true;
        e.tms = tms_fits;
      }
    }
  }
  if (!bounds) {
    // A MAX that is no 32-bit integer reads as zoom 0, the value SQLite gives for NULL.
    std::int32_t top = 0;
    auto st = sqlite::prepare(db, "SELECT MAX(zoom_level) FROM tiles");
    bool failed = !st || sqlite3_step(st->get()) != SQLITE_ROW;
    if (!failed && sqlite3_column_type(st->get(), 0) != SQLITE_NULL) {
      auto v = as_i32(sqlite3_column_type(st->get(), 0) == SQLITE_INTEGER
                          ? std::optional<std::int64_t>(sqlite3_column_int64(st->get(), 0))
                          : std::nullopt);
      if (v)
        top = *v;
      else
        failed = true;
    }
    if (!failed) {
      auto b = zoom_bounds(db, top, top, kMbtilesColumns, e.tms);
      if (b) bounds = *b;
    }
  }

  e.layout = Layout::mbtiles;
  e.inverted = false;
  e.info = OfflineMapInfo{"mbtiles", minz.value_or(1), maxz.value_or(18), mime, bounds, false, e.tms ? "tms" : "xyz"};
  return ok();
}

// 2^e as a bound, or 0 when e is outside 0..30.
std::int64_t pow2_or_zero(std::int64_t e) { return (e < 0 || e > kMaxZoom) ? 0 : (std::int64_t{1} << e); }

bool inverted_from_extents(const Result<std::vector<ZoomExtent>>& rows) {
  if (!rows || rows->empty()) return true;
  if (rows->size() >= 2) return rows->back().max_index < rows->front().max_index;
  std::int64_t s = rows->front().z, m = rows->front().max_index;
  std::int64_t upper = pow2_or_zero(s);
  std::int64_t low_exp = std::max<std::int64_t>(17 - s, 0);
  std::int64_t lower = pow2_or_zero(low_exp);
  return m >= upper || m < lower;
}

// What the info table says of the file, where it has the documented columns.
struct InfoColumns {
  std::optional<std::pair<std::int64_t, std::int64_t>> zooms;  // stored zooms, lowest first
  std::optional<bool> inverted_zoom;                           // from `tilenumbering`
  bool rows_bottom_up = false;                                 // `inverted_y` = 1
};

InfoColumns read_info_columns(sqlite3* db) {
  InfoColumns out;
  std::vector<std::string> cols;
  if (auto st = sqlite::prepare(db, "PRAGMA table_info(info)")) {
    while (sqlite3_step(st->get()) == SQLITE_ROW) {
      const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 1));
      cols.push_back(lower_ascii(n ? n : ""));
    }
  }
  // Only these fixed names enter the query; a column the file lacks reads as NULL.
  std::string sql = "SELECT";
  const char* sep = " ";
  for (const char* name : {"minzoom", "maxzoom", "tilenumbering", "inverted_y"}) {
    sql += sep;
    sql += std::find(cols.begin(), cols.end(), name) != cols.end() ? name : "NULL";
    sep = ", ";
  }
  sql += " FROM info LIMIT 1";
  auto st = sqlite::prepare(db, sql);
  if (!st || sqlite3_step(st->get()) != SQLITE_ROW) return out;
  sqlite3_stmt* row = st->get();
  if (sqlite3_column_type(row, 0) == SQLITE_INTEGER && sqlite3_column_type(row, 1) == SQLITE_INTEGER) {
    std::int64_t lo = sqlite3_column_int64(row, 0), hi = sqlite3_column_int64(row, 1);
    // Either convention keeps stored zooms within 17 - 30 .. 30.
    if (lo <= hi && lo >= 17 - kMaxZoom && hi <= kMaxZoom) out.zooms = std::pair{lo, hi};
  }
  if (sqlite3_column_type(row, 2) == SQLITE_TEXT) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(row, 2));
    out.inverted_zoom = text::iequals_ascii(t ? t : "", kTileNumberingInverted);
  }
  int yt = sqlite3_column_type(row, 3);
  if (yt == SQLITE_INTEGER || yt == SQLITE_TEXT) out.rows_bottom_up = sqlite3_column_int64(row, 3) == 1;
  return out;
}

// How this program marked a file it wrote: inverted zoom or not, none for
// any other file.
std::optional<bool> own_mark_inverted(sqlite3* db) {
  auto app = query_int(db, "PRAGMA application_id");
  if (!app || *app != kOwnMapApplicationId) return std::nullopt;
  auto version = query_int(db, "PRAGMA user_version");
  if (version == kOwnMapRealZoom) return false;
  if (version == kOwnMapInvertedZoom) return true;
  return std::nullopt;
}

// The place one stored zoom's tiles cover when read in one zoom convention,
// or none when such tiles cannot exist at the zoom that reading gives.
std::optional<Bounds> extent_place(const ZoomExtent& r, bool inverted, bool bottom_up) {
  std::int64_t z = inverted ? 17 - std::int64_t{r.z} : r.z;
  if (z < 0 || z > kMaxZoom) return std::nullopt;
  std::int64_t n = std::int64_t{1} << z;
  if (r.min_x < 0 || r.min_y < 0 || r.max_x >= n || r.max_y >= n) return std::nullopt;
  auto d = [](std::int64_t v) { return static_cast<double>(v); };
  double dn = d(n);
  std::int64_t top = bottom_up ? n - 1 - r.max_y : r.min_y, bottom = bottom_up ? n - 1 - r.min_y : r.max_y;
  return Bounds{tile_lat(d(top), dn), tile_lat(d(bottom) + 1, dn), tile_lon(d(r.max_x) + 1, dn),
                tile_lon(d(r.min_x), dn)};
}

// Where no map is made: the ice north of 75° N between the date line and
// 126° W (the corner where a file's tiles land when read at too high a
// zoom), and everything south of 60° S.
bool implausible_place(const Bounds& b) { return (b.south >= 75 && b.east <= -126) || b.north <= -60; }

struct ZoomReading {
  bool feasible = true;   // every tile exists at the zoom this reading gives
  bool coherent = true;   // the zooms overlap: one coverage at one place
  bool plausible = true;  // that place is one where maps are made
  std::int64_t lowest_zoom = 0;
};

ZoomReading read_zooms_as(const std::vector<ZoomExtent>& rows, bool inverted, bool bottom_up) {
  ZoomReading r;
  std::optional<Bounds> common, all;
  for (const ZoomExtent& row : rows) {
    auto p = extent_place(row, inverted, bottom_up);
    if (!p) {
      r.feasible = false;
      return r;
    }
    if (!common) {
      common = all = p;
      continue;
    }
    common = Bounds{std::min(common->north, p->north), std::max(common->south, p->south),
                    std::min(common->east, p->east), std::max(common->west, p->west)};
    all = Bounds{std::max(all->north, p->north), std::min(all->south, p->south), std::max(all->east, p->east),
                 std::min(all->west, p->west)};
  }
  r.coherent = common && common->north > common->south && common->east > common->west;
  r.plausible = all && !implausible_place(*all);
  std::int64_t a = rows.front().z, b = rows.back().z;
  r.lowest_zoom = inverted ? 17 - b : a;
  return r;
}

// A file that declares no zoom convention: both are tried on its tiles. The
// reading under which the tiles exist, form one coverage across the zooms
// and lie where maps are made wins; an info row that states the tiles'
// zooms mirrored (real zooms of a 17 - z file) tells next. A single zoom
// that both readings place plausibly is read at the lower zoom: read at the
// higher one, tiles that fit the lower zoom's grid crowd into its
// north-western part.
bool guess_inverted_zoom(const Result<std::vector<ZoomExtent>>& rows, bool bottom_up,
                         const std::optional<std::pair<std::int64_t, std::int64_t>>& stated) {
  if (!rows || rows->empty()) return !stated;
  ZoomReading real = read_zooms_as(*rows, false, bottom_up), inv = read_zooms_as(*rows, true, bottom_up);
  if (real.feasible != inv.feasible) return inv.feasible;
  if (!real.feasible) return inverted_from_extents(rows);
  if (real.coherent != inv.coherent) return inv.coherent;
  std::int64_t smin = rows->front().z, smax = rows->back().z;
  if (stated && stated->first == 17 - smax && stated->second == 17 - smin &&
      !(stated->first == smin && stated->second == smax))
    return true;
  if (real.plausible != inv.plausible) return inv.plausible;
  if (rows->size() >= 2) return inverted_from_extents(rows);
  return inv.lowest_zoom < real.lowest_zoom;
}

Result<void> describe_sqlitedb(sqlite3* db, OpenMapEntry& e) {
  OVD_TRY(sample, read_sample_tile(db, Layout::sqlitedb));
  if (sample && !is_raster_tile(*sample)) return fail(msg::kNotRasterDb);

  auto st = sqlite::prepare(db, "SELECT MIN(z), MAX(z) FROM tiles");
  if (!st) return fail(st.error());
  if (sqlite3_step(st->get()) != SQLITE_ROW) return fail(sqlite::errmsg(db));
  std::int64_t smin = 1, smax = 18;
  bool any_null = false;
  std::int64_t v[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    int t = sqlite3_column_type(st->get(), i);
    if (t == SQLITE_NULL)
      any_null = true;
    else if (t != SQLITE_INTEGER)
      return fail(column_type_error(st->get(), i));
    else
      v[i] = sqlite3_column_int64(st->get(), i);
  }
  if (!any_null) {
    if (v[0] < INT32_MIN || v[0] > INT32_MAX || v[1] < INT32_MIN || v[1] > INT32_MAX)
      return fail("Integral value out of range in MIN(z), MAX(z)");
    smin = v[0];
    smax = v[1];
  }
  st->reset();

  // The program's own mark first, then what the info table declares; only
  // a file that declares nothing has its zoom convention guessed. Rows are
  // top-down unless the file declares them bottom-up.
  auto mark = own_mark_inverted(db);
  InfoColumns info = read_info_columns(db);
  bool declared = mark || info.inverted_zoom;
  bool inverted = mark                 ? *mark
                  : info.inverted_zoom ? *info.inverted_zoom
                                       : guess_inverted_zoom(zoom_extent_rows(db), info.rows_bottom_up, info.zooms);
  // A declared file states its zooms in its own convention; in a guessed
  // one the tiles tell, and the info row counts only where there are none.
  if (info.zooms && (declared || any_null)) {
    smin = info.zooms->first;
    smax = info.zooms->second;
  }
  std::int64_t lo = inverted ? 17 - smax : smin;
  std::int64_t hi = inverted ? 17 - smin : smax;
  auto clamp = [](std::int64_t z) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(z, 0, kMaxZoom)); };

  std::string mime = sample ? sniff_tile_mime(*sample) : "image/png";

  std::optional<Bounds> bounds;
  std::int64_t s = 0;
  auto st2 = sqlite::prepare(db, "SELECT MIN(z) FROM tiles");
  bool failed = !st2 || sqlite3_step(st2->get()) != SQLITE_ROW;
  if (!failed && sqlite3_column_type(st2->get(), 0) != SQLITE_NULL) {
    if (sqlite3_column_type(st2->get(), 0) != SQLITE_INTEGER)
      failed = true;
    else
      s = sqlite3_column_int64(st2->get(), 0);
  }
  if (!failed && s >= INT32_MIN + 17 && s <= INT32_MAX) {
    auto sz = static_cast<std::int32_t>(s);
    auto b = zoom_bounds(db, sz, inverted ? 17 - sz : sz, kSqlitedbColumns, info.rows_bottom_up);
    if (b) bounds = *b;
  }

  e.layout = Layout::sqlitedb;
  e.tms = info.rows_bottom_up;
  e.inverted = inverted;
  // The rows run as the file declares (top-down by default), and the zoom
  // convention is settled above: each tile is read at one address only.
  e.row_order_known = true;
  e.info = OfflineMapInfo{"rmaps", clamp(lo), clamp(hi), mime, bounds, inverted, e.tms ? "tms" : "xyz"};
  return ok();
}

}  // namespace

MapQueryBudget& map_query_budget() {
  static MapQueryBudget budget;
  return budget;
}

QueryDeadline::QueryDeadline(sqlite3* db, std::chrono::milliseconds budget)
    : sqlite::QueryDeadline(db, budget, msg::kMapTooSlow) {}

namespace {

// A writer that was killed leaves a hot journal (or an unmerged WAL) that a
// read-only connection may not roll back: it then fails with "attempt to
// write a readonly database". One read-write open that reads the schema lets
// SQLite recover the file; where the file cannot be opened for writing the
// read-only open reports what it finds.
void recover_interrupted_write(const std::string& path) {
  auto nonempty = [](const std::string& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0;
  };
  if (!nonempty(path + "-journal") && !nonempty(path + "-wal")) return;
  auto db = sqlite::open(path, false);
  if (!db) return;
  QueryDeadline deadline(db->get(), map_query_budget().describe);
  sqlite::exec(db->get(), "SELECT count(*) FROM sqlite_master;");
}

}  // namespace

void OpenMapCache::touch_locked(const std::string& key) {
  order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
  order_.push_back(key);
}

std::size_t OpenMapCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool OpenMapCache::holds(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return entries_.count(key) != 0;
}

Result<std::shared_ptr<OpenMapEntry>> OpenMapCache::inspect_map_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(std::string(msg::kOpenMapDb) + msg::kPathHasNul);
  // Paths from the page are absolute; a relative one would be read from
  // wherever the process happens to run.
  if (path.empty() || path[0] != '/') return fail(std::string(msg::kOpenMapDb) + msg::kPathNotAbsolute);
  std::string key = map_cache_key(path);

  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return fail(msg::kReadMapFile + std::string(std::strerror(errno)));
  auto size = static_cast<std::uint64_t>(sb.st_size);
  timespec mtime = sb.st_mtim;
  auto fresh = [&](const OpenMapEntry& e) {
    return e.size == size && e.mtime && e.mtime->tv_sec == mtime.tv_sec && e.mtime->tv_nsec == mtime.tv_nsec;
  };

  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      if (fresh(*it->second)) {
        touch_locked(key);
        return it->second;
      }
      // A reader still holding the old entry keeps its connection until it is done.
      entries_.erase(it);
      order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    }
  }

  recover_interrupted_write(path);
  auto db = sqlite::open(path, true);  // read-only, never a URI, trusted_schema off
  if (!db) return fail(msg::kOpenMapDb + db.error());
  sqlite3* raw = db->get();
  sqlite3_busy_timeout(raw, 2000);
  sqlite::exec(raw, "PRAGMA cache_size=-4096;");
  set_tile_db_mmap(raw);

  auto e = std::make_shared<OpenMapEntry>();
  {
    QueryDeadline deadline(raw, map_query_budget().describe);
    std::vector<std::string> cols;
    {
      auto st = sqlite::prepare(raw, "PRAGMA table_info(tiles)");
      if (!st) return fail(deadline.error(st.error()));
      int rc;
      while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
        const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 1));
        cols.push_back(lower_ascii(n ? n : ""));
      }
      if (rc != SQLITE_DONE) return fail(deadline.error(sqlite::errmsg(raw)));
    }
    auto has = [&](std::initializer_list<const char*> names) {
      for (const char* n : names)
        if (std::find(cols.begin(), cols.end(), n) == cols.end()) return false;
      return true;
    };

    Result<void> described = fail(msg::kUnknownLayout);
    if (has({"zoom_level", "tile_column", "tile_row", "tile_data"}))
      described = describe_mbtiles(raw, *e);
    else if (has({"x", "y", "z", "image"}))
      described = describe_sqlitedb(raw, *e);
    // A description cut short by the deadline is refused whole, whatever
    // step noticed it.
    if (deadline.expired()) return fail(msg::kMapTooSlow);
    if (!described) return fail(described.error());
  }

  e->size = size;
  e->mtime = mtime;
  e->db = std::move(*db);
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end() && fresh(*it->second)) {
    // Another request described the same file meanwhile; keep one entry.
    touch_locked(key);
    return it->second;
  }
  entries_.insert_or_assign(key, e);
  touch_locked(key);
  while (entries_.size() > kCapacity && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  return e;
}

Result<OfflineMapInfo> inspect_offline_map_blocking(const std::string& path) {
  OVD_TRY(e, open_map_cache().inspect_map_file(path));
  return (e)->info;
}

namespace {

bool tile_meets_bounds(const std::optional<Bounds>& bounds, std::int32_t z, std::int64_t x, std::int64_t y) {
  if (!bounds) return true;
  const Bounds& b = *bounds;
  if (!std::isfinite(b.north) || !std::isfinite(b.south) || !std::isfinite(b.east) || !std::isfinite(b.west))
    return true;
  TileBox t = tile_box(z, x, y);
  return t.south < b.north && t.north > b.south && t.west < b.east && t.east > b.west;
}

}  // namespace

Result<Bytes> read_offline_tile_locked(OpenMapEntry& e, std::int32_t z, std::int64_t x, std::int64_t y) {
  // No tile exists outside the zooms a file can hold, and 2^z must stay defined.
  if (z < 0 || z > kMaxZoom) return Bytes{};
  std::int64_t flipped = map_file::flip_row(z, y);
  sqlite3* db = e.db.get();
  bool mb = e.layout == Layout::mbtiles;
  if (!e.tile_select) {
    sqlite3_stmt* st = nullptr;
    // length() of a blob comes from its header: an oversized tile is refused
    // without being loaded.
    const char* sql = mb ? "SELECT CASE WHEN length(tile_data) <= ?4 THEN tile_data END, length(tile_data) FROM tiles "
                           "WHERE zoom_level=?1 AND tile_column=?2 AND tile_row=?3 LIMIT 1"
                         : "SELECT CASE WHEN length(image) <= ?4 THEN image END, length(image) FROM tiles "
                           "WHERE x=?1 AND y=?2 AND z=?3 LIMIT 1";
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
      return fail(sqlite::errmsg(db));
    e.tile_select.reset(st);
  }
  sqlite3_stmt* st = e.tile_select.get();
  // The mirrored row is read only where an MBTiles file leaves its row order
  // open, and never for a tile outside the bounds it states: a map never
  // shows a second time on the other side of the equator. (Bounds measured
  // from the rows rest on the guessed order themselves, so they cannot decide
  // here.) A SQLiteDB file is read at the one address its description settled.
  bool other_row = !e.row_order_known && tile_meets_bounds(e.stated_bounds, z, x, y);
  // (row, stored zoom) pairs in the order they are tried.
  std::int32_t zs = z, zi = 17 - z;
  std::pair<std::int64_t, std::int32_t> tries[2];
  std::size_t ntries = 0;
  if (mb) {
    tries[ntries++] = {e.tms ? flipped : y, z};
    if (other_row) tries[ntries++] = {e.tms ? y : flipped, z};
  } else {
    tries[ntries++] = {e.tms ? flipped : y, e.inverted ? zi : zs};
  }
  QueryDeadline deadline(db, map_query_budget().tile);
  std::optional<Bytes> found;
  for (std::size_t i = 0; i < ntries && !found; ++i) {
    auto [row, sz] = tries[i];
    sqlite3_reset(st);
    if (mb) {
      sqlite3_bind_int(st, 1, sz);
      sqlite3_bind_int64(st, 2, x);
      sqlite3_bind_int64(st, 3, row);
    } else {
      sqlite3_bind_int64(st, 1, x);
      sqlite3_bind_int64(st, 2, row);
      sqlite3_bind_int(st, 3, sz);
    }
    sqlite3_bind_int64(st, 4, kMaxStoredTileBytes);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW) {
      std::string err = deadline.error(sqlite::errmsg(db));
      sqlite3_reset(st);
      return fail(err);
    }
    if (sqlite3_column_int64(st, 1) > kMaxStoredTileBytes) {
      std::string err = msg::kStoredTileTooBig + std::to_string(sqlite3_column_int64(st, 1)) + " байт";
      sqlite3_reset(st);
      return fail(err);
    }
    auto b = column_blob(st, 0);
    sqlite3_reset(st);
    if (!b) return fail(b.error());
    found = std::move(*b);
  }
  sqlite3_reset(st);
  if (!found || !is_raster_tile(*found)) return Bytes{};
  return std::move(*found);
}

Result<Bytes> read_offline_tile_blocking(const std::string& path, std::int32_t z, std::int64_t x, std::int64_t y) {
  OVD_TRY(e, open_map_cache().inspect_map_file(path));
  std::lock_guard lock((e)->mutex);
  return read_offline_tile_locked(*e, z, x, y);
}

}  // namespace ovd::raster
