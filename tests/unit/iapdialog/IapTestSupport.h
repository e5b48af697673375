#pragma once

// Shared by iapdialog's suites: a scratch directory that is the current
// directory while a test runs (the library reads ./Temp/app.info and writes
// ticket.dat there), and file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace iaptest {

class ScratchDirectory {
public:
  ScratchDirectory() : m_previous(std::filesystem::current_path()) {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("iapdialog-") + (info ? info->test_suite_name() : "suite") +
                       "-" + (info ? info->name() : "test");
    m_path = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path / "Temp");
    std::filesystem::current_path(m_path);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path &path() const { return m_path; }

private:
  std::filesystem::path m_previous;
  std::filesystem::path m_path;
};

inline void writeFile(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void writeBytes(const std::filesystem::path &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Whole, by the stream buffer: ticket files of megabytes are read in tests.
inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace iaptest
