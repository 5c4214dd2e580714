#include "addresses/query.hpp"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

using namespace ovd::addresses;
using Tokens = std::vector<std::string>;

TEST(NormalizeSearchText, FoldsCaseAndYoAndTrimsOnlyTheEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Ёлкин  ПРОЕЗД ", "елкин  проезд"},
      {"\u00A0Улица Ленина\u3000", "улица ленина"},
      {"ЁЖИК ёжик", "ежик ежик"},
      {"ΟΔΟΣ", "οδος"},  // final sigma
      {"İ", "i\u0307"},  // full mapping: one character becomes two
      {"MAIN Street", "main street"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_search_text(c.in), c.out) << c.in;
    EXPECT_EQ(normalize_search_text(c.out), c.out) << "idempotent: " << c.out;
  }
}

TEST(SplitQueryWords, CutsAtSpaceCommaSemicolonOnly) {
  struct Case {
    std::string in;
    std::vector<std::string_view> out;
  } cases[] = {
      {"ул.ленина,,  д.5;", {"ул.ленина", "д.5"}},
      {" , ,, ", {}},
      {"12/1 5-я\u00A0а\u3000б", {"12/1", "5-я", "а", "б"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_query_words(c.in), c.out) << c.in;
}

TEST(TokenizeQuery, NameWordsTypeWordsHyphensAndDuplicates) {
  struct Case {
    std::string in;
    Tokens out;
  } cases[] = {
      {"ул. Ленина", {"ленина"}},
      {"улица", {"улица"}},
      {"улица ул", {"улица", "ул"}},
      {"Ленина-Пушкина", {"ленина", "пушкина"}},
      {"12-а", {"12а"}},
      {"а-12", {"12"}},
      {"12-", {"12"}},
      {"12--а", {"12"}},
      {"пр-д Тихий", {"тихий"}},
      {"б-р", {}},  // "б" and "р" are both too short
      {"Ленина Ленина ул ул", {"ленина"}},
      {"Ёлкин проезд", {"елкин"}},
      {"д г с п ш", {}},
      {"1-я Тверская-Ямская", {"1я", "тверская", "ямская"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_query(c.in), c.out) << c.in;
}

TEST(ClassifyQueryWord, DropsShortAndDuplicateTokensAndEmptiesTheToken) {
  Tokens names, types;
  for (std::string t : {"ул", "ленина", "ул", "я", "ленина", "пгт"}) {
    classify_query_word(t, names, types);
    EXPECT_TRUE(t.empty());
  }
  EXPECT_EQ(names, Tokens{"ленина"});
  EXPECT_EQ(types, (Tokens{"ул", "пгт"}));
}

TEST(NormalizeHouseNumber, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"12K3", "12к3"},
      {"12к3", "12к3"},
      {"12 корпус 3", "12к3"},
      {"12 корп.3", "12к3"},
      {"12 корп. 3", "12к3"},
      {"12, стр. 1", "12с1"},
      {"10 стр. 2", "10с2"},
      {"10 строение 2", "10с2"},
      {"7 лит. А", "7а"},
      {"7 литера Б", "7б"},
      {"15/2", "15/2"},
      {"5-1", "5-1"},
      {"«3»", "3"},
      {"\"4\"", "4"},
      {"1k", "1к"},
      {"ak", "ak"},
      {"12 k3", "12k3"},  // the k follows a space, not a digit
      {"12\u00A0к\u30003", "12к3"},
      {" . .. ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_house_number(c.in), c.out) << c.in;
}

TEST(ParseAddressQuery, HouseNumberAndStreetTokens) {
  struct Case {
    std::string in;
    Tokens street;
    std::optional<std::string> house;
  } cases[] = {
      {"ул. Ленина, д. 5к2", {"ленина"}, "5к2"},
      {"Ленина 12 корпус 3", {"ленина"}, "12к3"},
      {"Ленина 7 лит. А", {"ленина"}, "7а"},
      {"Ленина 12 / 1", {"ленина", "12"}, "1"},
      {"Ленина 12 /1", {"ленина"}, "12/1"},
      {"5-я линия 7", {"5я"}, "7"},
      {"дом 5", {"дом"}, "5"},
      {"д5", {}, "5"},
      {"д.5 Ленина", {"ленина"}, "5"},
      {"дом5 Ленина", {"ленина"}, "5"},
      {"5 ленина 7", {"ленина"}, "7"},  // the earlier run "5" stays a street word (too short to search)
      {"15 ленина 7", {"15", "ленина"}, "7"},
      {"ленина 12 стр1", {"ленина"}, "12с1"},
      {"ленина 12 к", {"ленина"}, "12к"},
      {"ленина 12 литера", {"ленина"}, "12"},
      {"ленина 12 лита", {"ленина"}, "12а"},
      {"ленина 12 корпуса", {"ленина", "корпуса"}, "12"},
      {"ленина 12 .", {"ленина"}, "12"},
      // U+00A0 and U+3000 are white space like any other
      {"Ленина\u00A012\u3000к1", {"ленина"}, "12к1"},
      {"Ленина дома", {"ленина", "дома"}, std::nullopt},
      {"Ленина", {"ленина"}, std::nullopt},
      {"12", {}, "12"},
      {"", {}, std::nullopt},
      {" ;, ", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    AddressQuery q = parse_address_query(c.in);
    EXPECT_EQ(q.street_tokens, c.street) << c.in;
    EXPECT_EQ(q.house_key, c.house) << c.in;
  }
}

TEST(CharacterClasses, WhiteSpaceAndCaseFoldingAgreeWithIcu) {
  // The fixed white-space list and the ICU-free lower casing of ASCII and
  // basic Cyrillic must give what ICU gives, character by character.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(is_white_space(static_cast<char32_t>(c)), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)))
        << std::hex << c;
  }
  UErrorCode err = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &err);
  ASSERT_TRUE(U_SUCCESS(err));
  for (UChar32 c = 0x21; c < 0x500; ++c) {
    char in[8], out[16];
    int32_t n = 0;
    UBool bad = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(in), n, 8, c, bad);
    ASSERT_FALSE(bad);
    std::string word = "a" + std::string(in, n) + "b";  // inside a word, away from trimming
    err = U_ZERO_ERROR;
    int32_t len = ucasemap_utf8ToLower(map, out, sizeof out, word.data(), static_cast<int32_t>(word.size()), &err);
    std::string want(out, len);
    if (want.find("ё") != std::string::npos) want.replace(want.find("ё"), std::string("ё").size(), "е");
    ASSERT_EQ(normalize_search_text(word), want) << std::hex << c;
  }
  ucasemap_close(map);
}
