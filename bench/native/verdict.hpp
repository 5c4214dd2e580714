// The one line per goal that bench/run gathers into its summary:
//   verdict: <what>: ratio <r> (goal <= | >= <limit>) PASS | FAIL
// A figure without a goal passes op = nullptr: it is shown, never failed.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace ovd::bench {

inline bool verdict(const std::string& what, double ratio, const char* op = nullptr, double limit = 0) {
  if (!op) {
    std::printf("verdict: %s: ratio %.2f (no goal) INFO\n", what.c_str(), ratio);
    return true;
  }
  const bool pass = std::isfinite(ratio) && (std::strcmp(op, "<=") == 0 ? ratio <= limit : ratio >= limit);
  std::printf("verdict: %s: ratio %.2f (goal %s %g) %s\n", what.c_str(), ratio, op, limit, pass ? "PASS" : "FAIL");
  std::fflush(stdout);
  return pass;
}

}  // namespace ovd::bench
