/*
 * Folds address text into forms that compare byte for byte, and splits a typed address into street
 * tokens and a house key. append_search_text does the base folding; tokenize_query and
 * append_house_number build on it. parse_address_query folds the whole query, cuts it into words,
 * takes the last run of words that reads as a house number, then sends that run to
 * normalize_house_number and the remaining words to tokenize_query. Folding must come before the
 * table lookups, because the tables hold lower-case spellings with "е" in place of "ё". The one
 * state kept between calls is a case map per thread.
 */
#include "addresses/query.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

namespace ovd::addresses {

namespace {

using namespace std::string_view_literals;

// Matched against whole tokens, so "пер" is a type word while "первая" stays a name.
constexpr std::array<std::string_view, 40> kStreetTypeWords = {
    "улица"sv,   "ул"sv,      "переулок"sv, "пер"sv,     "проспект"sv, "просп"sv,      "пр"sv,   "проезд"sv,
    "пр-д"sv,    "площадь"sv, "пл"sv,       "бульвар"sv, "б-р"sv,      "шоссе"sv,      "ш"sv,    "набережная"sv,
    "наб"sv,     "тупик"sv,   "туп"sv,      "линия"sv,   "аллея"sv,    "микрорайон"sv, "мкр"sv,  "квартал"sv,
    "кв-л"sv,    "тракт"sv,   "дом"sv,      "д"sv,       "город"sv,    "г"sv,          "село"sv, "с"sv,
    "деревня"sv, "дер"sv,     "поселок"sv,  "пос"sv,     "п"sv,        "рп"sv,         "пгт"sv,  "снт"sv,
};

// The first prefix that fits wins, so longer ones must come first: with "д" ahead of "дом", "дом5"
// would be cut to "ом5" and no longer start with a digit.
constexpr std::array<std::string_view, 3> kHousePrefixes = {"дом"sv, "д."sv, "д"sv};
constexpr std::array<std::string_view, 3> kLetterPrefixes = {"литера"sv, "лит."sv, "лит"sv};
// Order does not matter here: "корп.3" fails with "к" because "орп.3" is not all digits, and the
// loop goes on until "корп." leaves "3".
constexpr std::array<std::string_view, 10> kBuildingPrefixes = {
    "к."sv, "к"sv, "корп."sv, "корп"sv, "корпус"sv, "с."sv, "с"sv, "стр."sv, "стр"sv, "строение"sv,
};

// `to` must not be longer than `from`, or replace_all_in_place would overwrite bytes it has yet to
// read.
struct Replacement {
  std::string_view from;
  std::string_view to;
};
// Longer spellings first so "корпус" becomes "к" rather than "кус".
constexpr std::array<Replacement, 9> kHouseKeyReplacements = {{
    {"корпус"sv, "к"sv},
    {"корп."sv, "к"sv},
    {"корп"sv, "к"sv},
    {"строение"sv, "с"sv},
    {"стр."sv, "с"sv},
    {"стр"sv, "с"sv},
    {"литера"sv, ""sv},
    {"лит."sv, ""sv},
    {"лит"sv, ""sv},
}};

// Decodes the character at byte `i` and moves `i` past it. Invalid bytes come
// back as U+FFFD one byte at a time, so callers never loop forever.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // `i` must be below s.size(): U8_NEXT reads the first byte without checking the bound.
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  // U+FFFD is neither letter, number nor white space, so in tokenize_query a broken byte ends the
  // token.
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// True for empty text as well; joins_house_number relies on this to accept a bare "корп" whose
// number is the next word.
bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char b) { return b >= '0' && b <= '9'; });
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t len = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), err);
  // A value that is not a valid code point, such as a surrogate, is dropped.
  if (!err) out.append(buf, static_cast<std::size_t>(len));
}

// Counts the bytes that are not UTF-8 continuation bytes: "ул" is four bytes and gives 2.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s)
    if ((b & 0xC0) != 0x80) ++n;
  return n;
}

struct CaseMapClose {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Root-locale lower casing (full mapping, final sigma) straight on UTF-8.
// Text of ASCII and basic Cyrillic (U+0400 to U+045F) only, lower-cased
// without ICU: in that range the Unicode mapping is a fixed offset.
bool lower_simple(std::string_view s, std::string& out, std::size_t base) {
  // Each mapping below keeps the byte length, so input and output share the offset `i`. `s` must
  // not point into `out`, which may reallocate here. After a false return `out` holds a partial
  // result that the caller has to cut off.
  out.resize(base + s.size());
  char* o = out.data() + base;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      o[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      continue;
    }
    // A lead byte with nothing after it is left to ICU, as is any character outside the range.
    if (i + 1 >= s.size()) return false;
    auto c = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xD0 && c >= 0x80 && c <= 0xBF) {
      if (c <= 0x8F) {  // U+0400..U+040F -> U+0450..U+045F
        // The lead byte changes too: "Ё" is D0 81 and becomes D1 91.
        o[i] = static_cast<char>(0xD1);
        o[i + 1] = static_cast<char>(c + 0x10);
      } else if (c <= 0x9F) {  // U+0410..U+041F -> U+0430..U+043F
        o[i] = static_cast<char>(0xD0);
        o[i + 1] = static_cast<char>(c + 0x20);
      } else if (c <= 0xAF) {  // U+0420..U+042F -> U+0440..U+044F
        // "Р" (D0 A0) becomes "р" (D1 80): the lower-case letters cross into the next lead byte,
        // hence the subtraction.
        o[i] = static_cast<char>(0xD1);
        o[i + 1] = static_cast<char>(c - 0x20);
      } else {
        o[i] = static_cast<char>(b);
        o[i + 1] = static_cast<char>(c);
      }
    } else if (b == 0xD1 && c >= 0x80 && c <= 0x9F) {
      o[i] = static_cast<char>(b);
      o[i + 1] = static_cast<char>(c);
    } else {
      return false;
    }
    ++i;
  }
  return true;
}

void lower_append(std::string_view s, std::string& out) {
  const std::size_t base = out.size();
  if (lower_simple(s, out, base)) return;
  // Drops what lower_simple wrote before it gave up; ICU starts again from the whole input.
  out.resize(base);
  // Opened on the first text that needs it and kept until the thread ends. If opening fails the
  // pointer stays null and the text is appended unchanged.
  thread_local std::unique_ptr<UCaseMap, CaseMapClose> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapClose>(ucasemap_open("", 0, &err));
  }();
  if (map) {
    // A first guess, 23 bytes for an input of 10. If it is too small, ICU reports the length it
    // needs and the second attempt uses exactly that.
    out.resize(base + s.size() + s.size() / 2 + 8);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      int32_t len = ucasemap_utf8ToLower(map.get(), out.data() + base, static_cast<int32_t>(out.size() - base),
                                         s.data(), static_cast<int32_t>(s.size()), &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(base + static_cast<std::size_t>(len));
        continue;
      }
      // An exactly filled buffer gives just a warning about the missing terminator, which
      // U_FAILURE does not count as an error.
      if (U_FAILURE(err)) break;
      out.resize(base + static_cast<std::size_t>(len));
      return;
    }
  }
  out.resize(base);
  out.append(s);
}

// Replaces every non-overlapping `from` (left to right) in place; the
// replacement is never longer than the pattern, so writing never overtakes
// reading.
void replace_all_in_place(std::string& s, std::size_t base, std::string_view from, std::string_view to) {
  std::size_t hit = s.find(from, base);
  if (hit == std::string::npos) return;
  // `w` is where the next byte is written and `r` where it is read, with w <= r throughout. For
  // "12корп3" and "корп" to "к", the hit is at 2, then w = 4 and r = 10, the "3" moves to offset 4
  // and the text is cut to 5 bytes.
  std::size_t w = hit, r = hit;
  while (r < s.size()) {
    if (s.compare(r, from.size(), from) == 0) {
      // Overwrites as many bytes as it inserts, so the length, and with it the loop bound, stays
      // the same until the final resize.
      s.replace(w, to.size(), to);
      w += to.size();
      r += from.size();
    } else {
      s[w++] = s[r++];
    }
  }
  s.resize(w);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The first house prefix `w` begins with, removed; `w` itself when none fits.
std::string_view strip_first_house_prefix(std::string_view w) {
  for (auto p : kHousePrefixes)
    if (starts_with(w, p)) return w.substr(p.size());
  return w;
}

// True for "12", "д.12" and "дом12", but not for a bare "дом". In "ленина дом 12" the run
// therefore starts at "12", and "дом" goes to the street words, where it is set aside as a type
// word.
bool is_house_start(std::string_view w) {
  std::string_view rest = strip_first_house_prefix(w);
  return !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
}

bool joins_house_number(std::string_view word) {
  std::string_view w = word;
  // Abbreviations may end in a dot: "корп." is tested as "корп". A lone "." becomes empty and
  // joins through the digit test below.
  if (!w.empty() && w.back() == '.') w.remove_suffix(1);
  if (!w.empty()) {
    std::size_t i = 0;
    char32_t c = next_char(w, i);
    // Having decoded one character and reached the end means the word is a single letter: "а"
    // joins the number, "аб" does not.
    if (i == w.size() && is_alphabetic(c)) return true;
  }
  if (all_ascii_digits(w)) return true;
  if (w.size() > 1 && w[0] == '/' && all_ascii_digits(w.substr(1))) return true;
  for (auto p : kLetterPrefixes) {
    if (!starts_with(w, p)) continue;
    std::string_view rest = w.substr(p.size());
    // A bare "литера" keeps the run open for the letter in the next word, as in "12 литера а".
    if (rest.empty()) return true;
    std::size_t i = 0;
    char32_t c = next_char(rest, i);
    if (i == rest.size() && is_alphabetic(c)) return true;
  }
  for (auto p : kBuildingPrefixes)
    if (starts_with(w, p) && all_ascii_digits(w.substr(p.size()))) return true;
  return false;
}

// First word of a house number with its "дом" / "д." / "д" removed, only when
// a digit follows the prefix.
std::string_view strip_house_word_prefix(std::string_view w) {
  auto digit_after = [&](std::string_view p) {
    return starts_with(w, p) && w.size() > p.size() && w[p.size()] >= '0' && w[p.size()] <= '9';
  };
  // The prefix has to go here because normalize_house_number keeps "д": "д.5" would otherwise give
  // the key "д5" instead of "5".
  if (digit_after("дом"sv)) return w.substr("дом"sv.size());
  if (digit_after("д."sv)) return w.substr("д."sv.size());
  if (digit_after("д"sv)) return w.substr("д"sv.size());
  return w;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!is_white_space(next_char(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (e > b) {
    int32_t i = static_cast<int32_t>(e);
    UChar32 c;
    // U8_PREV steps back one whole character and never before `b`. Broken bytes give a negative
    // value, which ends the trim.
    U8_PREV(p, static_cast<int32_t>(b), i, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    e = static_cast<std::size_t>(i);
  }
  return s.substr(b, e - b);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  if (c >= 0x400 && c <= 0x45F) return true;  // basic Cyrillic: all letters
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Wider than is_ascii_digit: "²" and "½" count too and stay inside a token.
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  if (c >= 0x400 && c <= 0x45F) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_street_type_word(std::string_view token) {
  return std::find(kStreetTypeWords.begin(), kStreetTypeWords.end(), token) != kStreetTypeWords.end();
}

void append_search_text(std::string& out, std::string_view text) {
  const std::size_t base = out.size();
  // Lower casing must come before the swap below so that "Ё" is caught as well: D0 81 becomes D1
  // 91, then D0 B5.
  lower_append(trim_white_space(text), out);
  // "ё" (D1 91) and "е" (D0 B5) are both two bytes: swap in place.
  for (std::size_t i = base; i + 1 < out.size(); ++i) {
    // D1 is a lead byte and never occurs inside another character, so a plain byte scan cannot hit
    // the middle of one.
    if (static_cast<unsigned char>(out[i]) == 0xD1 && static_cast<unsigned char>(out[i + 1]) == 0x91) {
      out[i] = static_cast<char>(0xD0);
      out[i + 1] = static_cast<char>(0xB5);
      ++i;
    }
  }
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  append_search_text(out, text);
  return out;
}

// The words are slices of `text`, which must outlive them.
std::vector<std::string_view> split_query_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t c = next_char(text, i);
    if (c == U',' || c == U';' || is_white_space(c)) {
      // Separators in a row add no empty word: after the comma in "ленина, 12", the space finds at
      // == start.
      if (at > start) words.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

void classify_query_word(std::string& token, std::vector<std::string>& names, std::vector<std::string>& types) {
  // Counted in characters, not bytes, so a one-letter "я" is dropped although it takes two bytes.
  // The search keeps the order of first occurrence.
  if (char_count(token) >= 2) {
    auto& list = is_street_type_word(token) ? types : names;
    if (std::find(list.begin(), list.end(), token) == list.end()) list.push_back(token);
  }
  token.clear();
}

std::vector<std::string> tokenize_query(std::string_view text) {
  std::string s = normalize_search_text(text);
  std::string token;
  std::vector<std::string> names, types;
  std::size_t i = 0;
  // Not reset between tokens, which is why the hyphen test also requires a non-empty token.
  char32_t last = 0;  // last character appended to the current token
  while (i < s.size()) {
    char32_t c = next_char(s, i);
    if (is_alphabetic(c) || is_numeric(c)) {
      append_utf8(token, c);
      last = c;
      continue;
    }
    // A hyphen is skipped just between a digit and a letter: "1-я" gives "1я", while
    // "санкт-петербург" gives two tokens.
    if (c == U'-' && !token.empty() && is_ascii_digit(last) && i < s.size()) {
      std::size_t j = i;
      if (is_alphabetic(next_char(s, j))) continue;  // "12-а" reads as "12а"
    }
    classify_query_word(token, names, types);
  }
  // The last token has no separator after it to trigger this call.
  classify_query_word(token, names, types);
  return names.empty() ? types : names;
}

void append_house_number(std::string& s, std::string_view text) {
  const std::size_t base = s.size();
  append_search_text(s, text);
  // A Latin "k" right after a digit is the korpus letter typed on a Latin
  // keyboard: "k" and "к" must give one key. Both the ASCII byte and the
  // digit before it are single bytes, so the check is byte-wise.
  for (std::size_t i = base + 1; i < s.size(); ++i) {
    if (s[i] == 'k' && s[i - 1] >= '0' && s[i - 1] <= '9') {
      // "к" takes two bytes, so the index moves one further to pass it.
      s.replace(i, 1, "к");
      ++i;
    }
  }
  for (const auto& r : kHouseKeyReplacements) replace_all_in_place(s, base, r.from, r.to);
  // Compacts in place, copying kept characters down. "12 корп. 3" is "12 к 3" by now and leaves
  // here as "12к3"; hyphens and slashes stay part of the key.
  std::size_t w = base, i = base;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = next_char(s, i);
    if (is_white_space(c) || c == U'"' || c == U',' || c == U'.' || c == U'\u00AB' || c == U'\u00BB') continue;
    for (std::size_t k = at; k < i; ++k) s[w++] = s[k];
  }
  s.resize(w);
}

std::string normalize_house_number(std::string_view text) {
  std::string s;
  append_house_number(s, text);
  return s;
}

AddressQuery parse_address_query(std::string_view query) {
  std::string q = normalize_search_text(query);
  std::vector<std::string_view> words = split_query_words(q);
  const std::size_t n = words.size();

  bool have_run = false;
  std::size_t run_start = 0, run_end = 0;
  // Each run found replaces the one before, so the last wins: "9 мая 12" gives house "12" and
  // street "9 мая".
  for (std::size_t i = 0; i < n;) {
    if (!is_house_start(words[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && joins_house_number(words[j])) ++j;
    have_run = true;
    run_start = i;
    run_end = j;
    // Resumes after the run, so a number that joined it cannot start a run of its own.
    i = j;
  }

  AddressQuery out;
  std::string street;
  auto add_street_word = [&](std::string_view w) {
    if (!street.empty()) street += ' ';
    street.append(w);
  };
  if (have_run) {
    std::string house(strip_house_word_prefix(words[run_start]));
    // Joined without spaces: "12", "корп", "3" become "12корп3", which normalizes to "12к3".
    for (std::size_t k = run_start + 1; k < run_end; ++k) house.append(words[k]);
    std::string key = normalize_house_number(house);
    if (!key.empty()) out.house_key = std::move(key);
    // Words on both sides of the number count as street words, so "ленина 12 москва" searches for
    // "ленина москва".
    for (std::size_t k = 0; k < run_start; ++k) add_street_word(words[k]);
    for (std::size_t k = run_end; k < n; ++k) add_street_word(words[k]);
  } else {
    for (auto w : words) add_street_word(w);
  }
  out.street_tokens = tokenize_query(street);
  return out;
}

}  // namespace ovd::addresses
