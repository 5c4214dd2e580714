// Moments of the start-up for the start-up benchmark (bench/scripts/startup.sh):
// in a test build started with OVD_BENCH_STARTUP_MARKS set, each is written
// to standard output as "bench:<name> <epoch ms>"; otherwise nothing happens.
#pragma once
#include <string>

namespace ovd::startup_marks {

void mark(const char* name);
// Every page file served: "bench:asset <epoch ms> <path>".
void asset(const std::string& path);

}  // namespace ovd::startup_marks
