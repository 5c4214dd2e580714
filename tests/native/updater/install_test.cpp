// Installation: every refusal before anything is written, the AppImage
// replacement, and the Debian road for real: dpkg installing into a private
// root through a stand-in pkexec that a private mount namespace puts over
// /usr/bin/pkexec.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "update_fixture.hpp"

// Package specs name only what a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "updater/deb.hpp"
#include "updater/texts.hpp"

namespace ovd::updater {
namespace {

using test::DebSpec;
using test::make_deb;
using test::minisign_sign;
using test::TempDir;
using test::TestEnv;
using test::UpdateServer;

// Installs updates end to end against a loopback server. offer publishes a package and runs
// check_app_update, which leaves a pending entry in the table of the TestEnv; the rid it returns
// goes to install_app_update, whose error text is compared in full. The tests then look for side
// effects: names left in the temporary folder, the bytes of the program file, the entries still in
// the table. The Debian cases also read what a replaced pkexec logged. TMPDIR and the OVD_STANDIN
// variables belong to the whole process, so tests that set them must not run side by side in one
// process.
const fs::path kSecret = test::test_keys() / "update.key";
// Has to equal the manual_page that TestEnv sets, because the expected errors are built by
// appending this address to a text.
const std::string kManual = "https://maps.orvanta.app/download.html#download";

// The system's temporary folder points into a folder of the test, so that
// whatever an installation leaves there is seen.
struct PrivateTmp {
  // Made before TMPDIR is changed and destroyed after the destructor body has put it back, so the
  // variable does not name a removed folder.
  TempDir dir;
  // Empty stands for "was not set"; a TMPDIR that was set but empty is therefore unset at the end.
  std::string old;
  PrivateTmp() {
    // Copied into a string at once, since the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* t = std::getenv("TMPDIR")) old = t;
    setenv("TMPDIR", dir.path().c_str(), 1);
  }
  ~PrivateTmp() {
    if (old.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old.c_str(), 1);
  }
  // Names of the direct entries only: a folder left behind counts as one name, whatever it holds.
  // An empty list means the installation removed all it had put here.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    return out;
  }
};

// Expects a successful result, as r is dereferenced without a check. An ordered reply goes through
// text into plain json, so callers get one type whichever alternative the command returned.
json reply_json(const CommandResult& r) {
  if (auto* o = std::get_if<ordered_json>(&*r)) return json::parse(o->dump());
  return std::get<json>(*r);
}

// Publishes `package` with `signature`, checks and answers the rid.
std::uint32_t offer(UpdateServer& server, TestEnv& t, const std::string& key, const std::string& version,
                    const std::string& package, const std::string& signature) {
  // Replaces both the manifest and the bytes under /pkg/<version>. A second offer of the same
  // version thus also changes what a rid from the first one would download.
  server.publish(version, key, package, signature);
  auto r = check_app_update(t.env);
  // ASSERT macros need a function that returns void, so a failed check ends the test with an
  // exception.
  if (!r) throw std::runtime_error(r.error());
  return reply_json(r).at("rid").get<std::uint32_t>();
}

// Builds the smallest start that passes for an AppImage: the ELF magic at offset 0 and the
// AppImage mark at offset 8, then the tail from offset 16 on. Different tails give programs that
// can be told apart.
std::string appimage_bytes(const std::string& tail) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x7fE" and
  // "\x00A" would each be read as one longer escape.
  static const char kHead[] =
      "\x7f"
      "ELF\x02\x01\x01\x00"
      "AI\x02";
  // The length is given because the head contains a zero byte, at which a plain C string would
  // end. sizeof counts 12 with the closing zero, so 11 bytes are kept, and the resize pads them to
  // 16.
  std::string s(kHead, sizeof kHead - 1);
  s.resize(16, '\0');
  return s + tail;
}

TEST(InstallAppUpdate, RefusedBeforeAnythingIsWritten) {
  UpdateServer server;
  // Made before PrivateTmp so that its key folder, which lives as long as the test, is not among
  // the names left() returns.
  test::OtherKey other;
  PrivateTmp tmp;
  const std::string good = make_deb({});
  std::string tampered = good;
  // Changes one bit near the end. Length and start stay as they were, so the file still looks like
  // a package and the signature has to catch it.
  tampered[tampered.size() - 30] ^= 0x20;
  // The leading newline in the search text keeps it from matching inside "untrusted comment: " on
  // the first line. The text is 18 characters long, so the insertion lands at the start of the
  // comment. The version after it stays readable, which leaves the signature over the comment as
  // the reason for the refusal.
  auto edit_comment = [](std::string sig) {
    sig.insert(sig.find("\ntrusted comment: ") + 18, "orvanta ");
    return sig;
  };
  // This package and the next are signed correctly with a comment that names 0.9.45, so the
  // signature passes and the refusal has to come from the control file inside.
  const std::string older = make_deb({.version = "0.9.40"});
  const std::string other_name = make_deb({.package = "orvanta-desktop-tools"});
  // Has the ar magic of a package but not the debian-binary member that must come first.
  const std::string not_deb = "!<arch>\nnot-a-debian-package";

  // Each want is the complete error. The version texts name the version found first and the
  // offered one second, as in "0.9.40 вместо 0.9.45".
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string want;
  } cases[] = {
      {"a tampered byte", tampered, minisign_sign(good, kSecret, "0.9.45"), texts::kSigMismatch},
      {"another key's signature", good, minisign_sign(good, other.secret(), "0.9.45"), texts::kSigOtherKey},
      {"an edited trusted comment", good, edit_comment(minisign_sign(good, kSecret, "0.9.45")), texts::kSigComment},
      {"a legacy signature", good, minisign_sign(good, kSecret, "0.9.45", true), texts::kSigLegacy},
      {"an older package signed as the offered one", older, minisign_sign(older, kSecret, "0.9.45"),
       std::string(texts::kDebVersionMismatch) + "0.9.40 вместо 0.9.45"},
      {"a package of another name", other_name, minisign_sign(other_name, kSecret, "0.9.45"),
       std::string(texts::kDebOtherPackage) + "orvanta-desktop-tools"},
      {"a signed file that is no Debian package", not_deb, minisign_sign(not_deb, kSecret, "orvanta-desktop 0.9.45"),
       texts::kNotDeb},
  };
  for (const auto& c : cases) {
    // A new environment per case gives an empty table and an empty progress list, so both checks
    // below speak of this case alone.
    TestEnv t(InstallKind::deb, server);
    t.env.deb_paths.pkexec = "/nonexistent/pkexec";  // never reached
    auto rid = offer(server, t, "linux-x86_64-deb-pkexec", "0.9.45", c.served, c.signature);
    auto r = install_app_update(rid, t.env);
    // Asserted, not expected, because r.error() may be read only from a failed result.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_TRUE(tmp.left().empty()) << c.name;
    EXPECT_FALSE(t.progress.empty()) << c.name << ": the download reports progress";
    // The id was used up by the attempt.
    EXPECT_EQ(install_app_update(rid, t.env).error(), missing_resource_text(rid)) << c.name;
  }
  // A package that is newer than the manifest says is refused as well.
  TestEnv t(InstallKind::deb, server);
  t.env.deb_paths.pkexec = "/nonexistent/pkexec";
  // The control file must match the manifest exactly: 0.9.46 is newer than the installed 0.9.44
  // and still refused, since 0.9.45 was offered.
  auto newer = make_deb({.version = "0.9.46"});
  auto rid = offer(server, t, "linux-x86_64-deb-pkexec", "0.9.45", newer,
                   minisign_sign(newer, kSecret, "orvanta-desktop 0.9.45"));
  EXPECT_EQ(install_app_update(rid, t.env).error(), std::string(texts::kDebVersionMismatch) + "0.9.46 вместо 0.9.45");
  EXPECT_TRUE(tmp.left().empty());
}

TEST(InstallAppUpdate, ManualKindAndUnknownIds) {
  UpdateServer server;
  TestEnv t(InstallKind::deb, server);
  auto pkg = make_deb({});
  auto rid =
      offer(server, t, "linux-x86_64-deb-pkexec", "0.9.45", pkg, minisign_sign(pkg, kSecret, "orvanta-desktop 0.9.45"));
  // The program turned out to be a manual install: the id goes, nothing is fetched.
  t.env.probe = [] { return InstallKind::manual; };
  EXPECT_EQ(install_app_update(rid, t.env).error(), std::string(texts::kManualOnly) + kManual);
  EXPECT_EQ(t.table.size(), 0u);
  // No request for the package shows that the refusal came before the download.
  EXPECT_EQ(server.hits("/pkg/0.9.45"), 0);
  t.env.probe = [] { return InstallKind::deb; };
  // The table is empty by now, so any number is an unknown id, also for a kind that can install.
  EXPECT_EQ(install_app_update(77, t.env).error(), missing_resource_text(77));
}

TEST(InstallAppUpdate, AppImageReplacedBesideItKeepingItsMode) {
  UpdateServer server;
  TempDir dir;
  const fs::path file = dir / "Orvanta-Desktop.AppImage";
  test::write_file(file, appimage_bytes("old program"));
  ::chmod(file.c_str(), 0751);
  const std::string next = appimage_bytes("new program");

  {
    // Two refused attempts in an environment of their own. They use the same folder as the success
    // below, so the final listing also covers what they might have left.
    TestEnv t(InstallKind::appimage, server);
    t.appimage = file.string();
    std::string bad = next;
    // Alters the last byte only; the ELF and AppImage marks stay valid and the signature must be
    // what fails.
    bad.back() ^= 1;
    auto rid = offer(server, t, "linux-x86_64-appimage", "0.9.45", bad,
                     minisign_sign(next, kSecret, "orvanta-desktop 0.9.45"));
    EXPECT_EQ(install_app_update(rid, t.env).error(), texts::kSigMismatch);
    EXPECT_EQ(test::read_all(file), appimage_bytes("old program"));
    // Here the signature is right and the content is wrong, so the refusal depends on the marks at
    // the start of the file.
    auto rid2 = offer(server, t, "linux-x86_64-appimage", "0.9.45", "plain bytes",
                      minisign_sign("plain bytes", kSecret, "orvanta-desktop 0.9.45"));
    EXPECT_EQ(install_app_update(rid2, t.env).error(), texts::kNotAppImage);
  }
  TestEnv t(InstallKind::appimage, server);
  t.appimage = file.string();
  auto rid =
      offer(server, t, "linux-x86_64-appimage", "0.9.45", next, minisign_sign(next, kSecret, "orvanta-desktop 0.9.45"));
  auto r = install_app_update(rid, t.env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_all(file), next);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0751 is not a mode a new file would get by default, so it shows that the mode was carried
  // over. The mask 07777 takes in the setuid, setgid and sticky bits too.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // One name means that neither a partly written file nor a backup stays beside the program.
  EXPECT_EQ(names, std::vector<std::string>{"Orvanta-Desktop.AppImage"});
}

TEST(InstallAppUpdate, OneInstallationAtATime) {
  UpdateServer server;
  TestEnv t(InstallKind::appimage, server);
  TempDir dir;
  t.appimage = (dir / "a.AppImage").string();
  test::write_file(t.appimage, appimage_bytes("old"));
  std::string next = appimage_bytes(std::string(3000, 'n'));
  auto sig = minisign_sign(next, kSecret, "orvanta-desktop 0.9.45");
  auto first = offer(server, t, "linux-x86_64-appimage", "0.9.45", next, sig);
  // Both ids sit in the same table and lead to the same package address, so the two attempts
  // differ in nothing but their timing.
  auto second = offer(server, t, "linux-x86_64-appimage", "0.9.45", next, sig);
  // The first download is held back until the second attempt has answered.
  std::promise<void> second_done;
  // A shared future, because the handler is stored in a std::function and copied with the Answer
  // for each request; a plain future cannot be copied.
  auto gate = second_done.get_future().share();
  test::Answer slow;
  slow.raw = [&, gate](test::Conn& c) {
    // The limit keeps the server thread from hanging if the second attempt never answers. TestEnv
    // also sets a stall timeout of 2 seconds, so the second attempt has to answer well within that
    // for the first to succeed.
    gate.wait_for(std::chrono::seconds(5));
    test::respond(c, 200, next);
  };
  // Set after both offers, since publish would put the plain answer back under this path.
  server.set("/pkg/0.9.45", slow);
  // launch::async is required: a deferred call would not start before get(), and the loop that
  // waits for the first request would never end.
  auto running = std::async(std::launch::async, [&] { return install_app_update(first, t.env); });
  while (server.hits("/pkg/0.9.45") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first installation has sent its request and is held there, so this call meets one that is
  // certainly still running.
  EXPECT_EQ(install_app_update(second, t.env).error(), texts::kBusy);
  second_done.set_value();
  auto r = running.get();
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(t.table.size(), 1u) << "the refused attempt keeps its id";
  // ... and the id still installs once the first installation has ended.
  server.set("/pkg/0.9.45", {200, next, {}, {}});
  auto again = install_app_update(second, t.env);
  EXPECT_TRUE(again) << again.error();
  EXPECT_EQ(t.table.size(), 0u);
}

// The manifest is not signed, so only the signature's trusted comment says
// which release a package is: on every road it must name the version offered.
TEST(InstallAppUpdate, TheSignatureVouchesForTheOfferedVersion) {
  UpdateServer server;
  TempDir dir;  // outside the temporary folder watched below
  PrivateTmp tmp;
  const fs::path file = dir / "Orvanta-Desktop.AppImage";
  const std::string installed = appimage_bytes("installed 0.9.44");
  const std::string appimage = appimage_bytes("a signed program");
  // The package really is 0.9.50, so its control file agrees with the offer and the trusted
  // comment is the one thing wrong in the Debian case.
  const std::string deb = make_deb({.version = "0.9.50"});
  struct Case {
    const char* name;
    InstallKind kind;
    std::string package;
    std::string comment;
    std::string want;  // empty: installed
  } cases[] = {
      {"an older release signed for what it is", InstallKind::appimage, appimage, "orvanta-desktop 0.9.10",
       std::string(texts::kSigOtherVersion) + "0.9.10 вместо 0.9.50"},
      {"a file name of an older release", InstallKind::appimage, appimage,
       "timestamp:1764583200\tfile:Orvanta-Desktop-0.9.10-x86_64.AppImage",
       std::string(texts::kSigOtherVersion) + "0.9.10 вместо 0.9.50"},
      {"the offered version beside another one", InstallKind::appimage, appimage, "orvanta-desktop 0.9.50 (0.9.10)",
       std::string(texts::kSigOtherVersion) + "0.9.10 вместо 0.9.50"},
      {"its release candidate", InstallKind::appimage, appimage, "orvanta-desktop 0.9.50-rc1",
       std::string(texts::kSigOtherVersion) + "0.9.50-rc1 вместо 0.9.50"},
      {"a longer number that starts like it", InstallKind::appimage, appimage, "orvanta-desktop 0.9.500",
       std::string(texts::kSigOtherVersion) + "0.9.500 вместо 0.9.50"},
      {"no version named", InstallKind::appimage, appimage, "timestamp:1764583200\tfile:Orvanta-Desktop.AppImage",
       std::string(texts::kSigNoVersion) + "0.9.50"},
      {"an older release on the Debian road", InstallKind::deb, deb, "orvanta-desktop 0.9.10",
       std::string(texts::kSigOtherVersion) + "0.9.10 вместо 0.9.50"},
      {"the offered version in a file name", InstallKind::appimage, appimage,
       "timestamp:1764583200\tfile:Orvanta-Desktop-0.9.50-x86_64.AppImage", ""},
      {"the offered version after a v", InstallKind::appimage, appimage, "orvanta-desktop v0.9.50", ""},
  };
  for (const auto& c : cases) {
    // Written again for each case, because an accepted case leaves the new program in this file.
    test::write_file(file, installed);
    TestEnv t(c.kind, server);
    t.appimage = file.string();
    t.env.deb_paths.pkexec = "/nonexistent/pkexec";  // never reached
    // The key has to be the manifest entry that belongs to the install kind, or the check would
    // find no package to offer.
    std::string key = c.kind == InstallKind::deb ? "linux-x86_64-deb-pkexec" : "linux-x86_64-appimage";
    auto rid = offer(server, t, key, "0.9.50", c.package, minisign_sign(c.package, kSecret, c.comment));
    auto r = install_app_update(rid, t.env);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(test::read_all(file), c.package) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_EQ(test::read_all(file), installed) << c.name << ": the installed program stays";
    EXPECT_TRUE(tmp.left().empty()) << c.name;
  }
}

// ---- the Debian road ---------------------------------------------------------

// Runs the rest of this program in a mount namespace of its own, where a
// stand-in script sits over /usr/bin/pkexec: it records how it was called
// and then exits as the test says or runs dpkg against a private root.
class DebianRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without root no namespace can be set up here; SetUp makes the same test and reports each
    // case as skipped.
    if (::geteuid() != 0) return;
    // The mounts are made private all the way down, because where / is shared a bind mount would
    // otherwise spread to the rest of the system. The error is kept as text and SetUp fails every
    // test with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      setup_error_ = std::string("private mount namespace: ") + std::strerror(errno);
      return;
    }
    // Has to outlive all tests of the suite, as the script in it stays mounted over pkexec.
    dir_ = new TempDir;
    fs::path standin = *dir_ / "pkexec";
    // The script expects the arguments dpkg, -i and the package path, so $3 is the package. It
    // logs the call and the modes of folder and file before it acts on the mode, so a cancelled
    // call leaves a log too. 126 and 127 are pkexec's own codes for a closed dialog and a failed
    // authorisation. exec makes the exit status of dpkg the one the caller sees, and 99 marks a
    // call of some other program.
    test::write_file(standin, R"SH(#!/bin/sh
log="$OVD_STANDIN_LOG"
printf '%s\n' "$*" > "$log"
stat -c '%a %n' "$(dirname "$3")" "$3" >> "$log"
case "$OVD_STANDIN_MODE" in
  cancel) exit 126 ;;
  denied) exit 127 ;;
  signal) kill -KILL $$ ;;
esac
[ "$1" = /usr/bin/dpkg ] || exit 99
shift
exec /usr/bin/dpkg --root="$OVD_STANDIN_ROOT" --log=/dev/null "$@" >/dev/null 2>&1
)SH");
    // A bind mount shows the mode of the script itself, so it must be executable here.
    fs::permissions(standin, fs::perms(0755));
    // A bind mount needs an existing target, so pkexec has to be installed on the machine.
    if (!fs::exists("/usr/bin/pkexec") || ::mount(standin.c_str(), "/usr/bin/pkexec", nullptr, MS_BIND, nullptr) != 0)
      setup_error_ = std::string("stand-in over /usr/bin/pkexec: ") + std::strerror(errno);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the Debian road needs root for its mount namespace";
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    // A new root for each test, so a package installed by one is not present in the next.
    root_ = std::make_unique<TempDir>();
    for (const char* d : {"var/lib/dpkg/updates", "var/lib/dpkg/info", "var/lib/dpkg/triggers"})
      fs::create_directories(root_->path() / d);
    // An empty status file is a valid dpkg database with no package installed.
    test::write_file(root_->path() / "var/lib/dpkg/status", "");
    setenv("OVD_STANDIN_ROOT", root_->path().c_str(), 1);
    setenv("OVD_STANDIN_LOG", (root_->path() / "standin.log").c_str(), 1);
    // The exit status test ends with the mode set to "signal", which would otherwise carry over
    // into a later test.
    unsetenv("OVD_STANDIN_MODE");
  }

  // read_all returns an empty string for a missing file, so an empty log means that pkexec was not
  // called in this test.
  std::string standin_log() const { return test::read_all(root_->path() / "standin.log"); }
  std::string dpkg_status() const { return test::read_all(root_->path() / "var/lib/dpkg/status"); }

  // Static, because SetUpTestSuite runs before any fixture object exists; root_ below belongs to a
  // single test.
  static inline TempDir* dir_ = nullptr;
  static inline std::string setup_error_;
  std::unique_ptr<TempDir> root_;
};

TEST_F(DebianRoad, InstalledThroughPkexecAndDpkg) {
  UpdateServer server;
  PrivateTmp tmp;
  TestEnv t(InstallKind::deb, server);
  // The payload is unlike the default one, so finding it under the root proves that this package
  // was unpacked.
  const std::string pkg = make_deb({.payload = "new program 0.9.45\n"});
  auto rid = offer(server, t, "linux-x86_64-deb-pkexec", "0.9.45", pkg, minisign_sign(pkg, kSecret, "0.9.45"));
  auto r = install_app_update(rid, t.env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(reply_json(r).is_null());
  EXPECT_EQ(test::read_all(root_->path() / "usr/bin/orvanta-desktop"), "new program 0.9.45\n");
  EXPECT_NE(dpkg_status().find("Package: orvanta-desktop\nStatus: install ok installed"), std::string::npos)
      << dpkg_status();
  // pkexec was asked to run dpkg -i on a private copy: a 0700 folder of this
  // process, the package 0600 inside it; the folder is gone afterwards.
  std::string log = standin_log();
  // The private folder carries the process id in its name; what follows the last dash is not
  // fixed, so only the start of the log is compared.
  std::string prefix =
      "/usr/bin/dpkg -i " + tmp.dir.path().string() + "/ovd-update-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
  // The call is the first line of the log and ends with the package name; the next line is the
  // folder with its mode. The match therefore covers the file name and the 700 together.
  EXPECT_NE(log.find("/orvanta-desktop.deb\n700 "), std::string::npos) << log;
  EXPECT_NE(log.find("\n600 "), std::string::npos) << log;
  EXPECT_TRUE(tmp.left().empty());
}

TEST_F(DebianRoad, EveryExitStatusHasItsText) {
  UpdateServer server;
  PrivateTmp tmp;
  const std::string pkg = make_deb({});
  // dpkg cannot configure this package in a root without the dependency and exits with 1, the
  // number expected in the text.
  const std::string broken = make_deb({.depends = "orvanta-missing-dependency (>= 1.0)"});
  struct Case {
    const char* name;
    const char* mode;
    std::string package;
    std::string want;
  } cases[] = {
      {"password window closed", "cancel", pkg, texts::kCancelled},
      {"authorisation failed", "denied", pkg, std::string(texts::kNotAuthorised) + kManual},
      {"dpkg fails on a missing dependency", "", broken,
       std::string(texts::kDpkgFailedHead) + "1" + texts::kDpkgFailedTail + kManual},
      {"ended by a signal", "signal", pkg,
       std::string(texts::kDpkgFailedHead) + "сигнал" + texts::kDpkgFailedTail + kManual},
  };
  for (const auto& c : cases) {
    if (*c.mode)
      setenv("OVD_STANDIN_MODE", c.mode, 1);
    else
      unsetenv("OVD_STANDIN_MODE");
    TestEnv t(InstallKind::deb, server);
    auto rid = offer(server, t, "linux-x86_64-deb-pkexec", "0.9.45", c.package,
                     minisign_sign(c.package, kSecret, "orvanta-desktop 0.9.45"));
    auto r = install_app_update(rid, t.env);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_FALSE(standin_log().empty()) << c.name << ": pkexec was called";
    EXPECT_TRUE(tmp.left().empty()) << c.name << ": the temporary folder is removed";
  }
  // No pkexec on the system: /dev/null over it is no regular file.
  ASSERT_EQ(::mount("/dev/null", "/usr/bin/pkexec", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // Calls the installer directly, without a server or a rid, as only its search for pkexec matters
  // here. The result is asserted after the unmount, so a failure does not leave /dev/null in
  // place.
  auto r = deb::install_deb_package(test::to_bytes(pkg), kManual);
  ::umount2("/usr/bin/pkexec", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(texts::kNoPkexec) + kManual);
  EXPECT_TRUE(tmp.left().empty());
}

TEST(DebPackage, StartAndControlFields) {
  // The start of a Debian package, and its control file in every compression dpkg-deb writes.
  EXPECT_FALSE(deb::looks_like_deb(test::to_bytes(std::string("!<arch>\ndebian-binar"))));  // 20 bytes
  // A well-formed ar start is not enough: the first member has to be debian-binary.
  EXPECT_FALSE(deb::looks_like_deb(test::to_bytes(std::string("!<arch>\ncontrol.tar.gz/ 0 0 0 644 4 `\n"))));
  // install_deb_package checks the start itself, also when called directly, and its error comes
  // without the address of the manual page.
  EXPECT_EQ(deb::install_deb_package(test::to_bytes("!<arch>\nanything-else-here"), kManual).error(), texts::kNotDeb);
  for (const char* z : {"xz", "gzip", "zstd", "none"}) {
    auto bytes = test::to_bytes(make_deb({.version = "0.9.47", .compression = z}));
    auto f = deb::control_fields(bytes);
    ASSERT_TRUE(f) << z << ": " << f.error();
    EXPECT_EQ(f->at("Package"), "orvanta-desktop") << z;
    EXPECT_EQ(f->at("Version"), "0.9.47") << z;
    // The three values are the expected name, the offered version and the installed one. 0.9.47
    // over 0.9.44 passes; with 0.9.47 already installed the next call is refused, since an equal
    // version is not newer.
    EXPECT_TRUE(deb::check_control(bytes, {"orvanta-desktop", "0.9.47", "0.9.44"})) << z;
    EXPECT_EQ(deb::check_control(bytes, {"orvanta-desktop", "0.9.47", "0.9.47"}).error(),
              std::string(texts::kDebNotNewer) + "0.9.47, установлена 0.9.47")
        << z;
  }
}

}  // namespace
}  // namespace ovd::updater
