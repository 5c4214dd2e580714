// UTF-8 and Unicode text rules shared by the native side.
#pragma once
#include <string>
#include <string_view>

namespace ovd::text {

bool is_valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Leading and trailing Unicode White_Space removed.
std::string trim_unicode(std::string_view s);
bool is_unicode_space(char32_t c);
// ASCII-only case-insensitive comparison.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace ovd::text
