// Text rules shared by the address index and the address search: both sides
// fold names, queries and house numbers the same way so they compare equal.
// Pure functions over UTF-8, safe from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovd::addresses {

// A street-type or settlement-type word ("улица", "пер", "пгт", ...), compared
// with a token that has already been folded.
bool is_street_type_word(std::string_view token);

// Trim, full Unicode lower case, "ё" -> "е". Idempotent.
std::string normalize_search_text(std::string_view text);

// The same folding appended to `out` (for building keys without temporaries).
void append_search_text(std::string& out, std::string_view text);

// Words of a folded text: cut at Unicode white space, "," and ";".
std::vector<std::string_view> split_query_words(std::string_view text);

// Moves `token` into `types` (a street-type word) or `names`, dropping tokens
// shorter than two characters and duplicates; leaves `token` empty.
void classify_query_word(std::string& token, std::vector<std::string>& names, std::vector<std::string>& types);

// Search tokens of a street or settlement name: the name words, or the type
// words when the text holds nothing else.
std::vector<std::string> tokenize_query(std::string_view text);

// Comparable key of a house number: "12 корп. 3" and "12K3" both give "12к3".
std::string normalize_house_number(std::string_view text);

void append_house_number(std::string& out, std::string_view text);

struct AddressQuery {
  std::vector<std::string> street_tokens;
  std::optional<std::string> house_key;  // never the empty text
};

// Separates the house number of a typed address from its street words.
AddressQuery parse_address_query(std::string_view query);

// The Unicode White_Space property (a fixed list of 25 characters).
bool is_white_space(char32_t c);
// White space at both ends removed, as a slice of the input.
std::string_view trim_white_space(std::string_view s);

// Unicode character classes the rules above are built on.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);  // general categories Nd, Nl, No

}  // namespace ovd::addresses
