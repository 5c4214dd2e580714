// JSON helpers of the index cache files: record readers over parsed values
// and the compact writers.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ovd::addresses {

inline constexpr std::size_t kMaxCacheNesting = 128;

// Record readers over a parsed cache (object with named members or array in
// member order, as jsonread::member).
namespace cachejson {
Result<std::uint64_t> u64(const json& v);
Result<std::uint32_t> u32(const json& v);
Result<double> number(const json& v);
Result<std::string> text(const json& v);
// A record given as an array must hold exactly its `count` members.
Result<void> check_record(const json& rec, std::size_t count);
// Member `name` (position `index` in the array form) read as one type.
Result<std::uint64_t> field_u64(const json& rec, const char* name, std::size_t index);
Result<std::uint32_t> field_u32(const json& rec, const char* name, std::size_t index);
bool field_number(const json& rec, const char* name, std::size_t index, double& out);
bool field_text(const json& rec, const char* name, std::size_t index, std::string& out);
}  // namespace cachejson

// Compact JSON writing for the cache files and replies.
void append_json_string(std::string& out, std::string_view s);
// Shortest text that reads back to the same double; null when not finite.
void append_json_number(std::string& out, double v);

// The same written at `p` (room for the most bytes they can take, below),
// answering the end of what was written: for writers that reserve a whole
// record at once.
inline constexpr std::size_t kMaxJsonNumber = 32;
constexpr std::size_t max_json_string(std::size_t bytes) { return 6 * bytes + 2; }
char* put_json_string(char* p, std::string_view s);
char* put_json_number(char* p, double v);

}  // namespace ovd::addresses
