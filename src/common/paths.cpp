#include "common/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "ovd_config.hpp"

namespace ovd::paths {

namespace {
std::mutex g_mutex;
std::optional<fs::path> g_vector_maps;
std::optional<fs::path> g_models;

std::optional<fs::path> abs_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}
}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = abs_env("HOME")) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  auto home = home_dir();
  fs::path conf;
  if (auto c = abs_env("XDG_CONFIG_HOME"))
    conf = *c;
  else if (home)
    conf = *home / ".config";
  else
    return std::nullopt;
  std::ifstream in(conf / "user-dirs.dirs");
  std::string line;
  while (in && std::getline(in, line)) {
    auto b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    if (line.compare(b, 18, "XDG_DOCUMENTS_DIR=") != 0) continue;
    std::string v = line.substr(b + 18);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) {
        out += v[++i];
        continue;
      }
      out += v[i];
    }
    if (out.rfind("$HOME", 0) == 0) {
      if (!home) return std::nullopt;
      out = home->string() + out.substr(5);
    }
    if (out.empty() || out[0] != '/') return std::nullopt;
    return fs::path(out);
  }
  // No documents entry (a minimal desktop without user-dirs.dirs): the home
  // folder, as the desktop's own xdg-user-dir answers.
  return home;
}

std::optional<fs::path> app_data_dir() {
  if (auto d = abs_env("XDG_DATA_HOME")) return *d / config::kIdentifier;
  if (auto h = home_dir()) return *h / ".local" / "share" / config::kIdentifier;
  return std::nullopt;
}

void set_vector_maps_folder(const fs::path& p) {
  std::lock_guard l(g_mutex);
  if (!g_vector_maps) g_vector_maps = p;
}
void set_models_folder(const fs::path& p) {
  std::lock_guard l(g_mutex);
  if (!g_models) g_models = p;
}
std::optional<fs::path> vector_maps_folder() {
  std::lock_guard l(g_mutex);
  return g_vector_maps;
}
std::optional<fs::path> models_folder() {
  std::lock_guard l(g_mutex);
  return g_models;
}

}  // namespace ovd::paths
