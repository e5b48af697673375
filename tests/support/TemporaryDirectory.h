#pragma once

#include "diagnostics/FileSystem.h"
#include "diagnostics/MiscTexts.h"
#include "support/StringList.h"
#include "support/TextBlock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <stdlib.h>
#endif

namespace shadelint::testsupport {

// Every test gets a fresh directory, which is also the current directory.
class TemporaryDirectory : public testing::Test {
protected:
  void SetUp() override {
    namespace fs = std::filesystem;
#ifdef _WIN32
    // No mkdtemp: the process id and a count make the name unique, past any
    // left by a process that had the same id.
    static int count = 0;
    fs::path directory;
    do {
      directory = fs::temp_directory_path() /
                  ("files-test." + std::to_string(_getpid()) + "." + std::to_string(++count));
    } while (!fs::create_directory(directory) && count < 1000);
#else
    const char *base = std::getenv("TMPDIR");
    std::string directory = std::string(base && *base ? base : "/tmp") + "/files-test.XXXXXX";
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
#endif
    previous_ = fs::current_path();
    fs::current_path(directory);
    // The kernel's name for it: symbolic links on the way are resolved here.
    root_ = fs::current_path().string();
  }

  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
  }

  std::string pathOf(const std::string &name) const { return root_ + "/" + name; }

  // Writes `text` to `name` (UTF-8), making the directories on the way.
  static void writeText(const std::string &name, const std::string &text) {
    // A narrow path would be in the ANSI code page on Windows.
    std::filesystem::path path(std::u8string(name.begin(), name.end()));
    if (path.has_parent_path())
      std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string root_;

private:
  std::filesystem::path previous_;
};

// The checker's own file system in a fresh directory, with helpers that take
// and give std::string: what was read or found, or "error: " and the reason.
class FileSystemFixture : public TemporaryDirectory {
protected:
  void SetUp() override {
    TemporaryDirectory::SetUp();
    files_ = createFileSystem(nullptr);
  }
  void TearDown() override {
    files_.reset();
    TemporaryDirectory::TearDown();
  }

  std::string read(const std::string &path) {
    size_t size = 12345;
    const char *reason = nullptr;
    TextBlock bytes = files_->readFile(path.c_str(), size, reason);
    if (!bytes)
      return std::string("error: ") + (reason ? reason : "<none>");
    EXPECT_EQ(bytes[size], '\0');
    return std::string(bytes.get(), size);
  }

  // "ok", or "error: " and the reason.
  std::string write(const std::string &path, const std::string &text, int mode = WriteBinary) {
    const char *reason = nullptr;
    if (files_->writeFile(path.c_str(), text.data(), text.size(), mode, reason))
      return reason ? "ok with a reason" : "ok";
    return std::string("error: ") + (reason ? reason : "<none>");
  }

  std::string locate(const std::string &path, const std::vector<std::string> &searchPaths,
                     const char *includer = nullptr) {
    StringList list(4, 32);
    for (const std::string &directory : searchPaths)
      list.addPath(directory.c_str());
    TextRange includerDirectory;
    includerDirectory.setDirectoryOf(includer);
    const char *reason = nullptr;
    std::optional<std::string> found =
        files_->locate(path.c_str(), list, includerDirectory, reason);
    if (!found)
      return std::string("error: ") + (reason ? reason : "<none>");
    return *found;
  }

  std::string fullPath(const std::string &path) {
    return files_->fullPath(path.c_str()).value_or("<none>");
  }

  static std::string error(int reason) { return std::string("error: ") + miscText(reason); }

  std::unique_ptr<FileSystem> files_;
};

} // namespace shadelint::testsupport
