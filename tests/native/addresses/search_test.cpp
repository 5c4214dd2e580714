#include "addresses/search.hpp"

#include <gtest/gtest.h>

using namespace ovd::addresses;

namespace {

using Index = std::shared_ptr<const AddressIndex>;

Index make_index(std::vector<Street> streets, std::vector<House> houses) {
  return make_address_index(std::move(streets), std::move(houses));
}

std::vector<std::string> names(const std::vector<AddressResult>& r) {
  std::vector<std::string> out;
  for (const auto& x : r) out.push_back(x.name + " [" + x.place + "]");
  return out;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(QueryMatchesWords, EveryTokenHitsAndOneHitsTheName) {
  using T = std::vector<std::string>;
  struct Case {
    T q, n, p;
    bool want;
  } cases[] = {
      {{"лен"}, {"ленина"}, {}, true},
      {{"ленина"}, {"ленина"}, {}, true},
      {{"ленинаа"}, {"ленина"}, {}, false},
      {{"ленина", "москва"}, {"ленина"}, {"москва"}, true},
      {{"ленина", "москва"}, {"ленина"}, {"тверь"}, false},
      {{"москва"}, {"ленина"}, {"москва"}, false},  // only settlement hits
      {{}, {"ленина"}, {}, false},
      {{"ина"}, {"ленина"}, {}, false},  // a prefix, not any substring
  };
  for (const auto& c : cases) EXPECT_EQ(query_matches_words(c.q, c.n, c.p), c.want);
}

TEST(SearchIndexes, StreetPrefixesNearestFirstAcrossSections) {
  auto idx = make_index({{"улица Ленина", "Москва", 55.80, 37.6},
                         {"Ленинградская улица", "Москва", 55.70, 37.6},
                         {"улица Ленина", "Москва", 55.75, 37.6},
                         {"Садовая", "Москва", 55.75, 37.6}},
                        {});
  auto r = search_indexes({idx}, "ул. Лен", 55.74, 37.6);
  EXPECT_EQ(names(r), (Names{"улица Ленина [Москва]", "Ленинградская улица [Москва]", "улица Ленина [Москва]"}));
  for (const auto& x : r) EXPECT_EQ(x.kind, "улица");
  EXPECT_NEAR(r[0].km, 1.112, 0.001);
  EXPECT_EQ(r[0].lat, 55.75);
  // a type word alone searches with itself; "улица" begins no street's name token here
  EXPECT_TRUE(search_indexes({idx}, "ул", 55.74, 37.6).empty());
}

TEST(SearchIndexes, HouseNumberRules) {
  auto idx = make_index({{"Ленина", "Москва", 55.75, 37.6}}, {
                                                                 {"12а", "Ленина", "Москва", 55.751, 37.6},
                                                                 {"12", "Ленина", "Москва", 55.752, 37.6},
                                                                 {"120", "Ленина", "Москва", 55.7501, 37.6},
                                                                 {"12к1", "Ленина", "Москва", 55.7502, 37.6},
                                                                 {"12ка", "Ленина", "Тверь", 55.80, 37.6},
                                                                 {"12 корп. 1", "Ленина", "Тверь", 55.79, 37.6},
                                                                 {"125", "Ленина", "Тверь", 55.78, 37.6},
                                                                 {"12/2", "Ленина", "Тверь", 55.81, 37.6},
                                                                 {"12", "Мира", "Москва", 55.75, 37.6},
                                                             });
  struct Case {
    std::string q;
    Names want;
  } cases[] = {
      // Moscow's street holds 12: only 12 there; Tver's holds none: its 12-prefixed houses, nearest first
      {"Ленина 12",
       {"Ленина, 12 [Москва]", "Ленина, 12 корп. 1 [Тверь]", "Ленина, 12ка [Тверь]", "Ленина, 12/2 [Тверь]",
        "Ленина [Москва]"}},
      {"Ленина 12к", {"Ленина, 12ка [Тверь]", "Ленина [Москва]"}},
      {"Ленина 12к1", {"Ленина, 12к1 [Москва]", "Ленина, 12 корп. 1 [Тверь]", "Ленина [Москва]"}},
      {"Ленина москва 12", {"Ленина, 12 [Москва]", "Ленина [Москва]"}},
      {"Ленина тверь 12", {"Ленина, 12 корп. 1 [Тверь]", "Ленина, 12ка [Тверь]", "Ленина, 12/2 [Тверь]"}},
      {"москва 12", {}},
      {"12", {}},
      {"", {}},
      {" ,;. ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(search_indexes({idx}, c.q, 55.75, 37.6)), c.want) << c.q;
}

TEST(SearchIndexes, HouseOfASettlementWithoutStreet) {
  auto idx = make_index({{"Ивановская", "", 55.0, 37.0}, {"Лесная", "Ивановка", 55.0, 37.0}},
                        {{"5", "", "Ивановка", 55.1, 37.1}, {"5", "Лесная", "Ивановка", 55.2, 37.1}});
  auto r = search_indexes({idx}, "Ивановка 5", 55.1, 37.1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "Ивановка, 5");
  EXPECT_EQ(r[0].place, "");
  EXPECT_EQ(r[0].kind, "дом");
  // a settlement word alone finds only streets whose own name begins with it
  EXPECT_EQ(names(search_indexes({idx}, "Ивановка", 55.1, 37.1)), (Names{}));
  EXPECT_EQ(names(search_indexes({idx}, "Иванов", 55.1, 37.1)), (Names{"Ивановская []"}));
}

TEST(SearchIndexes, DuplicatesAcrossMapsAreListedOnce) {
  auto a = make_index({{"Ленина", "Москва", 55.751, 37.601}}, {{"7", "Ленина", "Москва", 55.123451, 37.1}});
  auto b = make_index({{"ЛЕНИНА", "Тверь", 55.7549, 37.6049}, {"Ленина", "Москва", 55.76, 37.601}},
                      {{"7", "ленина", "москва", 55.123449, 37.1}, {"7", "Ленина", "Москва", 55.12346, 37.1}});
  auto r = search_indexes({a, nullptr, b}, "Ленина 7", 55.0, 37.0);
  EXPECT_EQ(names(r), (Names{"Ленина, 7 [Москва]", "Ленина, 7 [Москва]", "Ленина [Москва]", "Ленина [Москва]"}));
}

TEST(SearchIndexes, LimitsAndOrder) {
  std::vector<Street> streets;
  std::vector<House> houses;
  for (int i = 0; i < 40; ++i) streets.push_back({"Ленина", "Город" + std::to_string(i), 55.0 + i * 0.1, 37.0});
  for (int i = 0; i < 25; ++i) houses.push_back({"3", "Ленина", "Город" + std::to_string(i), 55.0 + i * 0.1, 37.0});
  auto r = search_indexes({make_index(streets, houses)}, "Ленина 3", 55.0, 37.0);
  ASSERT_EQ(r.size(), 30u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(r[i].kind, "дом");
  for (int i = 25; i < 30; ++i) EXPECT_EQ(r[i].kind, "улица");

  // A group without an exact house keeps its 8 nearest; groups sort by their nearest house.
  houses.clear();
  for (int i = 0; i < 12; ++i) houses.push_back({"3" + std::string(1, 'a' + i), "Мира", "", 56.0 - i * 0.01, 37.0});
  houses.push_back({"3", "Мира", "Тверь", 55.5, 37.0});
  auto r2 = search_indexes({make_index({}, houses)}, "Мира 3", 55.0, 37.0);
  ASSERT_EQ(r2.size(), 9u);
  EXPECT_EQ(r2[0].name, "Мира, 3");
  EXPECT_EQ(r2[1].name, "Мира, 3l");
  EXPECT_EQ(r2[8].name, "Мира, 3e");

  // Far from every map: still found, by distance.
  auto far = search_indexes({make_index({{"Ленина", "", 10.0, 10.0}, {"Ленина", "", 11.0, 10.0}}, {})}, "Ленина", -60.0,
                            100.0);
  ASSERT_EQ(far.size(), 2u);
  EXPECT_LT(far[0].km, far[1].km);
  EXPECT_EQ(far[0].lat, 10.0);
}

TEST(AddressResultsJson, MembersAndNonFiniteNumbers) {
  auto j = address_results_json({{"Ленина, 12", "дом", "Москва", 55.5, 37.5, std::nan("")}});
  EXPECT_EQ(j.dump(), R"([{"name":"Ленина, 12","kind":"дом","place":"Москва","lat":55.5,"lon":37.5,"km":null}])");
}
