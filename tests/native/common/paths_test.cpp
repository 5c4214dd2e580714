#include "common/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const char* value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvGuard() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace

TEST(DocumentsDir, FromUserDirsOrTheHomeFolder) {
  fs::path home = fs::temp_directory_path() / ("ovd-paths-" + std::to_string(::getpid()));
  fs::create_directories(home / ".config");
  EnvGuard h("HOME", home.c_str());
  EnvGuard c("XDG_CONFIG_HOME", nullptr);
  struct Case {
    const char* dirs;  // nullptr: no user-dirs.dirs at all
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {nullptr, home},
      {"# only comments\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", home},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n", home / "Документы"},
      {"  XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", fs::path("/srv/docs")},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", std::nullopt},
  };
  for (const Case& k : cases) {
    fs::remove(home / ".config/user-dirs.dirs");
    if (k.dirs) std::ofstream(home / ".config/user-dirs.dirs") << k.dirs;
    EXPECT_EQ(ovd::paths::documents_dir(), k.want) << (k.dirs ? k.dirs : "(no file)");
  }
  fs::remove_all(home);
}
