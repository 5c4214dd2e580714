// The IPC commands of raster maps: argument reading and replies; the work is
// done by the plain functions beside this file.
#include "common/commands.hpp"

#include "common/args.hpp"
#include "common/events.hpp"
#include "raster/area_download.hpp"
#include "raster/messages.hpp"
#include "raster/offline_map.hpp"
#include "raster/outline.hpp"
#include "raster/tile_fetch.hpp"
#include "raster/writer_sessions.hpp"

namespace ovd::commands {

using namespace ovd::raster;

#define OVD_ARG(var, expr) \
  auto var = (expr);       \
  if (!var) return fail(var.error())

CommandResult fetch_tile_bytes(const IpcRequest& req) {
  OVD_ARG(url, ArgReader(req).str("url"));
  auto bytes = http_get_tile(tile_http_agent(), *url);
  if (!bytes) return fail(bytes.error());
  return Reply{json(*bytes)};
}

CommandResult download_offline_map(const IpcRequest& req) {
  ArgReader args(req);
  OVD_ARG(raw, args.value("request"));
  auto request = parse_download_request(*raw);
  if (!request) return fail(args.invalid("request", request.error()));
  download_cancel_flag().store(false);
  DownloadOptions opts;
  opts.agent = tile_http_agent();
  opts.cancel = &download_cancel_flag();
  opts.on_progress = [](const DownloadProgress& p) {
    emit_event("offline-download-progress", download_progress_json(p));
  };
  auto res = download_offline_map_blocking(*request, opts);
  if (!res) return fail(res.error());
  return Reply{download_result_json(*res)};
}

void cancel_offline_map_download() { download_cancel_flag().exchange(true); }

CommandResult offline_writer_open(const IpcRequest& req) {
  ArgReader args(req);
  OVD_ARG(path, args.str("path"));
  OVD_ARG(format, args.str("format"));
  OVD_ARG(zmin, args.i32("zMin"));
  OVD_ARG(zmax, args.i32("zMax"));
  auto h = offline_writer_open_blocking(*path, *format, *zmin, *zmax);
  if (!h) return fail(h.error());
  return Reply{json(*h)};
}

CommandResult offline_writer_put(const IpcRequest& req) {
  auto handle = parse_writer_handle(req.header("x-ov-writer"));
  if (!handle) return fail(handle.error());
  if (!req.payload.is_raw) return fail(msg::kExpectedBinary);
  auto added = offline_writer_put_blocking(*handle, req.payload.raw);
  if (!added) return fail(added.error());
  return Reply{json(*added)};
}

CommandResult offline_writer_close(const IpcRequest& req) {
  ArgReader args(req);
  OVD_ARG(handle, args.u64("handle"));
  OVD_ARG(keep, args.boolean("keep"));
  auto count = offline_writer_close_blocking(*handle, *keep);
  if (!count) return fail(count.error());
  return Reply{json(*count)};
}

CommandResult inspect_offline_map(const IpcRequest& req) {
  OVD_ARG(path, ArgReader(req).str("path"));
  auto info = inspect_offline_map_blocking(*path);
  if (!info) return fail(info.error());
  return Reply{offline_map_info_json(*info)};
}

CommandResult offline_map_outline(const IpcRequest& req) {
  OVD_ARG(path, ArgReader(req).str("path"));
  auto segs = offline_map_outline_blocking(*path);
  if (!segs) return fail(segs.error());
  return Reply{std::move(*segs)};
}

CommandResult read_offline_tile(const IpcRequest& req) {
  ArgReader args(req);
  OVD_ARG(path, args.str("path"));
  OVD_ARG(x, args.i64("x"));
  OVD_ARG(y, args.i64("y"));
  OVD_ARG(z, args.i32("z"));
  auto tile = read_offline_tile_blocking(*path, *z, *x, *y);
  if (!tile) return fail(tile.error());
  return Reply{std::move(*tile)};
}

#undef OVD_ARG

}  // namespace ovd::commands
