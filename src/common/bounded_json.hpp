// Reading JSON that comes from outside (servers, files the program stored
// from them): bounded in size and in nesting before a value is built. The
// library parses iteratively, but writing a value out, copying or comparing
// it recurses once per level, so a document nested 10^5 deep would overflow
// the stack far from where it was read.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ovd::bounded_json {

// Deeper than any document the program exchanges (style expressions nest a
// few dozen levels at most), shallow enough to write out on any thread.
inline constexpr std::size_t kMaxDepth = 256;

// True when the text nests arrays and objects deeper than `limit`. Brackets
// inside strings do not count; the text is not otherwise checked.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// The refusal of a text over the bounds, or "" when it is within them.
std::string check(std::string_view text, std::size_t max_bytes, std::size_t max_depth = kMaxDepth);

// Parses a text within the bounds; the error is a Russian sentence (the
// bound that was passed, or the parser's own description of the fault).
Result<json> parse(std::string_view text, std::size_t max_bytes, std::size_t max_depth = kMaxDepth);
Result<ordered_json> parse_ordered(std::string_view text, std::size_t max_bytes, std::size_t max_depth = kMaxDepth);

// A stored file that failed its bounds is moved out of the way, never
// deleted: renamed to "<name>.rejected-<UTC time>" in `folder` (its own by
// default), so the user or a support request can still look at it. Answers
// the new path, or the failure.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file, const std::filesystem::path& folder = {},
                                        const std::string& name = {});

// Reads a file the program stored from outside (a cached answer, an
// installed manifest). Only a regular file is read. One over the bounds is
// set aside as above (into `aside_folder` under `aside_name` when given)
// and its refusal answered, so that it fails once and not at every start.
Result<std::string> read_stored(const std::filesystem::path& path, std::size_t max_bytes,
                                const std::filesystem::path& aside_folder = {}, const std::string& aside_name = {});

}  // namespace ovd::bounded_json
