// The writer of the page's session file (session.json in the work folder).
#pragma once
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ovd::objects {

// Error texts the page shows after "Не удалось сохранить сессию в ...: ".
namespace texts {
inline constexpr const char* kBadPath = "Неверный путь";
inline constexpr const char* kMakeFolder = "Не удалось создать папку сессии: ";
inline constexpr const char* kWriteTemp = "Не удалось записать временный файл: ";
inline constexpr const char* kRename = "Не удалось сохранить файл сессии: ";
inline constexpr const char* kBadPart = "Неверная часть текста сессии: ";
inline constexpr const char* kNoFirstPart = "Текст сессии пришёл не с начала";
inline constexpr const char* kPartsTooLarge = "Текст сессии слишком велик";
}  // namespace texts

// Replaces the file at `path` by `data` so that a reader (or a crash) only
// ever sees the old or the new content whole: the data goes to `path` with its
// extension replaced by "json.tmp", is flushed, renamed over `path`, and the
// folder is flushed after the rename. A missing parent folder is created.
// When the rename fails the temporary file is left in place beside the old
// file, which stays unchanged.
Result<void> save_state_atomic(const std::string& path, std::string_view data);

// A session file sent in parts, one call each (a call of tens of megabytes
// holds the engine's threads, and so the map's frames, for a second): part
// "first" starts the text `save` (a name the page gives each text) for
// `path` anew, "more" adds to it, and "last" adds its end, flushes it and
// renames it over `path`. The parts go straight into the temporary file, so
// that no text is held whole in memory; nothing reaches `path` before the
// last part, so parts that never end it (the page closed meanwhile) leave the
// file as it was, and a part of any other text than the one begun last is
// refused.
Result<void> save_state_part(const std::string& path, std::string_view save, std::string_view part,
                             std::string_view data);

// The temporary file save_state_atomic writes through.
std::string session_temp_path(const std::string& path);

}  // namespace ovd::objects
