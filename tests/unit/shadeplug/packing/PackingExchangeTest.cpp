/*
 * Sends packing jobs and outputs through their text encodings and back, and feeds the decoders
 * damaged text, which they must answer with an empty optional. The contents deliberately hold
 * words of the encoding itself, so a decoder cannot find its way by searching for them. The
 * remaining tests cover what surrounds that exchange: how a file name is written for the kit, and
 * in which folders an include is looked for. The include test works on real files in a temporary
 * folder, which it clears before and after.
 */
#include "packing/PackingExchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kld;

namespace {

TEST(PackingExchangeTest, JobsComeBackByteForByte) {
  PackingJob job;
  // Text a command line would mangle: quotes, line breaks, NUL-free bytes of
  // every kind, non-ASCII folder names, empty texts.
  job.fileName = "C:\\Shaders\\\"odd\" name.cg";
  job.checkedFile = "/tmp/1A.TMP/2B.TMP";
  job.includeDirectories.push_back(EngineString("/home/user/\xE3\x82\xB7\xE3\x82\xA7\xE3\x83\xBC"));
  job.includeDirectories.push_back(EngineString(""));
  job.macros.push_back({"QUALITY", "2"});
  job.macros.push_back({"EMPTY", ""});
  // The line "end", which closes an encoding, also stands inside this macro and the source. A
  // decoder that stopped at the first such line would cut both short. The mixed LF and CRLF must
  // survive too.
  job.macros.push_back({"LINES", "a\nb\r\nend\n"});
  job.source = "#include \"x.h\"\nend\n\n";
  std::optional<PackingJob> back = decodePackingJob(encodePackingJob(job));
  // Stops the test here on a refusal, since the lines below read through the optional.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fileName, job.fileName);
  EXPECT_EQ(back->checkedFile, job.checkedFile);
  ASSERT_EQ(back->includeDirectories.size(), 2u);
  EXPECT_EQ(back->includeDirectories[0].str(), job.includeDirectories[0].str());
  // The empty folder must keep its place in the list and not be dropped.
  EXPECT_EQ(back->includeDirectories[1].str(), "");
  ASSERT_EQ(back->macros.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->macros[i].name, job.macros[i].name);
    EXPECT_EQ(back->macros[i].definition, job.macros[i].definition);
  }
  EXPECT_EQ(back->source, job.source);
}

TEST(PackingExchangeTest, OutputsComeBackWhole) {
  PackingOutput output;
  output.kind = PackingOutput::Text;
  // The text imitates a header and a closing line of the encoding, yet has to come back as plain
  // content.
  output.text = "float x;\noutput text 3\nend\n";
  output.diagnostics.emplace_back("Can't find include file a b.h", "", 0, false, 17);
  output.diagnostics.emplace_back("second\nline", "", 4, true, 3);
  std::optional<PackingOutput> back = decodePackingOutput(encodePackingOutput(output));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, PackingOutput::Text);
  EXPECT_EQ(back->text, output.text);
  ASSERT_EQ(back->diagnostics.size(), 2u);
  EXPECT_EQ(back->diagnostics[0].message.str(), "Can't find include file a b.h");
  EXPECT_EQ(back->diagnostics[0].line, 0);
  EXPECT_FALSE(back->diagnostics[0].isWarning);
  EXPECT_EQ(back->diagnostics[0].platform, 17);
  EXPECT_EQ(back->diagnostics[1].message.str(), "second\nline");
  EXPECT_EQ(back->diagnostics[1].line, 4);
  EXPECT_TRUE(back->diagnostics[1].isWarning);

  // Neither kind carries a text, so the kind alone tells them apart and must survive the round
  // trip.
  for (PackingOutput::Kind kind : {PackingOutput::NoResult, PackingOutput::NoOutput}) {
    PackingOutput empty;
    empty.kind = kind;
    std::optional<PackingOutput> emptyBack = decodePackingOutput(encodePackingOutput(empty));
    ASSERT_TRUE(emptyBack);
    EXPECT_EQ(emptyBack->kind, kind);
    EXPECT_EQ(emptyBack->text, "");
  }
}

// A process that ended half-way through its answer, or said something else,
// gave no answer.
TEST(PackingExchangeTest, CutOrForeignAnswersAreRefused) {
  PackingOutput output;
  output.kind = PackingOutput::Text;
  output.text = "float x;\n";
  output.diagnostics.emplace_back("Can't find include file a.h", "", 0, false, 17);
  std::string whole = encodePackingOutput(output);
  // Tries every proper prefix, from the empty one to the one that lacks just the last byte: an
  // answer counts when it is complete, not when enough of it can be read.
  for (size_t length = 0; length < whole.size(); ++length)
    EXPECT_FALSE(decodePackingOutput(whole.substr(0, length))) << length;
  EXPECT_FALSE(decodePackingOutput(whole + "more"));
  // Among these are a foreign line before a valid answer, a length of 99 with far less text behind
  // it, a negative length, an unknown kind and two outputs in one answer.
  const char *const foreign[] = {
      "",
      "dllpath = /x\noutput none\nend\n",
      "output text 99\nfloat x;\nend\n",
      "output text -1\n\nend\n",
      "output maybe\nend\n",
      "diagnostic 0 2 17 1\nx\noutput none\nend\n",
      "output none\noutput none\nend\n",
  };
  for (const char *text : foreign)
    EXPECT_FALSE(decodePackingOutput(text)) << text;

  PackingJob job;
  job.source = "float x;\n";
  std::string wholeJob = encodePackingJob(job);
  for (size_t length = 0; length < wholeJob.size(); ++length)
    EXPECT_FALSE(decodePackingJob(wholeJob.substr(0, length))) << length;
  // A macro is a name and a definition, but this record holds a single text.
  EXPECT_FALSE(decodePackingJob("macro 1\nA\nsource 0\n\nend\n"));
}

// The kit copies the name it is given into a string literal as it stands.
TEST(PackingExchangeTest, TheKitReadsTheFileNameAsWritten) {
  struct Case {
    const char *path, *name;
  } cases[] = {
      {"Assets/Shaders/named.cg", "Assets/Shaders/named.cg"},
      {"C:\\Game\\s.cg", "C:/Game/s.cg"},
      {"Assets/a\"b.cg", "Assets/a\\\"b.cg"},
      {"tab\there\n.cg", "tab\\011here\\012.cg"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.cg", "\xE6\x97\xA5\xE6\x9C\xAC.cg"},
  };
  // Backslashes turn into slashes, a quote gets a backslash, and control characters become
  // three-digit octal escapes: a tab, 9, is \011 and a line feed, 10, is \012. Bytes beyond ASCII
  // pass unchanged.
  for (const Case &c : cases)
    EXPECT_EQ(kitFileName(c.path), c.name) << c.path;
}

TEST(PackingExchangeTest, IncludesAreFoundWhereTheCheckerFindsThem) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(testing::TempDir()) / "packing-lookup";
  // A run that stopped at a failed assertion does not reach the removal at the end, so leftovers
  // are cleared first.
  fs::remove_all(root);
  auto write = [&](const fs::path &path, const char *text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes with this statement, so the file is complete before a
    // lookup reads it.
    std::ofstream(path, std::ios::binary) << text;
  };
  write(root / "inc" / "sub" / "b.h", "beside");
  write(root / "inc" / "b.h", "in the include folder");
  write(root / "later" / "c.h", "in the second folder");
  EngineVector<EngineString> directories;
  directories.push_back(EngineString((root / "inc").string()));
  // An empty entry must not end the search: c.h is found in the folder after it. That folder ends
  // in a slash and the first does not, so both spellings have to join correctly.
  directories.push_back(EngineString(""));
  directories.push_back(EngineString((root / "later").string() + "/"));
  std::string header = (root / "inc" / "sub" / "a.h").string();
  std::string includer = includerDirectoryOf(header);
  // The directory keeps its final separator: just the three characters of "a.h" go. No such file
  // was written, so the path alone must be enough.
  EXPECT_EQ(includer, header.substr(0, header.size() - 3));
  struct Case {
    const char *name;
    bool quoted;
    const char *text; // null: not found
  } cases[] = {
      {"b.h", true, "beside"},
      {"b.h", false, "in the include folder"},
      {"c.h", true, "in the second folder"},
      {"missing.h", true, nullptr},
  };
  // A quoted name is looked for beside the includer first, so b.h gives "beside"; the unquoted one
  // skips that folder and gives the copy in inc.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each case, so that the count below is that case's own: no error for a find,
    // exactly one for a miss.
    ShaderDiagnosticSet errors;
    std::string path, text;
    bool found = findIncludeAsChecked(c.name, c.quoted, includer, directories, errors, path, text);
    EXPECT_EQ(found, c.text != nullptr);
    if (c.text) {
      EXPECT_EQ(text, c.text);
      EXPECT_TRUE(errors.GetErrors().empty());
    } else {
      ASSERT_EQ(errors.GetErrors().size(), 1u);
      EXPECT_EQ(errors.GetErrors()[0].message.str(), "Can't find include file missing.h");
    }
  }
  // A name from the root is read as it stands.
  ShaderDiagnosticSet errors;
  std::string path, text;
  std::string fixed = (root / "later" / "c.h").string();
  EXPECT_TRUE(findIncludeAsChecked(fixed, true, includer, directories, errors, path, text));
  EXPECT_EQ(path, fixed);
  // The shader's own folder, for a name without one, is the current one.
#ifdef _WIN32
  EXPECT_EQ(includerDirectoryOf("shader.cg"), ".\\");
#else
  EXPECT_EQ(includerDirectoryOf("shader.cg"), "./");
#endif
  fs::remove_all(root);
}

} // namespace
