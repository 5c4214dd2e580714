// The file-system and path operations of the page's plug-in API: plain C++
// over the request, so they run on the command pool and in tests alike.
// Every path must be absolute; nothing is ever read as a URI.
#pragma once
#include <string>

#include "common/ipc.hpp"

namespace ovd::host::fs_ops {

// op: exists, read_text_file, read_file, write_text_file, write_file,
// copy_file, mkdir, read_dir, stat, remove. nullopt-like: an error naming an
// unsupported operation for anything else.
CommandResult run_fs(const std::string& op, const IpcRequest& req);

// op: join, dirname, basename, resolve_directory.
CommandResult run_path(const std::string& op, const IpcRequest& req);

// Absolute, not a URI, no NUL. Returns the error text or an empty string.
std::string check_page_path(const std::string& path);

std::string dirname(const std::string& path);
std::string basename(const std::string& path, const std::string& ext);
std::string join(const std::vector<std::string>& parts);

}  // namespace ovd::host::fs_ops
