// The style-pack check: fetch the server's manifest, and when it is newer
// and allowed for this program, download and verify every file into a
// staging folder, switch to it and remove the older packs.
#pragma once
#include <functional>
#include <string>

#include "common/result.hpp"
#include "style_pack/manifest.hpp"

namespace ovd::style_pack {

struct UpdateSettings {
  std::string base_url;  // the maker's server
  // The state to read and switch; the process-wide one when null.
  StateCell* cell = nullptr;
  // Receives every "ovmaps-stylepack" payload.
  std::function<void(const json&)> emit;
};

// The body of ovmaps_stylepack_check: the StylePackInfo reply or one error text.
Result<ordered_json> update_style_pack(const UpdateSettings& s);

}  // namespace ovd::style_pack
