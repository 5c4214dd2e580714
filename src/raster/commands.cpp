// The IPC commands of raster maps: argument reading and replies; the work is
// done by the plain functions beside this file.
#include "raster/commands.hpp"

#include "common/args.hpp"
#include "common/events.hpp"
#include "raster/area_download.hpp"
#include "raster/messages.hpp"
#include "raster/offline_map.hpp"
#include "raster/outline.hpp"
#include "raster/tile_fetch.hpp"
#include "raster/writer_sessions.hpp"

namespace ovd::raster {

CommandResult fetch_tile_bytes(const IpcRequest& req) {
  OVD_TRY(url, ArgReader(req).str("url"));
  OVD_TRY(bytes, http_get_tile(tile_http_agent(), url));
  return Reply{json(bytes)};
}

CommandResult download_offline_map(const IpcRequest& req) {
  ArgReader args(req);
  OVD_TRY(raw, args.value("request"));
  auto request = parse_download_request(raw);
  if (!request) return fail(args.invalid("request", request.error()));
  download_cancel_flag().store(false);
  DownloadOptions opts;
  opts.agent = tile_http_agent();
  opts.cancel = &download_cancel_flag();
  opts.on_progress = [](const DownloadProgress& p) {
    emit_event("offline-download-progress", download_progress_json(p));
  };
  OVD_TRY(res, download_offline_map_blocking(*request, opts));
  return Reply{download_result_json(res)};
}

// Swaps true into the area download's cancel flag.
CommandResult cancel_offline_map_download(const IpcRequest&) {
  download_cancel_flag().exchange(true);
  return Reply{json(nullptr)};
}

// The counters of every download running now (none: an empty list).
CommandResult offline_map_download_status(const IpcRequest&) {
  return Reply{running_downloads_json(running_downloads())};
}

CommandResult offline_writer_open(const IpcRequest& req) {
  ArgReader args(req);
  OVD_TRY(path, args.str("path"));
  OVD_TRY(format, args.str("format"));
  OVD_TRY(zmin, args.i32("zMin"));
  OVD_TRY(zmax, args.i32("zMax"));
  OVD_TRY(h, offline_writer_open_blocking(path, format, zmin, zmax));
  return Reply{json(h)};
}

CommandResult offline_writer_put(const IpcRequest& req) {
  OVD_TRY(handle, parse_writer_handle(req.header("x-ov-writer")));
  if (!req.payload.is_raw) return fail(msg::kExpectedBinary);
  OVD_TRY(added, offline_writer_put_blocking(handle, req.payload.raw));
  return Reply{json(added)};
}

CommandResult offline_writer_close(const IpcRequest& req) {
  ArgReader args(req);
  OVD_TRY(handle, args.u64("handle"));
  OVD_TRY(keep, args.boolean("keep"));
  OVD_TRY(count, offline_writer_close_blocking(handle, keep));
  return Reply{json(count)};
}

CommandResult inspect_offline_map(const IpcRequest& req) {
  OVD_TRY(path, ArgReader(req).str("path"));
  OVD_TRY(info, inspect_offline_map_blocking(path));
  return Reply{offline_map_info_json(info)};
}

CommandResult offline_map_outline(const IpcRequest& req) {
  OVD_TRY(path, ArgReader(req).str("path"));
  OVD_TRY(segs, offline_map_outline_blocking(path));
  return Reply{std::move(segs)};
}

CommandResult read_offline_tile(const IpcRequest& req) {
  ArgReader args(req);
  OVD_TRY(path, args.str("path"));
  OVD_TRY(x, args.i64("x"));
  OVD_TRY(y, args.i64("y"));
  OVD_TRY(z, args.i32("z"));
  OVD_TRY(tile, read_offline_tile_blocking(path, z, x, y));
  return Reply{std::move(tile)};
}

commands::Rows command_rows() {
  using commands::Runs;
  static constexpr commands::Row rows[] = {
      {"fetch_tile_bytes", Runs::task, fetch_tile_bytes},
      {"read_offline_tile", Runs::task, read_offline_tile},
      {"offline_writer_put", Runs::task, offline_writer_put},
      {"offline_writer_open", Runs::task, offline_writer_open},
      {"inspect_offline_map", Runs::task, inspect_offline_map},
      {"offline_map_outline", Runs::task, offline_map_outline},
      {"offline_writer_close", Runs::task, offline_writer_close},
      {"download_offline_map", Runs::task, download_offline_map},
      {"cancel_offline_map_download", Runs::inline_, cancel_offline_map_download},
      {"offline_map_download_status", Runs::inline_, offline_map_download_status},
  };
  return rows;
}

}  // namespace ovd::raster
