// Pieces of the update tests: the test keys of the build, signatures made
// with Debian's minisign, small Debian packages made with dpkg-deb, and an
// https update server on loopback whose answers a test sets per path.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "common/result.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"
#include "updater/commands.hpp"

namespace ovd::test {

inline fs::path test_keys() { return OVD_TEST_KEYS; }

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs a shell command line; its exit code.
inline int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The .minisig text of `data` signed with `secret_key`.
inline std::string minisign_sign(const std::string& data, const fs::path& secret_key, const std::string& comment,
                                 bool legacy = false) {
  TempDir dir;
  write_file(dir / "pkg", data);
  std::string cmd = "minisign -S -s " + quote(secret_key) + " -m " + quote(dir / "pkg") + " -t " + quote(comment) +
                    (legacy ? " -l" : "") + " >/dev/null 2>&1";
  if (sh(cmd) != 0) throw std::runtime_error("minisign failed: " + cmd);
  return read_all(dir / "pkg.minisig");
}

// A key pair of its own (another signer than the build's).
struct OtherKey {
  TempDir dir;
  OtherKey() {
    if (sh("minisign -G -W -f -p " + quote(dir / "k.pub") + " -s " + quote(dir / "k.key") + " >/dev/null 2>&1") != 0)
      throw std::runtime_error("minisign -G failed");
  }
  fs::path secret() const { return dir / "k.key"; }
};

struct DebSpec {
  std::string package = "orvanta-desktop";
  std::string version = "0.9.45";
  std::string depends;
  std::string compression = "xz";  // dpkg-deb -Z
  std::string payload = "#!/bin/sh\necho new\n";
};

// A Debian package holding /usr/bin/orvanta-desktop, made with dpkg-deb.
inline std::string make_deb(const DebSpec& spec) {
  TempDir dir;
  fs::path root = dir / "root";
  write_file(root / "DEBIAN/control", "Package: " + spec.package + "\nVersion: " + spec.version +
                                          "\nArchitecture: all\nMaintainer: Orvanta <dev@orvanta.app>\n" +
                                          (spec.depends.empty() ? "" : "Depends: " + spec.depends + "\n") +
                                          "Description: test package\n test package of the updater tests\n");
  write_file(root / "usr/bin/orvanta-desktop", spec.payload);
  fs::permissions(root / "usr/bin/orvanta-desktop", fs::perms(0755));
  std::string cmd = "dpkg-deb --root-owner-group -Z" + spec.compression + " --build " + quote(root) + " " +
                    quote(dir / "p.deb") + " >/dev/null 2>&1";
  if (sh(cmd) != 0) throw std::runtime_error("dpkg-deb failed: " + cmd);
  return read_all(dir / "p.deb");
}

struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, writes the response itself (chunks, stalls, redirects).
  std::function<void(Conn&)> raw;
};

// The update server: https on loopback with the build's test certificate.
class UpdateServer {
 public:
  UpdateServer()
      : server_([this](const HttpRequest& r, Conn& c) { serve(r, c); },
                TlsFiles{(test_keys() / "server.pem").string(), (test_keys() / "server.key").string()}) {}

  void set(const std::string& path, Answer a) {
    std::lock_guard l(mu_);
    answers_[path] = std::move(a);
  }
  std::string url(const std::string& path) const { return server_.base_url() + path; }
  int hits(const std::string& path) const { return server_.hits(path); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

  // Publishes a manifest for one platform key whose package is `package`
  // with `signature`.
  void publish(const std::string& version, const std::string& key, const std::string& package,
               const std::string& signature, ordered_json extra = ordered_json::object()) {
    ordered_json m;
    m["version"] = version;
    m["notes"] = "Исправления";
    m["pub_date"] = "2026-12-01T10:00:00Z";
    ordered_json entry;
    entry["url"] = url("/pkg/" + version);
    entry["signature"] = signature;
    for (auto& [k, v] : extra.items()) entry[k] = v;
    m["platforms"][key] = entry;
    set("/api/updates/latest.json", {200, m.dump(), {{"Content-Type", "application/json"}}, {}});
    set("/pkg/" + version, {200, package, {{"Content-Type", "application/octet-stream"}}, {}});
  }

 private:
  void serve(const HttpRequest& r, Conn& c) {
    Answer a;
    {
      std::lock_guard l(mu_);
      auto it = answers_.find(r.path);
      if (it == answers_.end()) return respond(c, 404, "not found");
      a = it->second;
    }
    if (a.raw) return a.raw(c);
    respond(c, a.status, a.body, a.headers);
  }

  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  LoopbackServer server_;
};

// The commands' environment pointed at `server`, with a fixed install kind
// and a table of its own; progress payloads are collected.
struct TestEnv {
  updater::PendingUpdates table;
  std::vector<json> progress;
  std::mutex progress_mu;
  updater::Environment env;
  std::string appimage;

  // `bundle`: the type the program file is marked with.
  TestEnv(updater::InstallKind kind, const UpdateServer& server, const std::string& current = "0.9.44",
          updater::BundleType bundle = updater::BundleType::none) {
    env = updater::app_environment();
    env.bundle = [bundle] { return bundle; };
    env.probe = [kind] { return kind; };
    std::string endpoint = server.url("/api/updates/latest.json");
    env.config = [endpoint, current](updater::InstallKind k, updater::BundleType b) {
      updater::Config c = updater::app_config(k, b);
      c.settings["endpoints"] = ordered_json::array({endpoint});
      c.current_version = current;
      c.stall_timeout_s = 2;
      return c;
    };
    env.manual_page = "https://maps.orvanta.app/download.html#download";
    env.table = &table;
    env.progress = [this](const json& p) {
      std::lock_guard l(progress_mu);
      progress.push_back(p);
    };
    env.appimage_path = [this] { return appimage; };
  }
};

}  // namespace ovd::test
