#include "packing/PackingExchange.h"

#include <gtest/gtest.h>

using namespace kld;

namespace {

TEST(PackingExchangeTest, JobsComeBackByteForByte) {
  PackingJob job;
  // Text a command line would mangle: quotes, line breaks, NUL-free bytes of
  // every kind, non-ASCII folder names, empty texts.
  job.fileName = "C:\\Shaders\\\"odd\" name.cg";
  job.includeDirectories.push_back(EngineString("/home/user/\xE3\x82\xB7\xE3\x82\xA7\xE3\x83\xBC"));
  job.includeDirectories.push_back(EngineString(""));
  job.macros.push_back({"QUALITY", "2"});
  job.macros.push_back({"EMPTY", ""});
  job.macros.push_back({"LINES", "a\nb\r\nend\n"});
  job.source = "#include \"x.h\"\nend\n\n";
  std::optional<PackingJob> back = decodePackingJob(encodePackingJob(job));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fileName, job.fileName);
  ASSERT_EQ(back->includeDirectories.size(), 2u);
  EXPECT_EQ(back->includeDirectories[0].str(), job.includeDirectories[0].str());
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
  for (size_t length = 0; length < whole.size(); ++length)
    EXPECT_FALSE(decodePackingOutput(whole.substr(0, length))) << length;
  EXPECT_FALSE(decodePackingOutput(whole + "more"));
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
  EXPECT_FALSE(decodePackingJob("macro 1\nA\nsource 0\n\nend\n"));
}

} // namespace
