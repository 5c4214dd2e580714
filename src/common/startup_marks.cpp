#include "common/startup_marks.hpp"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "ovd_config.hpp"

namespace ovd::startup_marks {

namespace {

bool on() {
  if constexpr (!config::kTestBuild) return false;
  static const bool set = std::getenv("OVD_BENCH_STARTUP_MARKS") != nullptr;
  return set;
}

double now_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1000.0 + tv.tv_usec / 1000.0;
}

}  // namespace

void mark(const char* name) {
  if (!on()) return;
  std::printf("bench:%s %.1f\n", name, now_ms());
  std::fflush(stdout);
}

void asset(const std::string& path) {
  if (!on()) return;
  std::printf("bench:asset %.1f %s\n", now_ms(), path.c_str());
  std::fflush(stdout);
}

}  // namespace ovd::startup_marks
