// Link checks of the external map viewer: only the Google and Yandex map hosts.
#pragma once
#include <string>

#include "common/result.hpp"

namespace ovd::map_viewer {

Result<void> check_url(const std::string& url);
// Trimmed, empty -> "Карта точки", at most 80 characters.
std::string normalise_title(const std::string& title);

}  // namespace ovd::map_viewer
