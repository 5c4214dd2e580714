// Synthetic region data for the address benchmarks: a square of zoom-14
// tiles with named roads, numbered houses, settlements and the bulk of other
// layers (buildings, land use) that the index passes over.
#pragma once
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../../tests/native/addresses/mvt_fixture.hpp"
#include "addresses/address_index.hpp"

namespace ovd::bench {

namespace mvt = ovd::test::mvt;

// The 30 base names are crossed with 5 street types and 14 ordinals, which gives 2100 names, built
// on the first call and kept for the life of the program. Ordinal 0 adds no prefix, so index 0 is
// "Ленина улица" and index 150 is "1-я Ленина улица". Seeded generators pick by index, so
// reordering or resizing these lists changes the generated data and queries.
inline const std::vector<std::string>& street_names() {
  static const std::vector<std::string> names = [] {
    const char* base[] = {"Ленина",    "Мира",         "Садовая",       "Центральная", "Советская",  "Молодёжная",
                          "Школьная",  "Лесная",       "Новая",         "Набережная",  "Полевая",    "Заречная",
                          "Садовый",   "Пушкина",      "Гагарина",      "Кирова",      "Луговая",    "Солнечная",
                          "Зелёная",   "Первомайская", "Комсомольская", "Октябрьская", "Строителей", "Рабочая",
                          "Береговая", "Речная",       "Парковая",      "Вокзальная",  "Почтовая",   "Северная"};
    const char* type[] = {"улица", "переулок", "проезд", "тупик", "шоссе"};
    std::vector<std::string> out;
    for (int ord = 0; ord < 14; ++ord)
      for (const char* b : base)
        for (const char* t : type) out.push_back((ord ? std::to_string(ord) + "-я " : std::string()) + b + " " + t);
    return out;
  }();
  return names;
}

// Ten roots and five endings give 50 plain names; from 50 on, a number is added so that the names
// stay distinct. For i = 57 the root is "Клён", the ending "овка" and the suffix "-1".
inline std::string settlement_name(std::uint32_t i) {
  const char* roots[] = {"Иван", "Петр", "Сосн", "Берёз", "Липов", "Дуб", "Ольх", "Клён", "Рябин", "Кедр"};
  const char* ends[] = {"овка", "ово", "ино", "ки", "ск"};
  return std::string(roots[i % 10]) + ends[(i / 10) % 5] + (i >= 50 ? "-" + std::to_string(i / 50) : "");
}

// One zoom-14 tile of the synthetic region.
inline mvt::Bytes region_tile(std::uint32_t tx, std::uint32_t ty) {
  // The seed depends on the tile's coordinates alone, so a tile can be made again without its
  // neighbours. The draws share one sequence: adding or moving a pick shifts the values of
  // everything drawn after it.
  std::mt19937 rng(tx * 7919u + ty * 104729u);
  // Gives 0 to n - 1; n must not be zero.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const auto& names = street_names();
  // Roads of a 3x3 block of tiles share names, as a street crosses tiles.
  std::mt19937 block(tx / 3 * 31337u + ty / 3 * 65537u);
  // The block generator is separate from the tile's own, and the division comes before the
  // multiplication. Tiles (3, 3) and (4, 5) both get the seed 31337 + 65537 and so the same four
  // names.
  std::vector<std::string> roads;
  for (int k = 0; k < 4; ++k) roads.push_back(names[block() % names.size()]);
  // An 8x8 block of tiles shares one settlement. Tile (20, 9) gives 2 * 13 + 1 * 7 = 33, which is
  // "Берёзки".
  std::string city = settlement_name((tx / 8 * 13 + ty / 8 * 7) % 400);

  mvt::Layer road_layer{"transportation_name", {}};
  for (const auto& r : roads) {
    std::vector<mvt::Pt> pts;
    std::int32_t x = static_cast<std::int32_t>(pick(4096)), y = static_cast<std::int32_t>(pick(4096));
    // The point count, 3 to 6, is drawn once in the loop's initializer; drawn in the condition it
    // would change on each step.
    for (std::uint32_t p = 0, n = 3 + pick(4); p < n; ++p) pts.push_back({x + 200 * static_cast<std::int32_t>(p), y});
    road_layer.features.push_back(mvt::feature(2, mvt::line(pts), {{"name", r}, {"class", "minor"}}));
  }
  mvt::Layer houses{"housenumber", {}};
  for (std::uint32_t h = 0, n = 6 + pick(10); h < n; ++h) {
    // The two suffixes are drawn independently, so a number may look like "12", "12к2", "12/3" or
    // "12к2/3".
    std::string number = std::to_string(1 + pick(120));
    if (pick(5) == 0) number += "к" + std::to_string(1 + pick(3));
    if (pick(9) == 0) number += "/" + std::to_string(1 + pick(4));
    // The street is one of this tile's own roads, so the tag matches a name in the road layer.
    // About half of the houses also carry the city.
    std::vector<std::pair<std::string, std::string>> tags = {{"housenumber", number},
                                                             {"street", roads[pick(roads.size())]}};
    if (pick(2)) tags.push_back({"city", city});
    houses.features.push_back(mvt::feature(
        1, mvt::point(static_cast<std::int32_t>(pick(4096)), static_cast<std::int32_t>(pick(4096))), tags));
  }
  mvt::Layer place{"place", {}};
  // The settlement's point is placed in one tile of its 8x8 block. A region with fewer than 25
  // tiles does not reach tile (4, 4) and has no place at all.
  if (tx % 8 == 4 && ty % 8 == 4)
    place.features.push_back(
        mvt::feature(1, mvt::point(2048, 2048), {{"class", pick(4) ? "village" : "town"}, {"name", city}}));
  // The bulk of a real zoom-14 tile: buildings, the road geometry, land
  // cover and water, about 6 KB once compressed.
  mvt::Layer buildings{"building", {}};
  // Corners start below 4000 and sides are at most 37, so a building ends at 4036 or less. The
  // first corner is repeated to close the ring.
  for (int b = 0; b < 80; ++b) {
    std::int32_t x = static_cast<std::int32_t>(pick(4000)), y = static_cast<std::int32_t>(pick(4000));
    std::int32_t w = 8 + static_cast<std::int32_t>(pick(30)), h = 8 + static_cast<std::int32_t>(pick(30));
    buildings.features.push_back(mvt::feature(3, mvt::line({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}}),
                                              {{"render_height", std::to_string(3 + pick(20))}}));
  }
  mvt::Layer transportation{"transportation", {}};
  for (int r = 0; r < 25; ++r) {
    std::vector<mvt::Pt> pts;
    std::int32_t x = static_cast<std::int32_t>(pick(4096)), y = static_cast<std::int32_t>(pick(4096));
    // A random walk with steps of -100 to 99 on each axis; it may leave the range the start was
    // drawn from.
    for (int p = 0; p < 8; ++p) {
      x += static_cast<std::int32_t>(pick(200)) - 100;
      y += static_cast<std::int32_t>(pick(200)) - 100;
      pts.push_back({x, y});
    }
    transportation.features.push_back(mvt::feature(2, mvt::line(pts), {{"class", pick(3) ? "minor" : "service"}}));
  }
  mvt::Layer landcover{"landcover", {}};
  for (int l = 0; l < 3; ++l) {
    std::vector<mvt::Pt> ring;
    for (int p = 0; p < 100; ++p)
      ring.push_back({static_cast<std::int32_t>(pick(4096)), static_cast<std::int32_t>(pick(4096))});
    landcover.features.push_back(mvt::feature(3, mvt::line(ring), {{"class", pick(2) ? "wood" : "grass"}}));
  }
  // Bulk layers stand both before and after the address layers, so a reader has to step over them
  // to find the names and houses.
  return mvt::encode_tile({transportation, road_layer, houses, place, buildings, landcover});
}

// Writes a region of `count` tiles (a near-square block) as an MBTiles file.
inline void write_region_map(const std::filesystem::path& path, std::uint32_t count) {
  std::vector<mvt::TileRow> rows;
  rows.reserve(count);
  // For 1000 tiles the side is 32 and the last row holds 8. A count of zero gives side 0, but then
  // the loop with the modulo does not run.
  const auto side = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (std::uint32_t i = 0; i < count; ++i)
    rows.push_back({14, 9800 + i % side, 5000 + i / side, region_tile(i % side, i / side)});
  mvt::write_mbtiles(path, rows);
}

}  // namespace ovd::bench
