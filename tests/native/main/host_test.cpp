#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include "host/fs_ops.hpp"
#include "host/gate.hpp"
#include "host/ipc_limits.hpp"
#include "host/page_events.hpp"
#include "host/plugins.hpp"
#include "host/task_pool.hpp"
#include "test_support.hpp"

using namespace ovd;
using namespace ovd::host;

TEST(Gate, WindowPageOperation) {
  gate::Caller main{"main", true}, viewer{"map_viewer", true}, remote{"main", false};
  EXPECT_FALSE(gate::check(main, "plugin:fs|exists"));
  EXPECT_FALSE(gate::check(main, "plugin:window|set_fullscreen"));
  EXPECT_FALSE(gate::check(main, "plugin:event|listen"));
  for (const char* refused : {"plugin:window|create", "plugin:fs|truncate", "plugin:shell|execute", "plugin:window"}) {
    auto r = gate::check(main, refused);
    ASSERT_TRUE(r) << refused;
    EXPECT_NE(r->find(refused), std::string::npos);
  }
  EXPECT_TRUE(gate::check(viewer, "plugin:fs|exists"));
  EXPECT_TRUE(gate::check(remote, "plugin:fs|exists"));
}

TEST(Gate, Scopes) {
  struct Url {
    const char* url;
    bool ok;
  } urls[] = {
      {"https://any.host/any/path?q", true}, {"http://x", true},  {"mailto:a@b", true},          {"tel:+7000", true},
      {"file:///etc/passwd", false},         {"ftp://x/", false}, {"javascript:alert(1)", false}};
  for (const auto& u : urls) EXPECT_EQ(gate::url_in_scope(u.url), u.ok) << u.url;
  const char* docs = "/home/u/Documents";
  struct Path {
    const char* path;
    bool ok;
  } paths[] = {{"/home/u/Documents/Orvanta", true},
               {"/home/u/Documents/Orvanta/", true},
               {"/home/u/Documents/Orvanta/maps/vector", true},
               {"/home/u/Documents/Orvanta/maps", false},
               {"/home/u/Documents/Orvanta/session.json", false},
               {"/home/u/Documents/Orvanta/maps/vector/../../..", false},
               {"/tmp", false},
               {"Orvanta", false}};
  for (const auto& p : paths) EXPECT_EQ(gate::open_path_in_scope(p.path, docs), p.ok) << p.path;
}

TEST(FsOps, PathHelpersAndRefusals) {
  EXPECT_EQ(fs_ops::dirname("/a/b/c.gpx"), "/a/b");
  EXPECT_EQ(fs_ops::dirname("/a"), "/");
  EXPECT_EQ(fs_ops::dirname("a"), ".");
  EXPECT_EQ(fs_ops::basename("/a/b/c.gpx", ".gpx"), "c");
  EXPECT_EQ(fs_ops::basename("/a/b/", ""), "b");
  EXPECT_EQ(fs_ops::join({"/a/", "b", "c.txt"}), "/a/b/c.txt");
  EXPECT_EQ(fs_ops::join({"/a", "/b"}), "/a/b");
  for (const char* bad : {"relative", "file:///etc/passwd", "~/x", ""})
    EXPECT_FALSE(fs_ops::check_page_path(bad).empty()) << bad;
  EXPECT_TRUE(fs_ops::check_page_path("/tmp/x").empty());
}

TEST(FsOps, FileOperations) {
  ovd::test::TempDir dir;
  auto call = [](const std::string& op, json body) {
    IpcRequest r;
    r.command = "plugin:fs|" + op;
    r.payload.value = std::move(body);
    return fs_ops::run_fs(op, r);
  };
  std::string f = (dir / "a.txt").string();
  ASSERT_TRUE(call("write_text_file", {{"path", f}, {"data", "привет"}}));
  EXPECT_EQ(std::get<json>(*call("read_text_file", {{"path", f}})), "привет");
  EXPECT_FALSE(call("write_text_file", {{"path", f}, {"data", "x"}, {"options", {{"createNew", true}}}}));
  EXPECT_EQ(std::get<json>(*call("read_text_file", {{"path", f}})), "привет");
  EXPECT_EQ(std::get<json>(*call("exists", {{"path", f}})), true);
  EXPECT_EQ(std::get<json>(*call("stat", {{"path", f}}))["size"], 12);
  ASSERT_TRUE(call("mkdir", {{"path", (dir / "x/y").string()}, {"options", {{"recursive", true}}}}));
  ASSERT_TRUE(call("mkdir", {{"path", (dir / "x/y").string()}, {"options", {{"recursive", true}}}}));
  auto list = std::get<json>(*call("read_dir", {{"path", dir.path().string()}}));
  EXPECT_EQ(list.size(), 2u);
  ASSERT_TRUE(call("copy_file", {{"fromPath", f}, {"toPath", (dir / "b.txt").string()}}));
  ASSERT_TRUE(call("remove", {{"path", f}}));
  EXPECT_EQ(std::get<json>(*call("exists", {{"path", f}})), false);
  auto rel = call("exists", {{"path", "a.txt"}});
  ASSERT_FALSE(rel);
  EXPECT_NE(rel.error().find("абсолютным"), std::string::npos);
}

TEST(FsOps, ReadsOnlyRegularFiles) {
  ovd::test::TempDir dir;
  std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string plain = (dir / "plain.bin").string();
  ovd::test::write_file(plain, "abc");
  auto call = [](const std::string& op, json body) {
    IpcRequest r;
    r.payload.value = std::move(body);
    return fs_ops::run_fs(op, r);
  };
  struct Case {
    const char* op;
    json body;
    const char* error;  // nullptr: read
  } cases[] = {
      {"read_file", {{"path", "/dev/zero"}}, "это не обычный файл"},
      {"read_text_file", {{"path", "/dev/zero"}}, "это не обычный файл"},
      {"read_file", {{"path", fifo}}, "это не обычный файл"},  // no writer: must not wait for one
      {"read_text_file", {{"path", fifo}}, "это не обычный файл"},
      {"read_file", {{"path", dir.path().string()}}, "это не обычный файл"},
      {"copy_file", {{"fromPath", "/dev/zero"}, {"toPath", (dir / "copy").string()}}, "это не обычный файл"},
      {"read_file", {{"path", plain}}, nullptr},
      {"read_text_file", {{"path", plain}}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = call(c.op, c.body);
    if (!c.error) {
      EXPECT_TRUE(r) << c.op << " " << c.body.dump();
      continue;
    }
    ASSERT_FALSE(r) << c.op << " " << c.body.dump();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
}

namespace {

CommandResult fs_call(const std::string& op, json body) {
  IpcRequest r;
  r.command = "plugin:fs|" + op;
  r.payload.value = std::move(body);
  return fs_ops::run_fs(op, r);
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A GPX of `n` points whose every byte depends on `tag`, so that a mix of
// two versions is never mistaken for either.
std::string gpx_version(char tag, int n) {
  std::string s = "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><name>" + std::string(1, tag) + "</name><trkseg>";
  for (int i = 0; i < n; ++i)
    s += "<trkpt lat=\"55." + std::to_string(100000 + i) + "\" lon=\"37." + std::string(6, tag) + "\"/>";
  return s + "</trkseg></trk></gpx>";
}

}  // namespace

TEST(FsOps, WritersKilledAtAnyMomentLeaveOneWholeVersion) {
  namespace fs = std::filesystem;
  ovd::test::TempDir dir;
  const std::string a = gpx_version('a', 12000), b = gpx_version('b', 20000);  // ~0.6 and ~1 MB
  fs::create_directory(dir / "sources");
  const std::string source_a = (dir / "sources" / "a.gpx").string(), source_b = (dir / "sources" / "b.gpx").string();
  ovd::test::write_file(source_a, a);
  ovd::test::write_file(source_b, b);
  // The folder that takes no new entries: its own file may be written, a
  // temporary beside it may not. Root may create anything anywhere, so there
  // the writer runs as another user, the file that user's.
  const bool root = ::geteuid() == 0;
  const uid_t writer_uid = 65534;
  fs::create_directory(dir / "shut");
  ::chmod(dir.path().c_str(), 0755);
  enum class Outcome { whole, refused };
  struct Case {
    const char* name;
    int rounds;
    std::string target;
    std::function<CommandResult(int i)> write;  // version b, then a, b, ...
    Outcome outcome;
  } cases[] = {
      {"write_text_file", 24, (dir / "track.gpx").string(),
       [&](int i) {
         return fs_call("write_text_file", {{"path", (dir / "track.gpx").string()}, {"data", i % 2 ? a : b}});
       },
       Outcome::whole},
      {"copy_file", 16, (dir / "map.gpx").string(),
       [&](int i) {
         return fs_call("copy_file",
                        {{"fromPath", i % 2 ? source_a : source_b}, {"toPath", (dir / "map.gpx").string()}});
       },
       Outcome::whole},
      {"write_text_file, the folder takes no new entries", 16, (dir / "shut" / "track.gpx").string(),
       [&](int i) {
         return fs_call("write_text_file", {{"path", (dir / "shut" / "track.gpx").string()}, {"data", i % 2 ? a : b}});
       },
       Outcome::refused},
  };
  std::mt19937 rng(20261216);
  std::vector<pid_t> killed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written directly: this process's first save into the folder is the
    // last one below, which clears what the killed writers left.
    ovd::test::write_file(c.target, a);
    if (c.outcome == Outcome::refused) {
      if (root) {
        ASSERT_EQ(::chown(c.target.c_str(), writer_uid, writer_uid), 0);
      }
      ::chmod((dir / "shut").c_str(), 0555);
    }
    for (int round = 0; round < c.rounds; ++round) {
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Writes the two versions over each other until killed; the first
        // result tells whether the writes succeed ('w'), are refused with the
        // reason ('r'), or else ('x').
        ::close(ready[0]);
        if (c.outcome == Outcome::refused && root && (::setgid(writer_uid) != 0 || ::setuid(writer_uid) != 0)) _exit(4);
        for (int i = 0;; ++i) {
          auto r = c.write(i);
          char told = r ? 'w' : r.error().find("нельзя создать временный файл") != std::string::npos ? 'r' : 'x';
          if (told != (c.outcome == Outcome::whole ? 'w' : 'r')) _exit(2);
          if (i == 0 && ::write(ready[1], &told, 1) != 1) _exit(3);
        }
      }
      ::close(ready[1]);
      char told = 0;
      ASSERT_EQ(::read(ready[0], &told, 1), 1) << "the first write of round " << round;
      ::close(ready[0]);
      EXPECT_EQ(told, c.outcome == Outcome::whole ? 'w' : 'r');
      // Anywhere within the next writes: each takes a few milliseconds.
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended on its own: " << status;
      killed.push_back(child);
      std::string now = file_text(c.target);
      if (c.outcome == Outcome::whole)
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, neither version";
      else
        ASSERT_TRUE(now == a) << "round " << round << ": " << now.size() << " bytes, not the old version";
    }
    ::chmod((dir / "shut").c_str(), 0755);
  }
  EXPECT_EQ(killed.size(), 56u);

  // What the killed writers left goes with the next save into the folder once
  // nothing has touched it for a while; a fresh one of an ended process, and
  // files that only look alike, stay.
  const std::string ended = std::to_string(killed.front());
  ovd::test::write_file(dir / (".track.gpx.tmp-" + ended + "-7"), "left by a crash long ago");
  ovd::test::write_file(dir / (".map.gpx.tmp-" + ended + "-8"), "left by a crash just now");
  ovd::test::write_file(dir / ("notes.tmp-" + ended + "-9x"), "not a temporary of ours");
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string() != ".map.gpx.tmp-" + ended + "-8")
      ovd::test::age_file(e.path(), std::chrono::minutes(11));
  ASSERT_TRUE(fs_call("write_text_file", {{"path", (dir / "track.gpx").string()}, {"data", a}}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".map.gpx.tmp-" + ended + "-8", "map.gpx", "notes.tmp-" + ended + "-9x",
                                             "shut", "sources", "track.gpx"}));
}

TEST(FsOps, SavesKeepTheFileTheUserHad) {
  ovd::test::TempDir dir;
  namespace fs = std::filesystem;
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  mode_t saved_mask = umask(077);
  // An existing file keeps its mode; a new one gets 0644 under the umask.
  const fs::path kept = dir / "kept.gpx";
  ovd::test::write_file(kept, "old");
  ::chmod(kept.c_str(), 0664);
  ASSERT_TRUE(fs_call("write_text_file", {{"path", kept.string()}, {"data", "new"}}));
  EXPECT_EQ(file_text(kept), "new");
  EXPECT_EQ(mode_of(kept), 0664u);
  const fs::path fresh = dir / "fresh.gpx";
  ASSERT_TRUE(fs_call("write_text_file", {{"path", fresh.string()}, {"data", "x"}}));
  EXPECT_EQ(mode_of(fresh), 0600u);
  umask(saved_mask);

  // A symbolic link stays a link: the file it names is replaced.
  fs::create_directory(dir / "real");
  const fs::path real = dir / "real" / "track.gpx";
  ovd::test::write_file(real, "old");
  fs::create_symlink("real/track.gpx", dir / "link.gpx");
  ASSERT_TRUE(fs_call("write_text_file", {{"path", (dir / "link.gpx").string()}, {"data", "через ссылку"}}));
  EXPECT_TRUE(fs::is_symlink(dir / "link.gpx"));
  EXPECT_EQ(file_text(real), "через ссылку");

  // createNew never replaces; a folder in the file's place is refused.
  auto again = fs_call("write_text_file", {{"path", kept.string()}, {"data", "x"}, {"options", {{"createNew", true}}}});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("File exists"), std::string::npos) << again.error();
  EXPECT_EQ(file_text(kept), "new");
  ASSERT_TRUE(fs_call("write_text_file",
                      {{"path", (dir / "new.gpx").string()}, {"data", "n"}, {"options", {{"createNew", true}}}}));
  EXPECT_EQ(file_text(dir / "new.gpx"), "n");
  auto folder = fs_call("write_text_file", {{"path", (dir / "real").string()}, {"data", "x"}});
  ASSERT_FALSE(folder);
  EXPECT_TRUE(fs::is_directory(dir / "real"));

  // A folder that takes no new entries: refused with the reason, the file
  // untouched (root may write anywhere).
  fs::create_directory(dir / "shut");
  const fs::path inside = dir / "shut" / "t.gpx";
  ovd::test::write_file(inside, "old");
  ::chmod((dir / "shut").c_str(), 0555);
  auto shut = fs_call("write_text_file", {{"path", inside.string()}, {"data", "new"}});
  ::chmod((dir / "shut").c_str(), 0755);
  if (::geteuid() != 0) {
    ASSERT_FALSE(shut);
    EXPECT_EQ(shut.error(), "failed to write file " + inside.string() + ": в папке " + (dir / "shut").string() +
                                " нельзя создать временный файл (Permission denied): без него запись поверх файла при "
                                "сбое испортила бы его, поэтому файл не изменён — сохраните в другую папку");
    EXPECT_EQ(file_text(inside), "old");
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"fresh.gpx", "kept.gpx", "link.gpx", "new.gpx", "real", "shut"}));
}

TEST(IpcLimits, JsonNestingAndEventQueueBounds) {
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  struct Case {
    std::string text;
    bool too_deep;
  } cases[] = {
      {std::string(256, '[') + std::string(256, ']'), false},
      {std::string(257, '[') + std::string(257, ']'), true},
      {std::string(100000, '{'), true},
      {"{\"a\":\"" + std::string(1000, '[') + "\"}", false},  // brackets inside a string
      {"[\"\\\"" + std::string(300, '{') + "\"]", false},     // after an escaped quote, still a string
      {"[" + std::string(300, '"') + "]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_nests_deeper_than(bytes(c.text), kMaxJsonDepth), c.too_deep) << c.text.substr(0, 40);

  // 500 events of 1 MiB: the queue keeps the newest that fit in its bytes.
  EventQueue q;
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 500; ++i) q.push("e" + std::to_string(i), mib);
  EXPECT_LE(q.bytes(), EventQueue::kMaxBytes);
  EXPECT_EQ(q.size(), EventQueue::kMaxBytes / (mib.size() + 4));
  EXPECT_EQ(q.oldest().first, "e" + std::to_string(500 - q.size()));
  q.push("huge", std::string(EventQueue::kMaxBytes + 1, 'y'));  // dropped, the others stay
  EXPECT_EQ(q.size(), EventQueue::kMaxBytes / (mib.size() + 4));
  for (int i = 0; i < 30000; ++i) q.push("n", "1");
  EXPECT_EQ(q.size(), EventQueue::kMaxEvents);
  auto taken = q.take();
  EXPECT_EQ(taken.size(), EventQueue::kMaxEvents);
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(IpcLimits, EventsDroppedAreCountedByName) {
  EventQueue q;
  const std::string mib(1 << 20, 'x');
  std::size_t refused = 0;
  for (int i = 0; i < 500; ++i) refused += q.push(i % 2 ? "odd" : "even", mib) ? 0 : 1;
  EXPECT_EQ(refused, 0u);  // each one was queued, older ones made room
  EXPECT_FALSE(q.push("huge", std::string(EventQueue::kMaxBytes + 1, 'y')));
  std::size_t kept = q.size();
  auto lost = q.take_lost();
  std::size_t dropped = 0;
  for (const auto& [name, n] : lost) dropped += n;
  EXPECT_EQ(kept + dropped, 501u);
  EXPECT_EQ(lost["huge"], 1u);
  EXPECT_EQ(lost["odd"] + lost["even"], 500u - kept);
  EXPECT_TRUE(q.take_lost().empty());  // told once
  EXPECT_EQ(q.take().size(), kept);

  // Nothing dropped, nothing told; the delivery script names what was.
  EventQueue small;
  small.push("a", "1");
  EXPECT_TRUE(small.take_lost().empty());
  std::deque<EventQueue::Event> batch{{"a", "1"}, {"b\"c", "{\"n\":2}"}};
  EXPECT_EQ(page_events::delivery_script(batch, {}),
            "window.__ovdHostDeliver&&window.__ovdHostDeliver([[\"a\",1],[\"b\\\"c\",{\"n\":2}]]);");
  EXPECT_EQ(page_events::delivery_script({}, {{"a", 3}, {"big", 420}}),
            "window.__ovdHostDeliver&&window.__ovdHostDeliver([],{\"a\":3,\"big\":420});");
}

TEST(IpcLimits, BodyRefusedByDeclaredOrRunningLength) {
  const std::uint64_t cap = 512u * 1024 * 1024;
  struct Declared {
    const char* text;
    bool accepted;
  } declared[] = {
      {"0", true},
      {"536870912", true},
      {" 536870912 ", true},
      {"536870913", false},
      {"537919488", false},
      {"", false},
      {"-1", false},
      {"1e9", false},
      {"0x10", false},
      {"12 34", false},
      {"99999999999999999999999", false},
  };
  for (const auto& c : declared) EXPECT_EQ(BodyLimit(cap).declare_text(c.text), c.accepted) << c.text;
  EXPECT_TRUE(BodyLimit(cap).declare(cap));
  EXPECT_FALSE(BodyLimit(cap).declare(cap + 1));

  // Read in 64 KiB pieces: the piece that would pass the cap is refused
  // before it is kept.
  BodyLimit running(cap);
  std::uint64_t pieces = 0;
  while (running.take(65536)) ++pieces;
  EXPECT_EQ(pieces, cap / 65536);
  EXPECT_EQ(running.read(), cap);
  EXPECT_FALSE(running.take(1));
  BodyLimit odd(100);
  EXPECT_TRUE(odd.take(60));
  EXPECT_FALSE(odd.take(41));
  EXPECT_TRUE(odd.take(40));
  EXPECT_EQ(odd.read(), 100u);
}

TEST(TaskPool, RunsEveryJob) {
  std::atomic<int> n{0};
  {
    TaskPool pool("test", 4);
    for (int i = 0; i < 1000; ++i) pool.post([&] { ++n; });
  }
  EXPECT_EQ(n.load(), 1000);
}

TEST(Plugins, TableCarriesOnlyAllowedOperations) {
  struct Case {
    const char* plugin;
    const char* op;
    bool handled;
  } cases[] = {
      {"fs", "read_file", true},   {"fs", "stat", true},
      {"path", "join", true},      {"event", "listen", true},
      {"event", "emit_to", true},  {"event", "bogus", false},
      {"window", "title", true},   {"window", "set_fullscreen", true},
      {"window", "create", false}, {"dialog", "save", true},
      {"dialog", "ask", false},    {"opener", "open_path", true},
      {"process", "exit", true},   {"app", "identifier", true},
      {"menu", "new", false},      {"shell", "execute", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugins::handles(c.plugin, c.op), c.handled) << c.plugin << "|" << c.op;
    // Whatever the table runs, the gate lets through (fs and path: any listed op).
    if (c.handled && std::string(c.plugin) != "fs" && std::string(c.plugin) != "path")
      EXPECT_TRUE(gate::is_allowed_operation(c.plugin, c.op)) << c.plugin << "|" << c.op;
  }
}
