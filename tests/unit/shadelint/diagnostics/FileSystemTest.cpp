#include "platform/FileAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::u16string wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Every test gets a fresh directory, which is also the current directory.
class TemporaryDirectory : public testing::Test {
protected:
  void SetUp() override {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/files-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    previous_ = fs::current_path();
    fs::current_path(pattern);
    // The kernel's name for it: symbolic links on the way are resolved here.
    root_ = fs::current_path().string();
  }

  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  std::string pathOf(const std::string &name) const { return root_ + "/" + name; }

  static void writeText(const std::string &name, const std::string &text) {
    fs::path path(name);
    if (path.has_parent_path())
      fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string root_;

private:
  fs::path previous_;
};

using PlatformFiles = TemporaryDirectory;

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

} // namespace
