#include "objects/session_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "common/commands.hpp"
#include "objects/commands.hpp"
#include "test_support.hpp"

namespace {

using ovd::objects::save_state_atomic;
using ovd::objects::session_temp_path;
using ovd::test::TempDir;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SaveStateAtomic, TempPathReplacesTheExtension) {
  struct Case {
    const char* path;
    const char* tmp;
  } cases[] = {
      {"/w/session.json", "/w/session.json.tmp"},
      {"/w/session", "/w/session.json.tmp"},
      {"/w/a.b.txt", "/w/a.b.json.tmp"},
      {"session.json", "session.json.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_temp_path(c.path), c.tmp) << c.path;
}

TEST(SaveStateAtomic, WritesAndReplacesAndCreatesParents) {
  TempDir dir;
  fs::path target = dir / "Orvanta/deep/session.json";
  ASSERT_TRUE(save_state_atomic(target.string(), "{\"v\":1}"));
  EXPECT_EQ(slurp(target), "{\"v\":1}");
  ASSERT_TRUE(save_state_atomic(target.string(), "{}"));
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_FALSE(fs::exists(session_temp_path(target.string())));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(SaveStateAtomic, RelativePathWritesInTheCurrentFolder) {
  TempDir dir;
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto r = save_state_atomic("session.json", "rel");
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(dir / "session.json"), "rel");
}

TEST(SaveStateAtomic, ErrorTexts) {
  TempDir dir;
  ovd::test::write_file(dir / "plain", "x");
  // A folder where the temporary file should go.
  fs::create_directories(dir / "w1/session.json.tmp");
  // A folder where the session file should go: the rename fails.
  fs::create_directories(dir / "w2/session.json/inner");

  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"", "Неверный путь"},
      {"/", "Неверный путь"},
      {(dir / "plain/sub/session.json").string(), "Не удалось создать папку сессии: Not a directory"},
      {(dir / "w1/session.json").string(), "Не удалось записать временный файл: Is a directory"},
      {(dir / "w2/session.json").string(), "Не удалось сохранить файл сессии: Is a directory"},
  };
  for (const auto& c : cases) {
    auto r = save_state_atomic(c.path, "data");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.text) << c.path;
  }
  // The failed rename leaves the temporary file with the new data in place.
  EXPECT_EQ(slurp(dir / "w2/session.json.tmp"), "data");
  EXPECT_TRUE(fs::is_directory(dir / "w2/session.json/inner"));
}

TEST(SaveStateAtomic, CommandReadsItsArguments) {
  TempDir dir;
  fs::path target = dir / "session.json";
  ovd::IpcRequest req;
  req.command = "save_state_atomic";
  req.payload.value = {{"path", target.string()}, {"data", "{\"version\":1}"}};
  auto r = ovd::objects::save_state_atomic(req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::get<ovd::json>(*r).is_null());
  EXPECT_EQ(slurp(target), "{\"version\":1}");

  req.payload.value = {{"path", target.string()}, {"data", 5}};
  r = ovd::objects::save_state_atomic(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("invalid args `data` for command `save_state_atomic`: ", 0), 0u) << r.error();

  req.payload.value = {{"data", "x"}};
  r = ovd::objects::save_state_atomic(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("invalid args `path` for command `save_state_atomic`: ", 0), 0u) << r.error();
  EXPECT_EQ(slurp(target), "{\"version\":1}");
}

TEST(SaveStateAtomic, TextInPartsReachesTheFileOnlyWhole) {
  TempDir dir;
  fs::path target = dir / "session.json";
  std::string path = target.string();
  ovd::IpcRequest req;
  auto call = [&](const char* save, const char* part, const char* data) {
    req.payload.value = {{"path", path}, {"data", data}, {"part", part}, {"save", save}};
    return ovd::objects::save_state_atomic(req);
  };
  ASSERT_TRUE(save_state_atomic(path, "old"));
  struct Step {
    const char* save;
    const char* part;
    const char* data;
    const char* error;  // nullptr: accepted
    const char* file;   // session.json after the step
    bool temp;          // a text is begun and not ended: its temporary is there
  };
  const Step steps[] = {
      {"s1", "more", "x", ovd::objects::texts::kNoFirstPart, "old", false},
      {"s1", "last", "x", ovd::objects::texts::kNoFirstPart, "old", false},
      {"s1", "first", "{\"a\":", nullptr, "old", true},
      {"s1", "more", "[1,", nullptr, "old", true},
      {"s1", "last", "2]}", nullptr, "{\"a\":[1,2]}", false},
      // A text left without its end (the page went away) is replaced by the
      // next one, and a late part of it is refused.
      {"s2", "first", "lost", nullptr, "{\"a\":[1,2]}", true},
      {"s3", "first", "new ", nullptr, "{\"a\":[1,2]}", true},
      {"s2", "last", " torn", ovd::objects::texts::kNoFirstPart, "{\"a\":[1,2]}", true},
      {"s3", "last", "text", nullptr, "new text", false},
      {"s3", "last", "again", ovd::objects::texts::kNoFirstPart, "new text", false},
      {"s4", "middle", "x", nullptr, "new text", false},
  };
  for (const Step& s : steps) {
    auto r = call(s.save, s.part, s.data);
    std::string what = std::string(s.part) + " " + s.data;
    if (std::string(s.part) == "middle") {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), std::string(ovd::objects::texts::kBadPart) + "middle");
    } else if (s.error) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), s.error) << what;
    } else {
      ASSERT_TRUE(r) << what << ": " << r.error();
    }
    EXPECT_EQ(slurp(target), s.file) << what;
    EXPECT_EQ(fs::exists(session_temp_path(path)), s.temp) << what;
  }
}

// Content of version k: its number, a body whose length depends on k, and an
// end mark, so that a partial file is recognised.
std::string version_text(int k) {
  std::string body(1000 + (k % 7) * 9000, static_cast<char>('a' + k % 26));
  return "v" + std::to_string(k) + "|" + body + "|end" + std::to_string(k);
}

bool is_whole_version(const std::string& s) {
  auto bar = s.find('|');
  if (s.size() < 2 || s[0] != 'v' || bar == std::string::npos) return false;
  int k = std::stoi(s.substr(1, bar - 1));
  return s == version_text(k);
}

TEST(SaveStateAtomic, KillDuringSaveLeavesOldOrNewWhole) {
  TempDir dir;
  fs::path target = dir / "session.json";
  ASSERT_TRUE(save_state_atomic(target.string(), version_text(0)));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  int last_seen = 0;
  for (int round = 0; round < 25; ++round) {
    int start = (round + 1) * 100000;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int k = start;; ++k) {
        if (!save_state_atomic(target.string(), version_text(k))) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;
    std::string now = slurp(target);
    ASSERT_TRUE(is_whole_version(now)) << "round " << round << ": " << now.size() << " bytes";
    int k = std::stoi(now.substr(1, now.find('|') - 1));
    // Either the old file or one the killed writer finished.
    EXPECT_TRUE(k == last_seen || k >= start) << k;
    last_seen = k;
  }
  // The next save replaces whatever the killed writer left.
  ASSERT_TRUE(save_state_atomic(target.string(), version_text(7)));
  EXPECT_EQ(slurp(target), version_text(7));
}

}  // namespace
