// The offline address search over the address indexes of the downloaded maps.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/address_index.hpp"
#include "common/result.hpp"

namespace ovd::addresses {

struct AddressResult {
  std::string name;   // street name, or "<street or settlement>, <house number>"
  std::string kind;   // "улица" or "дом"
  std::string place;  // settlement (empty for a house named by its settlement)
  double lat = 0, lon = 0;
  double km = 0;  // from the query point
  bool operator==(const AddressResult&) const = default;
};

inline constexpr std::size_t kMaxHousesPerLooseGroup = 8;
inline constexpr std::size_t kMaxResults = 30;

// Every query token begins some name or settlement token, and at least one
// begins a name token.
bool query_matches_words(const std::vector<std::string>& query, const std::vector<std::string>& names,
                         const std::vector<std::string>& places);

// The search over given indexes (in map order); null entries are skipped.
std::vector<AddressResult> search_indexes(const std::vector<std::shared_ptr<const AddressIndex>>& indexes,
                                          std::string_view query, double lat, double lon);

// The search over every searchable map of the folder.
std::vector<AddressResult> search_addresses(const std::filesystem::path& folder, std::string_view query, double lat,
                                            double lon);

// The reply: members in the order name, kind, place, lat, lon, km.
ordered_json address_results_json(const std::vector<AddressResult>& results);

}  // namespace ovd::addresses
