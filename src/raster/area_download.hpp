// Area download: every tile of the selected ranges from one online source
// into a new x/y/z/s/image file, fetched by eight workers, stored by one
// thread in long transactions.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http.hpp"
#include "common/result.hpp"
#include "raster/polygon.hpp"

namespace ovd::raster {

struct DownloadRange {
  std::int32_t z = 0;
  std::int64_t x_min = 0, x_max = 0, y_min = 0, y_max = 0;  // inclusive, XYZ rows
};

struct DownloadRequest {
  std::string path;
  std::string url_template;
  std::vector<std::string> subdomains;
  bool tms = false;
  std::string format;
  std::int32_t z_min = 0, z_max = 0;
  std::vector<DownloadRange> ranges;
  std::optional<std::vector<LatLng>> polygon;
  std::uint64_t total = 0;  // the page's estimate; only tested for zero
};

// Reads the record as an object with named members or an array in member
// order; the error is the reason text of the argument refusal.
Result<DownloadRequest> parse_download_request(const json& v);
// The first refusal of the request, before anything is touched.
Result<void> validate_download_request(const DownloadRequest& r);

struct DownloadJob {
  std::string url;
  std::int64_t x = 0, y = 0;
  std::int32_t z = 0;
};

// The jobs of a validated request, produced one at a time so that memory
// stays flat however large the area is. Columns and rows are clamped to the
// tiles that exist at each zoom; a polygon of three points or more keeps only
// the tiles that touch it.
class JobSource {
 public:
  explicit JobSource(const DownloadRequest& r);
  std::optional<DownloadJob> next();
  // Number of jobs next() will produce in all (a separate pass, no storage).
  std::uint64_t count() const;

 private:
  struct Cursor {
    std::size_t range = 0;
    std::int64_t x = 0, y = 0;
    bool started = false;
  };
  // Advances to the next address that passes the polygon; false at the end.
  bool advance(Cursor& c) const;
  const DownloadRequest& req_;
  std::vector<DownloadRange> clamped_;
  bool use_polygon_ = false;
  Cursor cur_;
};

struct DownloadProgress {
  std::uint64_t done = 0, total = 0, saved = 0, errors = 0, bytes = 0;
  bool finished = false, aborted = false;
};
json download_progress_json(const DownloadProgress& p);

struct DownloadResult {
  std::uint64_t done = 0, total = 0, saved = 0, errors = 0, bytes = 0;
  bool aborted = false;
  std::string first_error;  // the text of the first failed tile, "" when none failed
};
json download_result_json(const DownloadResult& r);

struct DownloadOptions {
  http::Options agent;  // copied for each worker
  int workers = 8;
  std::atomic<bool>* cancel = nullptr;  // required
  std::function<void(const DownloadProgress&)> on_progress;
};

// The process-wide cancel flag the router sets.
std::atomic<bool>& download_cancel_flag();

// A running download as the status command tells it: its file, its counters
// at this moment and where it is ("running"; "stopping" once the cancel flag
// is up; "finishing" once its last tile is in and the file is being closed).
struct RunningDownload {
  std::string path;
  DownloadProgress progress;
  std::string state;
};
// Every download running now, in the order they began. Its progress events
// come every tenth tile; this answers the counters between them, e.g. for a
// page whose events were dropped.
std::vector<RunningDownload> running_downloads();
json running_downloads_json(const std::vector<RunningDownload>& list);

// The whole download of a parsed request.
Result<DownloadResult> download_offline_map_blocking(const DownloadRequest& r, const DownloadOptions& opts);

}  // namespace ovd::raster
