// File helpers: the one atomic writer, whole-file reads, folder sync.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ovd::files {

namespace fs = std::filesystem;

// Write `data` to a temporary file beside `target` (created 0666 before the
// umask), fsync it, rename it over the target and fsync the folder. Returns a
// description of the failure. Temporaries a crash left in the folder go first.
Result<void> write_atomic(const fs::path& target, std::string_view data);

// The same for a file the user names (a save or export over an older copy):
// the file a symbolic link names is the one replaced, an existing file keeps
// its permission bits (and its owner and group where the system lets this
// process set them), a new one gets `new_mode` under the umask. With
// `create_new` the call fails with the system's "File exists" when the
// target exists, also when it appears meanwhile. Only a regular file is
// replaced. A folder that takes no new entries (a shared folder of someone
// else's, a read-only mount) fails with a text that says so: without a
// temporary the file could only be overwritten in place, which a crash or a
// full disk would leave torn, so it is never touched.
struct UserFileWrite {
  bool create_new = false;
  mode_t new_mode = 0644;
};
Result<void> write_user_file(const fs::path& target, std::string_view data, const UserFileWrite& how);
// A copy of the regular file `from` written as write_user_file writes (a
// new target gets `from`'s permission bits under the umask, `how.new_mode`
// is not used), read and written piece by piece.
Result<void> copy_user_file(const fs::path& from, const fs::path& to, const UserFileWrite& how);

// The name of a writer's temporary beside `target`: "<target>.tmp-<pid>-<n>",
// or hidden (".<name>.tmp-<pid>-<n>").
fs::path temporary_beside(const fs::path& target, std::uint64_t n, bool hidden);
// Removes the writers' temporaries in `dir` whose process has ended (a crash
// or a power cut between create and rename) and that nothing has touched for
// ten minutes; those of a live process, and other files, stay. Checks each
// folder once per run.
void remove_stale_temporaries(const fs::path& dir);

Result<std::string> read_text(const fs::path& path);
Result<Bytes> read_bytes(const fs::path& path);
// Writes all of `data` to an open descriptor (retrying short writes and
// EINTR), leaving it open. The error is the system's text.
Result<void> write_all(int fd, std::string_view data);
// Writes all of `data` to an open descriptor (retrying short writes and
// EINTR), fsyncs it when asked, and closes it in every case. The error is
// the system's text.
Result<void> write_fully(int fd, std::string_view data, bool sync);

// fsync a folder (after a rename inside it).
void sync_dir(const fs::path& dir);

}  // namespace ovd::files
