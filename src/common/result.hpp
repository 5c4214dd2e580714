// Values or one error text: the shape every command body and most helpers return.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovd {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Result<void> helper: `return ok();`
inline Result<void> ok() { return {}; }

}  // namespace ovd
