#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_support.hpp"

using namespace ovd;
namespace fs = std::filesystem;

namespace {
// A pid that has ended: a child that exits at once, reaped.
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}
}  // namespace

TEST(AtomicWriter, LeftoverTemporariesOfEndedWritersGoOnTheNextWriteOnceUntouchedForAWhile) {
  test::TempDir dir;
  const std::string dead = std::to_string(ended_pid());
  const std::string live = std::to_string(getppid());  // the test runner's parent is alive
  const std::string mine = std::to_string(getpid());
  struct Case {
    std::string name;
    bool removed;
    bool fresh = false;  // else untouched for eleven minutes
  } cases[] = {
      {".session.json.tmp-" + dead + "-123456", true},  // the writer's own hidden temporary
      {"town.addr.json.tmp-" + dead + "-7", true},      // a cache writer's temporary
      // Just written: its writer may be one this process cannot see (another
      // machine on a shared folder).
      {".track.gpx.tmp-" + dead + "-8", false, true},
      {".session.json.tmp-" + live + "-1", false},  // another program writing now
      {".session.json.tmp-" + mine + "-2", false},  // this program writing now
      {"notes.tmp-" + dead + "-x1", false},         // not a temporary's name
      {"town.mbtiles", false},
      {"a.tmp-" + dead + "-", false},
  };
  for (const auto& c : cases) {
    test::write_file(dir / c.name, "x");
    if (!c.fresh) test::age_file(dir / c.name, std::chrono::minutes(11));
  }
  fs::create_directory(dir / (".folder.tmp-" + dead + "-5"));  // only files are removed

  ASSERT_TRUE(files::write_atomic(dir / "state.json", "{}"));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / (".folder.tmp-" + dead + "-5")));
  EXPECT_EQ(*files::read_text(dir / "state.json"), "{}");
}

TEST(AtomicWriter, CreatesFilesWithTheUsualModeUnderTheUmask) {
  test::TempDir dir;
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    mode_t before = umask(mask);
    fs::path p = dir / ("m" + std::to_string(mask));
    auto w = files::write_atomic(p, "data");
    umask(before);
    ASSERT_TRUE(w) << w.error();
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << mask;
  }
}
