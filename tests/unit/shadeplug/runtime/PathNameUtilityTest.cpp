/*
 * Tests path text functions against tables of literal results, then the file functions against
 * real files in the test temporary directory. The path functions work on strings alone, so their
 * tests need no set-up. The file tests build names through the fixture, write, read back and
 * delete, and they use a later failure, such as a refused write, as proof that a file or directory
 * is gone.
 */
#include "runtime/PathNameUtility.h"
#include "runtime/FileUtilities.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace mirel;

namespace {

TEST(PathNameUtilityTest, AppendPathPutsOneSeparatorAtTheSeam) {
  // At most one separator is dropped at the seam and one is added if neither side has it. An empty
  // side adds no separator, and earlier doubled slashes stay: "a//" plus "/b" gives "a//b".
  struct Case {
    const char *first, *second, *expected;
  } cases[] = {
      {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"a/", "/b", "a/b"},
      {"", "b", "b"},    {"a", "", "a"},     {"", "", ""},       {"a//", "/b", "a//b"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(appendPath(c.first, c.second), c.expected) << c.first << " + " << c.second;
  EXPECT_EQ(appendPathBackslash("a", "b"), "a\\b");
  EXPECT_EQ(appendPathBackslash("a\\", "\\b"), "a\\b");
}

TEST(PathNameUtilityTest, ExtensionsAndComponents) {
  // The dot belongs to a directory name, so it must not be taken for the start of an extension.
  EXPECT_EQ(pathExtension("dir.x/file"), "");
  EXPECT_EQ(pathExtension("file.tar.gz"), "gz");
  EXPECT_EQ(pathExtension("noext"), "");
  EXPECT_EQ(deleteExtension("dir.x/file"), "dir.x/file");
  EXPECT_EQ(deleteExtension("a/b.c"), "a/b");
  EXPECT_EQ(deleteExtension("plain"), "plain");
  EXPECT_EQ(appendExtension("a", ""), "a");
  EXPECT_EQ(appendExtension("a", "cg"), "a.cg");
  EXPECT_EQ(deleteLastPathComponent("a/b/c"), "a/b");
  EXPECT_EQ(deleteLastPathComponent("c"), "");
  EXPECT_EQ(deleteLastPathComponentBackslash("a\\b"), "a");
  EXPECT_EQ(lastPathComponent("a/b/c"), "c");
  EXPECT_EQ(lastPathComponent("c"), "c");
  EXPECT_EQ(lastPathComponentBackslash("a\\b"), "b");
  EXPECT_EQ(pathAfterFirstComponent("a/b/c"), "b/c");
  EXPECT_EQ(pathAfterFirstComponent("a"), "");
}

TEST(PathNameUtilityTest, SplitPathKeepsNonEmptyPieces) {
  // Leading, doubled and trailing separators would each yield an empty piece; those are dropped.
  std::string text = "/a//b/";
  EXPECT_EQ(splitPath(text.c_str(), text.size(), '/'), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitPath("", 0, '/').empty());
}

TEST(PathNameUtilityTest, LeadingSlashAndDotComponents) {
  // A slash is stripped when it is single and something follows it; "/" and "//x" come back
  // unchanged.
  EXPECT_EQ(stripLeadingSlash("/"), "/");
  EXPECT_EQ(stripLeadingSlash("//x"), "//x");
  EXPECT_EQ(stripLeadingSlash("/x"), "x");
  EXPECT_EQ(stripLeadingSlash("x"), "x");
  // A component that begins with a dot is refused, which covers ".." and hidden names. A dot
  // further inside a component is accepted.
  struct Case {
    const char *path;
    bool expected;
  } cases[] = {{"", false},       {".x", false},   {"a/.x", false},
               {"a/../b", false}, {"a/b.c", true}, {"a.b/c", true}};
  for (const Case &c : cases)
    EXPECT_EQ(pathHasNoDotComponent(c.path), c.expected) << c.path;
}

TEST(PathNameUtilityTest, SeparatorConversion) {
  std::string path = "a/b\\c/d";
  toBackslashes(path);
  EXPECT_EQ(path, "a\\b\\c\\d");
  char text[] = "x\\y/z";
  toForwardSlashesInPlace(text);
  EXPECT_STREQ(text, "x/y/z");
  toBackslashesInPlace(text);
  EXPECT_STREQ(text, "x\\y\\z");
}

TEST(FileUtilitiesTest, Utf8ToWide) {
  // Old contents show that the output is replaced, even for empty or null input.
  std::u16string wide = u"stale";
  utf8ToWide("", 0, wide);
  EXPECT_TRUE(wide.empty());
  utf8ToWide(static_cast<const char *>(nullptr), wide);
  EXPECT_TRUE(wide.empty());
  // Sequences of one, two, three and four bytes; the last becomes a surrogate pair, so the result
  // has five units.
  utf8ToWide("a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", wide);
  EXPECT_EQ(wide, u"a\u00E9\u3042\U0001F600");
  // A byte that begins no legal sequence becomes U+FFFD; the rest goes on.
  utf8ToWide("x\xFFy", wide);
  EXPECT_EQ(wide, u"x\uFFFDy");
  pathToWide("dir/sub/file.cg", wide);
  EXPECT_EQ(wide, u"dir\\sub\\file.cg");
}

class FileUtilitiesFileTest : public testing::Test {
protected:
  std::string path(const char *name) { return testing::TempDir() + "shadeplug-" + name; }
};

TEST_F(FileUtilitiesFileTest, ReadTextFileTurnsCrLfIntoLf) {
  std::string file = path("crlf.txt");
  {
    // Binary mode stops the stream from translating line ends, so the file holds exactly these
    // bytes.
    std::ofstream out(file, std::ios::binary);
    out << "one\r\ntwo\r\nthree\rfour\n";
  }
  std::string text;
  ASSERT_TRUE(readTextFile(file, text));
  // The carriage return after "three" has no line feed behind it and is therefore kept.
  EXPECT_EQ(text, "one\ntwo\nthree\rfour\n");
  EXPECT_TRUE(deleteFile(file));
  EXPECT_FALSE(deleteFile(file));
  EXPECT_FALSE(readTextFile(file, text));
}

TEST_F(FileUtilitiesFileTest, WriteTextThenReadItBack) {
  std::string file = path("written.txt");
  ASSERT_TRUE(writeTextToFile(file, "written\nwhole"));
  std::string text;
  ASSERT_TRUE(readTextFile(file, text));
  EXPECT_EQ(text, "written\nwhole");
  deleteFile(file);
  EXPECT_FALSE(writeTextToFile(path("no-such-dir/x.txt"), "x"));
}

TEST_F(FileUtilitiesFileTest, DirectoriesAreCreatedAndRemoved) {
  std::string directory = path("directory");
  createDirectory(directory);
  ASSERT_TRUE(writeTextToFile(appendPath(directory, "inner.txt"), "x"));
  removeDirectory(directory); // not empty: stays
  std::string text;
  // The backslash form must reach the same file that appendPath named with a slash.
  EXPECT_TRUE(readTextFile(directory + "\\inner.txt", text));
  deleteFile(appendPath(directory, "inner.txt"));
  removeDirectory(directory);
  // A write into a missing directory fails, which shows that the second removal worked.
  EXPECT_FALSE(writeTextToFile(appendPath(directory, "inner.txt"), "x"));
}

} // namespace
