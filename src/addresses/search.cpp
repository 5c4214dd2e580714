/*
 * Finds streets and houses that fit a typed address and ranks them by distance from a point.
 * search_addresses gathers the indexes of a folder's maps and hands them to search_indexes, which
 * parses the query, matches its tokens against each index, removes duplicates across maps, groups
 * the houses, sorts and caps. Houses come before streets in the result. Hits and memo keys point
 * into the indexes, so these must stay alive for the whole search. address_results_json turns the
 * finished list into the reply.
 */
#include "addresses/search.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <compare>
#include <unordered_map>
#include <unordered_set>

#include "addresses/query.hpp"

namespace ovd::addresses {

namespace {

bool begins_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool any_begins_with(const std::vector<std::string>& tokens, std::string_view t) {
  return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& x) { return begins_with(x, t); });
}

void append_fixed(std::string& out, double v, int decimals) {
  // A double in fixed form can take 309 digits before the point, so 400 bytes hold any value with
  // the 2 or 5 decimals used here.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

// A total order even for NaN; plain < would break the ordering rules that stable_sort depends on.
bool km_less(double a, double b) { return std::strong_order(a, b) < 0; }

// Whether the house key `hk` fits the key asked for: equal, or longer with a
// non-numeric character right after it ("12" fits "12а", never "120").
enum class HouseFit { kNone, kExact, kPrefix };
HouseFit fit_house(std::string_view hk, std::string_view want) {
  if (hk == want) return HouseFit::kExact;
  if (hk.size() <= want.size() || !begins_with(hk, want)) return HouseFit::kNone;
  const auto* p = reinterpret_cast<const uint8_t*>(hk.data());
  int32_t i = static_cast<int32_t>(want.size());
  UChar32 c;
  U8_NEXT(p, i, static_cast<int32_t>(hk.size()), c);
  // Broken bytes after the shared part count as non-numeric and give a prefix fit.
  if (c >= 0 && is_numeric(static_cast<char32_t>(c))) return HouseFit::kNone;
  return HouseFit::kPrefix;
}

// `exact` is kept so that loose fits can be dropped once the whole group is known.
struct HouseEntry {
  bool exact;
  AddressResult result;
};

}  // namespace

bool query_matches_words(const std::vector<std::string>& query, const std::vector<std::string>& names,
                         const std::vector<std::string>& places) {
  if (query.empty()) return false;
  bool name_hit = false;
  for (const std::string& t : query) {
    // Names are tried first, so a token that fits both lists counts as a name hit. A query of
    // settlement words alone matches nothing.
    if (any_begins_with(names, t)) {
      name_hit = true;
    } else if (!any_begins_with(places, t)) {
      return false;
    }
  }
  return name_hit;
}

std::vector<AddressResult> search_indexes(const std::vector<std::shared_ptr<const AddressIndex>>& indexes,
                                          std::string_view query, double lat, double lon) {
  AddressQuery q = parse_address_query(query);
  if (q.street_tokens.empty()) return {};
  const std::vector<std::string>& T = q.street_tokens;

  // Shared by all indexes, so an object present in two maps is listed once, from the earlier map.
  // The "s|" and "h|" prefixes keep streets and houses apart.
  KeySet seen;
  // Street hits stay references until the last 30 are known: a short query
  // can fit thousands of sections.
  struct StreetHit {
    double km;
    const Street* street;
  };
  std::vector<StreetHit> streets;
  std::string key;
  std::vector<std::vector<HouseEntry>> groups;
  // Holds positions rather than pointers, because `groups` moves its elements as it grows.
  std::unordered_map<std::string, std::size_t> group_of;
  const std::vector<std::string> no_tokens;
  // Houses of one street share its name: tokenise each text once a query.
  std::unordered_map<std::string_view, std::vector<std::string>> token_memo;
  // The memo keys are views, so `text` must be a string inside an index, not a temporary.
  // References to stored values survive later insertions, which lets the caller hold two results
  // at once.
  auto tokens_of = [&](const std::string& text) -> const std::vector<std::string>& {
    auto it = token_memo.find(text);
    if (it == token_memo.end()) it = token_memo.emplace(text, tokenize_query(text)).first;
    return it->second;
  };

  for (const auto& idx : indexes) {
    if (!idx) continue;
    for (std::size_t i = 0; i < idx->streets.size(); ++i) {
      const Street& s = idx->streets[i];
      // `streets`, `street_tokens` and `street_folded` are read with the same position `i`.
      const TokenPair& tp = idx->street_tokens[i];
      if (!query_matches_words(T, tp.first, tp.second)) continue;
      key = "s|";
      key += idx->street_folded[i];
      key += '|';
      // Two decimals merge nearby pieces of one street: latitudes 55.751 and 55.754 both give
      // "55.75".
      append_fixed(key, s.lat, 2);
      key += '|';
      append_fixed(key, s.lon, 2);
      if (!seen.insert(key)) continue;
      streets.push_back({distance_km(lat, lon, s.lat, s.lon), &s});
    }
    if (!q.house_key) continue;
    const std::string& H = *q.house_key;
    // The bucket just narrows the candidates; fit_house makes the decision.
    auto bucket = idx->houses_by_number.find(leading_digits(H));
    if (bucket == idx->houses_by_number.end()) continue;
    for (std::uint32_t hi : bucket->second) {
      const House& h = idx->houses[hi];
      HouseFit fit = fit_house(idx->house_keys[hi], H);
      if (fit == HouseFit::kNone) continue;
      // When `h.s` is empty, `h.p` becomes the label and the place list is empty, so every query
      // token has to fit the label.
      const std::string& label = h.s.empty() ? h.p : h.s;
      const auto& a = tokens_of(label);
      const auto& b = h.s.empty() ? no_tokens : tokens_of(h.p);
      if (!query_matches_words(T, a, b)) continue;
      std::string name = label + ", " + h.n;
      std::string folded_place = normalize_search_text(h.p);
      key = "h|";
      append_search_text(key, name);
      key += '|';
      key += folded_place;
      key += '|';
      // Five decimals, about a metre of latitude, keep separate houses with the same name and
      // number apart.
      append_fixed(key, h.lat, 5);
      key += '|';
      append_fixed(key, h.lon, 5);
      if (!seen.insert(key)) continue;
      std::string group_key = normalize_search_text(h.s) + "|" + folded_place;
      // groups.size() is the position the new group gets if the key is fresh; for a known key it
      // is ignored.
      auto [it, fresh] = group_of.try_emplace(std::move(group_key), groups.size());
      if (fresh) groups.emplace_back();
      groups[it->second].push_back({fit == HouseFit::kExact,
                                    {std::move(name), "дом", h.s.empty() ? std::string() : h.p, h.lat, h.lon,
                                     distance_km(lat, lon, h.lat, h.lon)}});
    }
  }

  std::stable_sort(streets.begin(), streets.end(),
                   [](const StreetHit& a, const StreetHit& b) { return km_less(a.km, b.km); });

  for (auto& g : groups) {
    bool any_exact = std::any_of(g.begin(), g.end(), [](const HouseEntry& e) { return e.exact; });
    // With "12" and "12а" in one group, a query for "12" keeps "12" alone. Without an exact fit
    // the loose ones stay, cut to the nearest few after the sort.
    if (any_exact) std::erase_if(g, [](const HouseEntry& e) { return !e.exact; });
    std::stable_sort(g.begin(), g.end(),
                     [](const HouseEntry& a, const HouseEntry& b) { return km_less(a.result.km, b.result.km); });
    if (!any_exact && g.size() > kMaxHousesPerLooseGroup) g.resize(kMaxHousesPerLooseGroup);
  }
  // front() is the nearest house of its group. No group is empty: each is created together with an
  // entry, and erasing leaves the exact ones.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return km_less(a.front().result.km, b.front().result.km); });

  std::vector<AddressResult> out;
  for (auto& g : groups)
    for (auto& e : g) {
      if (out.size() == kMaxResults) return out;
      out.push_back(std::move(e.result));
    }
  // Streets fill the places the houses left: 12 houses leave room for 18 of the 30.
  for (const StreetHit& hit : streets) {
    if (out.size() == kMaxResults) break;
    const Street& s = *hit.street;
    out.push_back({s.n, "улица", s.p, s.lat, s.lon, hit.km});
  }
  return out;
}

std::vector<AddressResult> search_addresses(const std::filesystem::path& folder, std::string_view query, double lat,
                                            double lon) {
  // Ends before any index is fetched when the query has no street words; search_indexes parses the
  // query again itself.
  if (parse_address_query(query).street_tokens.empty()) return {};
  std::vector<std::shared_ptr<const AddressIndex>> indexes;
  for (const SearchMap& m : list_search_maps(folder)) indexes.push_back(get_address_index(m.id, m.path));
  return search_indexes(indexes, query, lat, lon);
}

ordered_json address_results_json(const std::vector<AddressResult>& results) {
  ordered_json arr = ordered_json::array();
  for (const AddressResult& r : results) {
    ordered_json o;
    // ordered_json keeps insertion order, so the order of these lines is the order of members in
    // the reply.
    o["name"] = r.name;
    o["kind"] = r.kind;
    o["place"] = r.place;
    o["lat"] = r.lat;
    o["lon"] = r.lon;
    o["km"] = r.km;
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace ovd::addresses
