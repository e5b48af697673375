// The Win32 backend of the platform layer where its behaviour is Windows' own:
// full paths, drive paths, the descriptor limit, file times and the console's
// code page. Runs under wine with its English locale (code page 1252), as the
// test run sets it. (The crash dump is tested end to end: tests/lit/windows.)
#ifdef _WIN32

#include "diagnostics/FileSystem.h"
#include "diagnostics/MiscTexts.h"
#include "platform/Console.h"
#include "platform/FileAccess.h"
#include "platform/Process.h"
#include "support/Allocator.h"

#include "TemporaryDirectory.h"
#include "TimeZoneScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

namespace fs = std::filesystem;

// A fresh directory that is also the current one, as in the portable tests.
using Win32Files = FileSystemFixture;

TEST_F(Win32Files, FullPathsAreTheSystemsAbsolutePaths) {
  // root_ is "X:\..."; a path from the root of the drive keeps that drive.
  std::string drive = root_.substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  EXPECT_EQ(fullPath("sub/./a/../b.cg"), root_ + "\\sub\\b.cg");
  EXPECT_EQ(fullPath("sub\\\\x//..\\b.cg"), root_ + "\\sub\\b.cg");
  EXPECT_EQ(fullPath("\\a\\..\\b.cg"), drive + "\\b.cg");
  EXPECT_EQ(fullPath(drive + "x/y.cg"), root_ + "\\x\\y.cg");
  EXPECT_EQ(fullPath(""), "<none>");
}

TEST_F(Win32Files, ADrivePathIsOnlyTriedAsItStands) {
  writeText("inc/a.cgh", "");
  std::string absent = root_ + "\\a.cgh";
  // Found under inc\ by name, but a drive path never goes along the search paths.
  EXPECT_EQ(locate(absent, {"inc"}), error(misc::NoSuchFile));
  writeText("a.cgh", "");
  EXPECT_EQ(locate(absent, {"inc"}), absent);
}

TEST_F(Win32Files, TheRuntimesDescriptorLimitIsTooManyOpenFiles) {
  // The file read is the test program: wine's runtime keeps the handle of an
  // open that found its table full, which would pin a file of the test.
  char program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
  std::vector<int> held;
  // The C runtime has a fixed table of descriptors; fill it.
  for (int descriptor; held.size() < 100000 && (descriptor = _open(program, _O_RDONLY)) >= 0;)
    held.push_back(descriptor);
  std::string result = read(program);
  for (int descriptor : held)
    _close(descriptor);
  EXPECT_EQ(result, error(misc::TooManyOpenFiles));
  EXPECT_EQ(read(program).substr(0, 2), "MZ");
}

FILETIME fileTimeOf(int64_t secondsSince1970) {
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between the two epochs.
  uint64_t ticks = static_cast<uint64_t>(secondsSince1970 + 11644473600LL) * 10000000ULL;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST_F(Win32Files, FileTimesAreCreationAndLastWriteReadAsLocalStandardTime) {
  writeText("a.cg", "x");
  const int64_t kCreated = 981173106;  // 2001-02-03 04:05:06 UTC
  const int64_t kWritten = 1014865506; // 2002-02-28 03:05:06 UTC
  HANDLE file = CreateFileW(L"a.cg", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME created = fileTimeOf(kCreated), written = fileTimeOf(kWritten);
  BOOL set = SetFileTime(file, &created, nullptr, &written);
  CloseHandle(file);
  ASSERT_TRUE(set);
  // What the system kept: wine has no creation time of its own to set.
  file = CreateFileW(L"a.cg", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME keptCreated;
  ASSERT_TRUE(GetFileTime(file, &keptCreated, nullptr, nullptr));
  CloseHandle(file);
  uint64_t keptTicks = (uint64_t(keptCreated.dwHighDateTime) << 32) | keptCreated.dwLowDateTime;
  int64_t expectedCreated = static_cast<int64_t>(keptTicks / 10000000ULL) - 11644473600LL;

  int64_t createdSeconds = 0, modifiedSeconds = 0;
  {
    TimeZoneScope utc("UTC0");
    ASSERT_TRUE(files_->fileTimes("a.cg", createdSeconds, modifiedSeconds));
    EXPECT_EQ(modifiedSeconds, kWritten);
    EXPECT_EQ(createdSeconds, expectedCreated);
  }
  {
    TimeZoneScope east("XST-9");
    ASSERT_TRUE(files_->fileTimes("a.cg", createdSeconds, modifiedSeconds));
    EXPECT_EQ(modifiedSeconds, kWritten - 9 * 3600);
  }
}

TEST_F(Win32Files, FileTimesNeedAFileThatCanBeReadBySharing) {
  writeText("a.cg", "x");
  fs::create_directory("dir");
  int64_t created = 0, modified = 0;
  EXPECT_FALSE(files_->fileTimes("dir", created, modified));
  EXPECT_FALSE(files_->fileTimes("missing.cg", created, modified));
  // Another writer that shares nothing keeps the times from being read.
  HANDLE writer = CreateFileW(L"a.cg", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files_->fileTimes("a.cg", created, modified));
  CloseHandle(writer);
  EXPECT_TRUE(files_->fileTimes("a.cg", created, modified));
}

std::string consoleOutput(const std::string &text) {
  testing::internal::CaptureStdout();
  platform::consoleWriteText(platform::ConsoleStream::Output, text.data(), text.size());
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Win32Console, WritesTheAnsiCodePage) {
  ASSERT_EQ(GetACP(), 1252u) << "the tests run with wine's English locale";
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"caf\xc3\xa9", "caf\xe9"},
      {"\xe3\x81\x82", "?"}, // not in the code page
      // Malformed: the lead byte and the continuation bytes after it are one '?'.
      {"a\xe3\x81"
       "b",
       "a?b"},
      {"\x80x", "?x"},
      {"\xff\xfe", "??"},
      {"\xf8\x88\x80\x80\x80z", "?z"}, // five-byte forms are not characters
  };
  for (const Case &c : cases)
    EXPECT_EQ(consoleOutput(c.text), c.shown) << c.text;
}

TEST(Win32Console, LongTextIsConvertedWhole) {
  // More characters than the writer converts at once, none of them split.
  std::string text, shown;
  for (int i = 0; i < 5000; ++i) {
    text += "\xc3\xa9";
    shown += "\xe9";
  }
  EXPECT_EQ(consoleOutput(text), shown);
}

TEST(Win32Console, APipeIsNoTerminal) {
  testing::internal::CaptureStdout();
  bool terminal = platform::consoleIsTerminal(platform::ConsoleStream::Output);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(terminal);
}

} // namespace

#endif
