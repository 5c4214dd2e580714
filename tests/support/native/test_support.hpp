// Helpers shared by the native tests: temporary folders and the source tree.
#pragma once
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ovd::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A figure of /proc/self/status in KiB ("VmRSS", "RssAnon"); 0 when absent.
long process_status_kib(const std::string& field);

fs::path source_dir();
void write_file(const fs::path& p, const std::string& content);
// Sets the modification time of `p` (not of a link's target) `age` into the past.
void age_file(const fs::path& p, std::chrono::seconds age);

// The call's result, or nothing once `limit` has passed without one: a call
// that would hang fails its test instead of holding it. The call runs on a
// thread of its own, left to end by itself, so it captures by value.
template <class F>
auto within(std::chrono::milliseconds limit, F f) -> std::optional<decltype(f())> {
  auto done = std::make_shared<std::promise<decltype(f())>>();
  auto result = done->get_future();
  std::thread([done, f] { done->set_value(f()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace ovd::test
