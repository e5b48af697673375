#include "diagnostics/FileSystem.h"

#include "diagnostics/MiscTexts.h"
#include "diagnostics/SourceBuffer.h"
#include "platform/FileAccess.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/StringList.h"

#include "TemporaryDirectory.h"
#include "TimeZoneScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

namespace fs = std::filesystem;

// Where the two systems differ: the separator in full paths, the includer
// directory of a name without one, what a name past the system's length limit
// reads as (Windows finds no such file), and the line end of text writes.
#ifdef _WIN32
const std::string kSeparator = "\\";
const std::string kHere = ".\\";
constexpr int kTooLongToRead = misc::NoSuchFile;
constexpr int kTooLongToWrite = misc::InvalidTargetPath;
const std::string kTextLineEnd = "\r\n";
#else
const std::string kSeparator = "/";
const std::string kHere = "./";
constexpr int kTooLongToRead = misc::FileNameTooLong;
constexpr int kTooLongToWrite = misc::FileNameTooLong;
const std::string kTextLineEnd = "\n";
#endif

using PlatformFiles = TemporaryDirectory;

#ifndef _WIN32
// The POSIX backend's own path rules; Windows applies the system's.
std::u16string wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string fullPathOf(const std::string &path) {
  std::u16string input = wide(path);
  size_t needed = platform::fullPathWide(input.c_str(), nullptr, 0);
  if (needed == 0)
    return "<none>";
  std::u16string result(needed, u'\0');
  size_t length = platform::fullPathWide(input.c_str(), result.data(), needed);
  EXPECT_EQ(length + 1, needed);
  result.resize(length);
  return std::string(result.begin(), result.end());
}

TEST_F(PlatformFiles, FullPathIsNormalisedAsText) {
  struct Case {
    const char *path;
    std::string expected;
  } cases[] = {
      {"a.cg", root_ + "/a.cg"},
      {"./a.cg", root_ + "/a.cg"},
      {"sub/../a.cg", root_ + "/a.cg"},
      {"sub//x///y.cg", root_ + "/sub/x/y.cg"},
      {"sub\\x\\y.cg", root_ + "/sub/x/y.cg"},
      {"sub/.", root_ + "/sub"},
      {"sub/", root_ + "/sub/"},
      {".", root_},
      {"/a/../../b", "/b"},
      {"//a/./b", "/a/b"},
      {"\\a\\b", "/a/b"},
      {"/..", "/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fullPathOf(c.path), c.expected) << c.path;
  EXPECT_EQ(fullPathOf(""), "<none>");
}

TEST_F(PlatformFiles, FullPathKeepsSymbolicLinksAsNamed) {
  fs::create_directories("real/deep");
  fs::create_directory_symlink("real/deep", "link");
  EXPECT_EQ(fullPathOf("link/a.cg"), root_ + "/link/a.cg");
  // Resolved through the link, ".." would lead to real/.
  EXPECT_EQ(fullPathOf("link/../a.cg"), root_ + "/a.cg");
}

#endif

TEST_F(PlatformFiles, FullPathAsksForRoomFirst) {
  std::u16string input = u"a.cg";
  size_t needed = platform::fullPathWide(input.c_str(), nullptr, 0);
  ASSERT_EQ(needed, root_.size() + 6);
  std::u16string small(needed - 1, u'x');
  EXPECT_EQ(platform::fullPathWide(input.c_str(), small.data(), small.size()), needed);
  EXPECT_EQ(small, std::u16string(needed - 1, u'x'));
}

TEST_F(PlatformFiles, NamesBeyondTheBasicPlaneTravelAsSurrogatePairs) {
  // U+00E9 and U+1F600.
  writeText("\xc3\xa9\xf0\x9f\x98\x80.cg", "x");
  const char16_t name[] = {0x00E9, 0xD83D, 0xDE00, u'.', u'c', u'g', 0};
  platform::FileError error = platform::FileError::Other;
  platform::FileStream *stream = platform::openFileWide(name, u"rb", error);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(error, platform::FileError::None);
  EXPECT_TRUE(platform::closeFile(stream));

  size_t needed = platform::fullPathWide(name, nullptr, 0);
  std::u16string full(needed, u'\0');
  full.resize(platform::fullPathWide(name, full.data(), needed));
  EXPECT_EQ(full.substr(full.size() - 6), std::u16string(name));
}

TEST_F(PlatformFiles, TimesAreOnlyGivenForFilesThatCanBeOpened) {
  writeText("a.cg", "x");
  fs::create_directory("dir");
  platform::CalendarTime created{}, modified{};
  EXPECT_TRUE(platform::fileTimesWide(u"a.cg", created, modified));
  EXPECT_FALSE(platform::fileTimesWide(u"dir", created, modified));
  EXPECT_FALSE(platform::fileTimesWide(u"missing.cg", created, modified));
  EXPECT_FALSE(platform::fileTimesWide(u"a.cg/b.cg", created, modified));
}

// The file system under test; a failure the test planted goes with it.
class FileSystemTest : public FileSystemFixture {
protected:
  void TearDown() override {
    testhooks::failNextFileOpens(0, platform::FileError::None);
    testhooks::beforeNextFileRead(nullptr);
    FileSystemFixture::TearDown();
  }
};

TEST_F(FileSystemTest, ReadsTheWholeFileFollowedByANul) {
  std::string binary("a\0b\r\n\xff", 6);
  writeText("a.cg", binary);
  writeText("empty.cg", "");
  std::string large(300000, 'x');
  large[299999] = 'y';
  writeText("large.cg", large);
  EXPECT_EQ(read("a.cg"), binary);
  EXPECT_EQ(read("empty.cg"), "");
  EXPECT_EQ(read("large.cg"), large);
  EXPECT_TRUE(files_->isNative());
}

// Sizes around page boundaries and around the size from which the buffer's
// pages are made present before the read; every byte differs from its
// neighbours so a shifted or short read shows.
TEST_F(FileSystemTest, ReadsEverySizeWholeAndInPlace) {
  for (size_t size :
       {size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(16383), size_t(16384),
        size_t(16385), size_t(65536), size_t(262144), size_t(262145)}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + i % 23);
    writeText("sized.cg", bytes);
    EXPECT_EQ(read("sized.cg"), bytes) << size;
  }
}

TEST_F(FileSystemTest, AFileThatChangesSizeWhileItIsReadKeepsItsFirstSize) {
  std::string text(20000, 'x');
  writeText("a.cg", text);
  // Grown: the bytes that were there when the size was taken.
  testhooks::beforeNextFileRead([] { std::ofstream("a.cg", std::ios::app) << "more"; });
  EXPECT_EQ(read("a.cg"), text);
  EXPECT_EQ(read("a.cg"), text + "more");
  // Shrunk, also to nothing: the promised bytes never come.
  for (uintmax_t shorter : {uintmax_t(100), uintmax_t(0)}) {
    testhooks::beforeNextFileRead([shorter] { fs::resize_file("a.cg", shorter); });
    EXPECT_EQ(read("a.cg"), error(misc::ErrorWhileReadingFile)) << shorter;
  }
  EXPECT_EQ(read("a.cg"), "");
}

#ifndef _WIN32
// Files that are not regular are measured by seeking, if they can be.
TEST_F(FileSystemTest, FilesOtherThanRegularOnes) {
  EXPECT_EQ(read("/dev/null"), "");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  // Opened for writing too, so that opening it for reading does not wait.
  int keepOpen = open("pipe", O_RDWR);
  ASSERT_GE(keepOpen, 0);
  EXPECT_EQ(read("pipe"), error(misc::CouldNotDetermineFileSize));
  close(keepOpen);
}

#endif

TEST_F(FileSystemTest, ReadFailuresGiveTheirReasons) {
  writeText("a.cg", "x");
  fs::create_directory("dir");
  struct Case {
    std::string path;
    int reason;
  } cases[] = {
      {"missing.cg", misc::NoSuchFile},
      {"missing/a.cg", misc::NoSuchFile},
      {"a.cg/b.cg", misc::NoSuchFile}, // through a file as if it were a directory
      {"", misc::NoSuchFile},
      {"dir", misc::PermissionDenied}, // a directory given as a file
      {"dir/", misc::PermissionDenied},
      {std::string(300, 'n'), kTooLongToRead},
      {"dir/" + std::string(300, 'n') + "/a.cg", kTooLongToRead},
  };
  for (const Case &c : cases)
    EXPECT_EQ(read(c.path), error(c.reason)) << c.path;
}

TEST_F(FileSystemTest, BothSeparatorsNameTheSameFile) {
  writeText("sub/deeper/a.cg", "text");
  EXPECT_EQ(read("sub/deeper/a.cg"), "text");
  EXPECT_EQ(read("sub\\deeper\\a.cg"), "text");
  EXPECT_EQ(read(root_ + "\\sub/deeper\\a.cg"), "text");
  EXPECT_EQ(write("sub\\deeper\\b.cg", "written"), "ok");
  EXPECT_EQ(read("sub/deeper/b.cg"), "written");
}

TEST_F(FileSystemTest, UnicodeNamesAreFound) {
  const std::string name = "\xc3\xa9\xe3\x81\x82\xf0\x9f\x98\x80.cg"; // U+00E9 U+3042 U+1F600
  writeText(name, "x");
  EXPECT_EQ(read(name), "x");
  EXPECT_EQ(fullPath(name), root_ + kSeparator + name);
}

TEST_F(FileSystemTest, OpeningIsTriedFourTimes) {
  writeText("a.cg", "text");
  // Three failures: the fourth attempt opens the file.
  testhooks::failNextFileOpens(3, platform::FileError::Busy);
  EXPECT_EQ(read("a.cg"), "text");
  // Four failures give the reason of the last, although the file is there.
  testhooks::failNextFileOpens(4, platform::FileError::Busy);
  EXPECT_EQ(read("a.cg"), error(misc::DeviceOrResourceBusy));
  // Five: the fifth is left for the next open, whose second attempt succeeds.
  testhooks::failNextFileOpens(5, platform::FileError::AccessDenied);
  EXPECT_EQ(read("a.cg"), error(misc::PermissionDenied));
  EXPECT_EQ(read("a.cg"), "text");
  // The last attempt, not the first, chooses the reason.
  testhooks::failNextFileOpens(3, platform::FileError::Busy);
  EXPECT_EQ(read("missing.cg"), error(misc::NoSuchFile));
  // Writing picks the writer's text for a missing file.
  testhooks::failNextFileOpens(4, platform::FileError::NotFound);
  EXPECT_EQ(write("b.cg", "x"), error(misc::InvalidTargetPath));
}

TEST_F(FileSystemTest, EveryErrorKindHasItsReason) {
  struct Case {
    platform::FileError error;
    int reading;
    int writing;
  } cases[] = {
      {platform::FileError::NotFound, misc::NoSuchFile, misc::InvalidTargetPath},
      {platform::FileError::AccessDenied, misc::PermissionDenied, misc::PermissionDenied},
      {platform::FileError::Busy, misc::DeviceOrResourceBusy, misc::DeviceOrResourceBusy},
      {platform::FileError::ReadOnlyFileSystem, misc::ReadOnlyFileSystem, misc::ReadOnlyFileSystem},
      {platform::FileError::NameTooLong, misc::FileNameTooLong, misc::FileNameTooLong},
      {platform::FileError::TooManyOpenFiles, misc::TooManyOpenFiles, misc::TooManyOpenFiles},
      {platform::FileError::Other, misc::UnknownError, misc::UnknownError},
  };
  for (const Case &c : cases) {
    testhooks::failNextFileOpens(4, c.error);
    EXPECT_EQ(read("a.cg"), error(c.reading)) << static_cast<int>(c.error);
    testhooks::failNextFileOpens(4, c.error);
    EXPECT_EQ(write("a.cg", "x"), error(c.writing)) << static_cast<int>(c.error);
  }
}

#ifndef _WIN32
// Descriptor limits are POSIX's; Windows has its own test of the runtime's.
TEST_F(FileSystemTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  writeText("a.cg", "x");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> held;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int descriptor; (descriptor = dup(0)) >= 0;)
    held.push_back(descriptor);
  std::string result = read("a.cg");
  for (int descriptor : held)
    close(descriptor);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(result, error(misc::TooManyOpenFiles));
  EXPECT_EQ(read("a.cg"), "x");
}

#endif

TEST_F(FileSystemTest, WritesAndReplacesFiles) {
  EXPECT_EQ(write("a.cg", std::string("one\0two\n", 8)), "ok");
  EXPECT_EQ(read("a.cg"), std::string("one\0two\n", 8));
  EXPECT_EQ(write("a.cg", "ab\n", WriteText), "ok");
  EXPECT_EQ(read("a.cg"), "ab" + kTextLineEnd);
  EXPECT_EQ(write("a.cg", ""), "ok");
  EXPECT_EQ(read("a.cg"), "");
  std::string large(1 << 20, 'z');
  EXPECT_EQ(write("large.cg", large), "ok");
  EXPECT_EQ(read("large.cg"), large);
}

TEST_F(FileSystemTest, WriteFailuresGiveTheirReasons) {
  writeText("a.cg", "keep");
  fs::create_directory("dir");
  struct Case {
    std::string path;
    int reason;
  } cases[] = {
      {"missing/a.cg", misc::InvalidTargetPath},
      {"a.cg/b.cg", misc::InvalidTargetPath},
      {"", misc::InvalidTargetPath},
      {"dir", misc::PermissionDenied},
      {std::string(300, 'n'), kTooLongToWrite},
  };
  for (const Case &c : cases)
    EXPECT_EQ(write(c.path, "x"), error(c.reason)) << c.path;
  EXPECT_EQ(read("a.cg"), "keep");
  EXPECT_TRUE(fs::is_directory("dir"));
}

#ifndef _WIN32
// Windows has no full device.
TEST_F(FileSystemTest, AFullDeviceFailsTheWriteEvenWhenTheBytesWereBuffered) {
  // A few bytes only fail when the stream is flushed at close.
  EXPECT_EQ(write("/dev/full", "x"), error(misc::ErrorWhileWritingFile));
  EXPECT_EQ(write("/dev/full", std::string(1 << 20, 'x')), error(misc::ErrorWhileWritingFile));
}

#endif

TEST_F(FileSystemTest, AnUnknownWriteModeFailsWithoutAReason) {
  const char *reason = nullptr;
  EXPECT_FALSE(files_->writeFile("a.cg", "x", 1, 2, reason));
  EXPECT_EQ(reason, nullptr);
  EXPECT_FALSE(fs::exists("a.cg"));
}

TEST_F(FileSystemTest, NullArgumentsAreInternalErrors) {
  size_t size = 0;
  const char *reason = nullptr;
  StringList none(4, 32);
  EXPECT_THROW(files_->readFile(nullptr, size, reason), FatalError);
  EXPECT_THROW(files_->writeFile(nullptr, "x", 1, WriteBinary, reason), FatalError);
  EXPECT_THROW(files_->writeFile("a.cg", nullptr, 1, WriteBinary, reason), FatalError);
  EXPECT_THROW(files_->locate(nullptr, none, TextRange(), reason), FatalError);
  EXPECT_THROW(files_->fullPath(nullptr), FatalError);
  int64_t created = 0, modified = 0;
  EXPECT_THROW(files_->fileTimes(nullptr, created, modified), FatalError);
}

TEST_F(FileSystemTest, LocateTriesTheIncluderThenTheSearchPathsInOrder) {
  writeText("lib/only-lib.h", "");
  writeText("inc/both.h", "");
  writeText("lib/both.h", "");
  writeText("src/mine.h", "");
  writeText("inc/mine.h", "");
  writeText("here.h", "");
  const std::vector<std::string> paths = {"inc", "lib"};
  EXPECT_EQ(locate("only-lib.h", paths), "lib/only-lib.h");
  EXPECT_EQ(locate("both.h", paths), "inc/both.h");
  EXPECT_EQ(locate("both.h", {"lib", "inc"}), "lib/both.h");
  EXPECT_EQ(locate("mine.h", paths, "src/main.cg"), "src/mine.h");
  EXPECT_EQ(locate("both.h", paths, "src/main.cg"), "inc/both.h");
  EXPECT_EQ(locate("mine.h", paths, "main.cg"), "inc/mine.h");
  // The current directory only counts through the includer's directory.
  EXPECT_EQ(locate("here.h", paths), error(misc::FileNotFound));
  EXPECT_EQ(locate("here.h", paths, "main.cg"), kHere + "here.h");
  EXPECT_EQ(locate("absent.h", paths, "src/main.cg"), error(misc::FileNotFound));
  EXPECT_EQ(locate("absent.h", {}), error(misc::FileNotFound));
}

TEST_F(FileSystemTest, LocateAcceptsBothSeparators) {
  writeText("inc/sub/a.h", "");
  writeText("src/b.h", "");
  EXPECT_EQ(locate("sub\\a.h", {"inc\\"}), "inc\\sub\\a.h");
  EXPECT_EQ(locate("b.h", {}, "src\\main.cg"), "src\\b.h");
}

TEST_F(FileSystemTest, LocateReturnsAFileThatExistsButCannotBeRead) {
  // A directory cannot be opened as a file, yet it is there: the search stops at it.
  fs::create_directories("inc/x.h");
  writeText("lib/x.h", "");
  EXPECT_EQ(locate("x.h", {"inc", "lib"}), "inc/x.h");
}

#ifndef _WIN32
// On POSIX a drive path is an ordinary relative name; Windows has its own test.
TEST_F(FileSystemTest, LocateTriesADrivePathOnlyAsItStands) {
  writeText("inc/C:/x/a.cgh", "");
  EXPECT_EQ(locate("C:\\x\\a.cgh", {"inc"}), error(misc::NoSuchFile));
  EXPECT_EQ(locate("C:\\x\\a.cgh", {"inc"}, "src/main.cg"), error(misc::NoSuchFile));
  writeText("C:/x/a.cgh", "");
  EXPECT_EQ(locate("C:\\x\\a.cgh", {"inc"}), "C:\\x\\a.cgh");
}

// A path from the root is this system's drive path: joined to the includer's
// directory or a search path it would name some other file.
TEST_F(FileSystemTest, LocateTriesAPathFromTheRootOnlyAsItStands) {
  const std::string present = pathOf("abs/a.h");
  const std::string absent = pathOf("abs/b.h");
  writeText("abs/a.h", "");
  writeText("inc" + absent, "");
  writeText("src" + absent, "");
  writeText("." + absent, "");
  EXPECT_EQ(locate(present, {"inc"}), present);
  EXPECT_EQ(locate(present, {"inc"}, "src/main.cg"), present);
  EXPECT_EQ(locate(absent, {"inc"}), error(misc::NoSuchFile));
  EXPECT_EQ(locate(absent, {"inc"}, "src/main.cg"), error(misc::NoSuchFile));
  EXPECT_EQ(locate(absent, {"inc"}, "main.cg"), error(misc::NoSuchFile));
}

#endif

#ifndef _WIN32
// POSIX path forms; Windows has its own test.
TEST_F(FileSystemTest, FullPathIsAbsoluteAndNormalised) {
  EXPECT_EQ(fullPath("sub/./a/../b.cg"), root_ + "/sub/b.cg");
  EXPECT_EQ(fullPath("sub\\\\x//..\\b.cg"), root_ + "/sub/b.cg");
  EXPECT_EQ(fullPath("/tmp/../a.cg"), "/a.cg");
  EXPECT_EQ(fullPath(""), "<none>");
}

#endif

#ifndef _WIN32
// POSIX file times; Windows has its own test.

TEST_F(FileSystemTest, FileTimesAreTheSystemsCalendarTimesReadAsLocalStandardTime) {
  writeText("a.cg", "x");
  const time_t kWritten = 981173106; // 2001-02-03 04:05:06 UTC
  timespec times[2] = {{kWritten, 0}, {kWritten, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "a.cg", times, 0), 0);
  struct statx status;
  ASSERT_EQ(statx(AT_FDCWD, "a.cg", 0, STATX_BTIME | STATX_MTIME, &status), 0);
  int64_t birth = (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : kWritten;

  int64_t created = 0, modified = 0;
  {
    TimeZoneScope utc("UTC0");
    ASSERT_TRUE(files_->fileTimes("a.cg", created, modified));
    EXPECT_EQ(modified, kWritten);
    EXPECT_EQ(created, birth);
  }
  {
    // Nine hours east, with summer time in the rules that must not apply.
    TimeZoneScope east("XST-9XDT,M1.1.0,M12.31.0");
    ASSERT_TRUE(files_->fileTimes("a.cg", created, modified));
    EXPECT_EQ(modified, kWritten - 9 * 3600);
  }
  fs::create_directory("dir");
  EXPECT_FALSE(files_->fileTimes("missing.cg", created, modified));
  EXPECT_FALSE(files_->fileTimes("dir", created, modified));
}

#endif

TEST_F(FileSystemTest, ReadSourceBufferNamesTheBufferAndDisplaysTheFullPath) {
  writeText("sub/a.cg", "float4 main() : COLOR { return 0; }\n");
  const char *reason = nullptr;
  std::unique_ptr<SourceBuffer> buffer = files_->readSourceBuffer("sub/./a.cg", reason);
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer->name, "sub/./a.cg");
  EXPECT_STREQ(buffer->displayName, (root_ + kSeparator + "sub" + kSeparator + "a.cg").c_str());
  EXPECT_EQ(std::string(buffer->begin, buffer->end), "float4 main() : COLOR { return 0; }\n");
  int64_t created = 0, modified = 0;
  ASSERT_TRUE(files_->fileTimes("sub/a.cg", created, modified));
  EXPECT_EQ(buffer->createdTime, created);
  EXPECT_EQ(buffer->modifiedTime, modified);
  EXPECT_EQ(reason, nullptr);

  EXPECT_EQ(files_->readSourceBuffer("missing.cg", reason), nullptr);
  EXPECT_STREQ(reason, miscText(misc::NoSuchFile));
}

// The operating system's file system, except that file times cannot be read.
class NoTimesFileSystem final : public FileSystem {
public:
  NoTimesFileSystem() : FileSystem(nullptr), native_(createFileSystem(nullptr)) {}
  bool isNative() const override { return false; }
  TextBlock readFile(const char *path, size_t &size, const char *&reason) override {
    ++reads;
    return native_->readFile(path, size, reason);
  }
  std::optional<std::string> locate(const char *path, const StringList &paths,
                                    const TextRange &includer, const char *&reason) override {
    return native_->locate(path, paths, includer, reason);
  }
  std::optional<std::string> fullPath(const char *path) override { return native_->fullPath(path); }
  bool fileTimes(const char *, int64_t &, int64_t &) override { return false; }
  bool writeFile(const char *path, const void *bytes, size_t length, int mode,
                 const char *&reason) override {
    return native_->writeFile(path, bytes, length, mode, reason);
  }
  int reads = 0;

private:
  std::unique_ptr<FileSystem> native_;
};

TEST_F(FileSystemTest, ReadSourceBufferFailsWhenTheTimesCannotBeRead) {
  writeText("a.cg", "x");
  NoTimesFileSystem files;
  const char *reason = nullptr;
  // The block that was read is released again: the leak checker would tell.
  EXPECT_EQ(files.readSourceBuffer("a.cg", reason), nullptr);
  EXPECT_EQ(files.reads, 1);
  EXPECT_STREQ(reason, miscText(misc::FileTimeUnavailable));
}

TEST(TextRange, DirectoryOfAPath) {
  const std::string here = platform::currentDirectoryPrefix();
  struct Case {
    const char *path;
    std::string expected;
  } cases[] = {
      {"a.cg", here},         {"\\a.cg", here},       {"/a.cg", here},
      {"dir/a.cg", "dir/"},   {"dir\\a.cg", "dir\\"}, {"a/b\\c/d.cg", "a/b\\c/"},
      {"/abs/a.cg", "/abs/"}, {"dir/", "dir/"},       {"", here},
  };
  for (const Case &c : cases) {
    TextRange range;
    range.setDirectoryOf(c.path);
    EXPECT_EQ(std::string(range.begin, range.end), c.expected) << c.path;
  }
  TextRange none;
  none.begin = none.end = "x";
  none.setDirectoryOf(nullptr);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.length(), 0u);
}

TEST(TextRange, AtChecksTheLength) {
  const char *path = "dir/a.cg";
  TextRange range;
  range.setDirectoryOf(path);
  EXPECT_EQ(range.at(0), path);
  EXPECT_EQ(*range.at(3), '/');
  EXPECT_THROW(range.at(4), FatalError);
  EXPECT_THROW(TextRange().at(0), FatalError);
}

} // namespace
