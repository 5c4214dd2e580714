// The folders this program wrote user files into, so that the temporaries a
// crash left beside those files go at the next start.
#pragma once
#include <filesystem>
#include <optional>

namespace ovd::files {

namespace fs = std::filesystem;

// Adds `dir` to the list kept in the file `record` (one folder a line),
// once per run and folder.
void note_written_folder(const fs::path& record, const fs::path& dir);

// Removes the writers' temporaries of ended processes (remove_stale_temporaries)
// in every folder of `record`, and keeps in it only the folders still there,
// each once, the last kMaxWrittenFolders noted.
void clean_written_folders(const fs::path& record);

inline constexpr std::size_t kMaxWrittenFolders = 256;

// The program's own list: "written-folders" in its data folder.
std::optional<fs::path> written_folders_record();

}  // namespace ovd::files
