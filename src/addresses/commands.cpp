// Command bodies of the offline search: the address search, the warm-up of
// the address indexes and the place list of a map.
#include "common/commands.hpp"

#include <exception>

#include "addresses/address_index.hpp"
#include "addresses/map_files.hpp"
#include "addresses/places.hpp"
#include "addresses/search.hpp"
#include "common/args.hpp"

namespace ovd::commands {

namespace {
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
  if (!addresses::is_valid_map_id(*id)) return fail("неверный идентификатор карты");
  auto folder = addresses::vector_maps_dir();
  if (!folder) return fail(folder.error());
  return guarded([&]() -> CommandResult {
    auto places = addresses::build_places_index(addresses::map_file_path(*folder, *id));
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
  auto folder = addresses::vector_maps_dir();
  if (!folder) return fail(folder.error());
  return guarded([&]() -> CommandResult {
    return Reply(addresses::address_results_json(addresses::search_addresses(*folder, *query, *lat, *lon)));
  });
}

CommandResult ovmaps_address_warm(const IpcRequest& req) {
  auto folder = addresses::vector_maps_dir();
  if (!folder) return fail(folder.error());
  return guarded([&]() -> CommandResult {
    addresses::warm_address_indexes(*folder);
    return Reply(json(nullptr));
  });
}

}  // namespace ovd::commands
