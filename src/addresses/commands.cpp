// Command bodies of the offline search: the address search, the warm-up of
// the address indexes and the place list of a map.
#include "common/commands.hpp"

#include <exception>

#include "addresses/address_index.hpp"
#include "addresses/places.hpp"
#include "addresses/search.hpp"
#include "common/args.hpp"
#include "vector_maps/map_files.hpp"

namespace ovd::commands {

namespace {

// A deleted map's index must not outlive it in memory: a map downloaded
// again under the same id could match the old one's size and time.
[[maybe_unused]] const bool kForgetsDeletedMaps = [] {
  vector_maps::on_map_deleted([](const std::string& id) { addresses::forget_address_index(id); });
  return true;
}();

template <class F>
CommandResult guarded(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("неизвестная ошибка");
  }
}
}  // namespace

CommandResult ovmaps_places(const IpcRequest& req) {
  ArgReader args(req);
  auto id = args.str("id");
  if (!id) return fail(id.error());
  if (!vector_maps::is_valid_map_id(*id)) return fail("неверный идентификатор карты");
  auto folder = vector_maps::vector_maps_dir();
  if (!folder) return fail(folder.error());
  return guarded([&]() -> CommandResult {
    auto places = addresses::build_places_index(vector_maps::map_file_path(*folder, *id));
    if (!places) return fail(places.error());
    return Reply(addresses::places_json(*places));
  });
}

CommandResult ovmaps_address_search(const IpcRequest& req) {
  ArgReader args(req);
  auto query = args.str("query");
  if (!query) return fail(query.error());
  auto lat = args.f64("lat");
  if (!lat) return fail(lat.error());
  auto lon = args.f64("lon");
  if (!lon) return fail(lon.error());
  auto folder = vector_maps::vector_maps_dir();
  if (!folder) return fail(folder.error());
  return guarded([&]() -> CommandResult {
    return Reply(addresses::address_results_json(addresses::search_addresses(*folder, *query, *lat, *lon)));
  });
}

CommandResult ovmaps_address_warm(const IpcRequest& req) {
  auto folder = vector_maps::vector_maps_dir();
  if (!folder) return fail(folder.error());
  return guarded([&]() -> CommandResult {
    addresses::warm_address_indexes(*folder);
    return Reply(json(nullptr));
  });
}

}  // namespace ovd::commands
