// IPC command bodies of the vector maps and the style pack.
#include "common/commands.hpp"

#include <memory>

#include "common/args.hpp"
#include "common/events.hpp"
#include "style_pack/maker_http.hpp"
#include "style_pack/update.hpp"
#include "vector_maps/catalog.hpp"
#include "vector_maps/download.hpp"
#include "vector_maps/map_files.hpp"

namespace ovd::commands {

namespace vm = ovd::vector_maps;

CommandResult ovmaps_catalog(const IpcRequest&) {
  auto dir = vm::vector_maps_dir();
  if (!dir) return fail(dir.error());
  auto cat = vm::fetch_catalog(*dir, maker_http::server_base());
  if (!cat) return fail(cat.error());
  return Reply{vm::write_catalog_reply(*cat)};
}

CommandResult ovmaps_download(const IpcRequest& req) {
  auto id = ArgReader(req).str("id");
  if (!id) return fail(id.error());
  if (!vm::is_valid_map_id(*id)) return fail(vm::text::kBadMapId);
  auto dir = vm::vector_maps_dir();
  if (!dir) return fail(dir.error());
  vm::DownloadSettings s;
  s.base_url = maker_http::server_base();
  s.dir = *dir;
  s.id = *id;
  s.cancel = std::make_shared<std::atomic<bool>>(false);
  s.emit = [](const json& payload) { emit_event("ovmaps-download", payload); };
  if (auto r = vm::run_map_download(s); !r) return fail(r.error());
  return Reply{json(nullptr)};
}

CommandResult ovmaps_cancel(const IpcRequest& req) {
  auto id = ArgReader(req).str("id");
  if (!id) return fail(id.error());
  vm::active_map_downloads().cancel(*id);
  return Reply{json(nullptr)};
}

CommandResult ovmaps_local(const IpcRequest&) {
  auto dir = vm::vector_maps_dir();
  if (!dir) return fail(dir.error());
  return Reply{vm::list_local_maps(*dir)};
}

CommandResult ovmaps_delete(const IpcRequest& req) {
  auto id = ArgReader(req).str("id");
  if (!id) return fail(id.error());
  if (!vm::is_valid_map_id(*id)) return fail(vm::text::kBadMapId);
  auto dir = vm::vector_maps_dir();
  if (!dir) return fail(dir.error());
  if (vm::active_map_downloads().contains(*id)) return fail(vm::text::kMapDownloading);
  if (auto r = vm::delete_map_files(*dir, *id); !r) return fail(r.error());
  return Reply{json(nullptr)};
}

CommandResult ovmaps_stylepack_check(const IpcRequest&) {
  style_pack::UpdateSettings s;
  s.base_url = maker_http::server_base();
  s.emit = [](const json& payload) { emit_event("ovmaps-stylepack", payload); };
  auto r = style_pack::update_style_pack(s);
  if (!r) return fail(r.error());
  return Reply{std::move(*r)};
}

}  // namespace ovd::commands
