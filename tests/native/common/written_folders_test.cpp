#include "common/written_folders.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ovd::test::TempDir;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A process id that has ended.
pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(WrittenFolders, TemporariesOfEndedWritersGoAtTheNextStartAndGoneFoldersLeaveTheList) {
  TempDir dir;
  fs::path record = dir / "data/written-folders";
  fs::path a = dir / "a", b = dir / "b", gone = dir / "gone";
  for (const auto& f : {a, b, gone}) fs::create_directories(f);
  // Noted once per run, however often written.
  for (const auto& f : {a, b, a, gone}) ovd::files::note_written_folder(record, f);
  EXPECT_EQ(slurp(record), a.string() + "\n" + b.string() + "\n" + gone.string() + "\n");
  fs::remove(gone);

  pid_t dead = ended_pid();
  fs::path crashed = ovd::files::temporary_beside(a / "Поход.gpx", 7, true);
  fs::path crashed_b = ovd::files::temporary_beside(b / "x.plt", 1, true);
  fs::path live = ovd::files::temporary_beside(a / "y.gpx", 2, true);
  std::string dead_name = crashed.filename().string();
  dead_name.replace(dead_name.find(std::to_string(::getpid())), std::to_string(::getpid()).size(),
                    std::to_string(dead));
  crashed = a / dead_name;
  std::string dead_b = crashed_b.filename().string();
  dead_b.replace(dead_b.find(std::to_string(::getpid())), std::to_string(::getpid()).size(), std::to_string(dead));
  crashed_b = b / dead_b;
  for (const auto& f : {crashed, crashed_b, live, a / "Поход.gpx", a / ".hidden.tmp-notes"}) touch(f);
  // A temporary goes only once nothing has touched it for a while.
  for (const auto& f : {crashed, crashed_b}) ovd::test::age_file(f, std::chrono::minutes(11));

  ovd::files::clean_written_folders(record);
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(crashed_b));
  EXPECT_TRUE(fs::exists(live)) << "a temporary of a running writer stays";
  EXPECT_TRUE(fs::exists(a / "Поход.gpx"));
  EXPECT_TRUE(fs::exists(a / ".hidden.tmp-notes")) << "not a writer's name";
  EXPECT_EQ(slurp(record), a.string() + "\n" + b.string() + "\n");
}

}  // namespace
