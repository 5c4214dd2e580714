#include "test_support.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace ovd::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ovd-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path source_dir() {
#ifdef OVD_SOURCE_DIR
  return OVD_SOURCE_DIR;
#else
  return fs::current_path();
#endif
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace ovd::test

namespace ovd::test {

long process_status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

}  // namespace ovd::test
