/*
 * Tests the road from a shader request to the packed text the engine receives.
 * preprocessForPacking yields a prepared text that starts with ShaderPrelude; packing then
 * compresses it, encodes it as Base64 and lays it out in lines, which unpack reverses so that
 * tests can compare plain text. The fixture's request, input and record are shared by one test's
 * steps, so a checker and a source are set before a compile, and errors and deliveries are cleared
 * between compiles. The tests also cover blank lines and line ends, the fallback to the checker's
 * text, and how failures are reported.
 */
#include "PluginTestSupport.h"

#include "packing/SourceTokens.h"
#include "plugin/CompilerCgKLD.h"
#include "plugin/lzma/LzmaLib.h"
#include "runtime/Base64.h"
#include "runtime/Word.h"

#include <cstring>
#include <fstream>
#include <sstream>

using namespace kld;
using namespace shadeplugtest;

namespace {

// Splits at LF alone, so a CR stays at the end of its line. Inner empty lines are kept, but an LF
// at the very end adds no empty last line: "a\n" gives one line, not two.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// The prepared text back out of a packed text: Base64, then LZMA.
std::string unpack(const std::string &packed) {
  std::vector<std::string> lines = linesOf(packed);
  size_t preparedLength = size_t(std::stoul(lines.at(2)));
  std::string base64;
  for (size_t i = 5; i < lines.size() && lines[i] != "[ShaderEnd]"; ++i)
    base64 += lines[i] + "\n";
  // Four Base64 characters hold at most three bytes, so a buffer as long as the encoded text is
  // large enough. It is then cut to the count the decoder returns.
  std::vector<uint8_t> blob(base64.size());
  blob.resize(mirel::decodeBase64(base64, blob.data(), blob.size()));
  EXPECT_GE(blob.size(), 5u);
  // The first five bytes are the LZMA properties. LzmaUncompress takes them as an argument of
  // their own, and the compressed stream starts behind them, hence the + 5 and - 5 below.
  const uint8_t expectedProperties[] = {0x02, 0x00, 0x40, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(blob.data(), expectedProperties, 5), 0);
  std::string prepared(preparedLength, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. Comparing it afterwards
  // shows that the length line told the truth.
  size_t outSize = prepared.size();
  size_t inSize = blob.size() - 5;
  EXPECT_EQ(LzmaUncompress(reinterpret_cast<uint8_t *>(prepared.data()), &outSize, blob.data() + 5,
                           &inSize, blob.data(), 5),
            0);
  EXPECT_EQ(outSize, preparedLength);
  return prepared;
}

class PackingTest : public PluginFixture {
protected:
  void writeFile(const fs::path &path, const std::string &text) {
    // An ofstream does not create missing folders. Binary mode below keeps the bytes as given, so
    // an LF is not written as CR LF on Windows.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
};

// Lines of white space go, but never so that a continued line comes to
// join another: the text keeps its tokens and its directives' lines.
TEST(BlankLinesTest, DroppedAsTheCheckerReadsLines) {
  struct Case {
    const char *text;
    const char *kept;
  } cases[] = {
      {"a\n  \n\t\r\n\nb", "a\nb"},
      {"  x\n\n", "  x\n"},
      {"last line \t", "last line \t"},
      {"#pragma message(\"note\") \\\n\nc = 0;\n", "#pragma message(\"note\") \\\n\nc = 0;\n"},
      {"#pragma message(\"note\") \\\n  \t\n\nc = 0;\n",
       "#pragma message(\"note\") \\\n  \t\nc = 0;\n"},
      {"p \\\r\n\r\nq\r\n", "p \\\r\n\r\nq\r\n"},
      // A continuation that joins only blanks is a blank line.
      {"a\n \\\n\t\nb\n", "a\nb\n"},
      {"a\n\\\nb\n", "a\n\\\nb\n"},
      {"\xC2\xA0\n", "\xC2\xA0\n"},
  };
  for (const Case &c : cases) {
    std::string kept = dropBlankLines(c.text);
    EXPECT_EQ(kept, c.kept) << c.text;
    // Holds the table itself to the rule: a wrong entry in kept that lost or merged a token would
    // match the line above and still fail here.
    EXPECT_TRUE(sameTokens(kept, c.text)) << c.text;
  }
}

// Each line break as the checker reads one (CR LF, LF CR, CR, LF) becomes
// LF: a lone CR reaches no delivered text, and no pair becomes two lines.
TEST(BlankLinesTest, LineEndsBecomeLineFeeds) {
  // Traced: CR LF after a is one break; CR, CR LF after b are two; LF CR after c is one; the lone
  // CR after d is one; the LF CR after the backslash is one, so the continuation still joins f;
  // the last CR is one.
  std::string text = "a\r\nb\r\r\nc\n\rd\re\\\n\rf\r";
  normaliseLineEnds(text);
  EXPECT_EQ(text, "a\nb\n\nc\nd\ne\\\nf\n");
}

// The Windows checker's runtime writes each LF of its text as CR LF: undone
// first, a LF CR pair of the text, a CR before a LF of its own, stay one
// line break each.
TEST(BlankLinesTest, TheConsolesLineEndsAreUndoneFirst) {
  std::string text = "x\\\n\ry\r\nz";
  std::string written = text;
#ifdef _WIN32
  // What the runtime makes of text: each LF gains a CR before it, so "\n\r" becomes "\r\n\r" and
  // "\r\n" becomes "\r\r\n".
  written = "x\\\r\n\ry\r\r\nz";
#endif
  undoConsoleLineEnds(written);
  EXPECT_EQ(written, text);
  // Normalising the Windows form without the undoing would read "\r\n\r" and "\r\r\n" as two
  // breaks each and give "x\\\n\ny\n\nz", where the continuation joins an empty line instead of y.
  normaliseLineEnds(written);
  EXPECT_EQ(written, "x\\\ny\nz");
}

TEST_F(PackingTest, PreparedTextIsThePreludeAndTheNonBlankLines) {
  installChecker("shadelint");
  // With QUALITY at 2 the #if branch is taken and "other" must vanish. The three SHADER_API macros
  // are not defined here, so finding their floats shows that the preprocessing defines them
  // itself.
  request.defines.push_back({EngineString("QUALITY"), EngineString("2")});
  setSource("\n   \t\n#if QUALITY == 2\nfloat quality_two;\n#else\nfloat other;\n#endif\n\n"
            "#ifdef SHADER_API_HXT4\nfloat hxt4;\n#endif\n#ifdef SHADER_API_KLD\nfloat kld;\n"
            "#endif\n#ifdef SHADER_API_MOBILE\nfloat mobile;\n#endif\n");
  std::string prepared = preprocessForPacking(request).value();
  // rfind with position 0 looks at the start of the text alone, so 0 means "starts with". It is an
  // ASSERT because the substr below is meaningful only behind a whole prelude.
  ASSERT_EQ(prepared.rfind(ShaderPrelude, 0), 0u);
  std::string body = prepared.substr(ShaderPrelude.size());
  for (const char *kept : {"quality_two", "hxt4", "kld", "mobile"})
    EXPECT_NE(body.find(kept), std::string::npos) << kept << " in\n" << body;
  EXPECT_EQ(body.find("other"), std::string::npos) << body;
  for (const std::string &line : linesOf(body))
    EXPECT_NE(line.find_first_not_of(" \t\r\v\f"), std::string::npos) << "blank line in\n" << body;
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(PackingTest, IncludesComeFromTheFirstDirectoryThatHasThem) {
  installChecker("shadelint");
  // This directory comes first in the list but lacks shared.h, so the search has to go on to the
  // second one. The header there starts with a byte-order mark and has no line end, yet "after"
  // must still follow it as a separate token.
  writeFile(root / "one" / "other.h", "float unrelated;\n");
  writeFile(root / "two" / "shared.h", "\xEF\xBB\xBF"
                                       "float from_second;");
  input.includeDirectories.push_back(EngineString((root / "one").string()));
  input.includeDirectories.push_back(EngineString((root / "two").string()));
  setSource("#include \"shared.h\"\nfloat after;\n");
  std::string body = preprocessForPacking(request).value().substr(ShaderPrelude.size());
  // Laid out by the kit: it found the header where the checker did.
  EXPECT_NE(body.find("float from_second ;"), std::string::npos) << body;
  EXPECT_LT(body.find("from_second"), body.find("after")) << body;
  EXPECT_EQ(body.find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_TRUE(request.errors.GetErrors().empty());
}

// The packing preprocessor's text is packed only where it is the checked
// program: __FILE__ names the shader in both.
TEST_F(PackingTest, TheKitsTextIsPackedWhereItIsTheCheckersProgram) {
  installChecker("shadelint");
  setSource("#pragma message __FILE__\nfloat4 main() : COLOR { return 0; }\n");
  std::string body = preprocessForPacking(request).value().substr(ShaderPrelude.size());
  // The blanks between tokens and the brace on its own line are not in the source. They are the
  // kit's layout, so an exact match shows whose text was taken.
  EXPECT_EQ(body, "#pragma message \"Assets/Shaders/water.cg\"\nfloat4 main ( ) : COLOR\n{\n"
                  "    return 0 ;\n}\n");
}

// Where the kit fails on a source, or reads it otherwise, the checker's own
// text is delivered, and the engine is told nothing: the shader is fine.
TEST_F(PackingTest, WhereTheKitFailsOrDiffersTheCheckersTextIsDelivered) {
  // In the first case the quotient is 2147483648, which a 32-bit long cannot hold. In the second
  // the product is -2^63, whose quotient by -1 does not fit a 64-bit long.
  const char *const cases[] = {
      // The division traps in the kit's long on one system or the other.
      "#if (-2147483647 - 1) / -1\nfloat4 entry1() : COLOR { return 1; }\n#endif\n",
      "#if ((-2147483647 - 1) * (2147483647 + 1) * 2) / -1\n#else\n"
      "float4 entry1() : COLOR { return 1; }\n#endif\n",
      // The kit loops for ever on __FILE__ after #line with a file name.
      "#line 7 \"renamed.cg\"\n#pragma message __FILE__\nfloat4 entry1() : COLOR { return 1; }\n",
      // The kit reads hexadecimal as 0.
      "#if 0x10 == 16\nfloat4 entry1() : COLOR { return 1; }\n#endif\n",
  };
  CompileLimits limits;
  // Short, because the #line case runs until this limit ends it; the other cases do not depend on
  // it.
  limits.packingMilliseconds = 400;
  installChecker("shadelint");
  for (const char *source : cases) {
    SCOPED_TRACE(source);
    // The cases share one request and one list of deliveries. Left-over entries would break the
    // count of one below, and an old error would fail the next check.
    request.errors.clear();
    deliveries().clear();
    setSource(source);
    compileShader(request, limits);
    EXPECT_TRUE(request.errors.GetErrors().empty());
    ASSERT_EQ(deliveries().size(), 1u);
    std::string body = unpack(deliveries()[0]).substr(ShaderPrelude.size());
    EXPECT_TRUE(sameTokens(body, "#pragma message \"Assets/Shaders/water.cg\"\n"
                                 "float4 entry1() : COLOR { return 1; }") ||
                sameTokens(body, "float4 entry1() : COLOR { return 1; }"))
        << body;
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  }
}

TEST_F(PackingTest, WithoutThePackingPreprocessorTheCheckersTextIsPacked) {
  installChecker("shadelint");
  // Removed after installChecker so that shadelint stays in place and the packing preprocessor
  // alone is absent.
  fs::remove(root / "Editor" / (std::string("shadeprep") + kExe));
  setSource("float4 main() : COLOR { return 0; }\n");
  // An empty optional is unequal to any string, so this also shows that a text was returned.
  // "main()" without added blanks marks it as the checker's text.
  EXPECT_EQ(preprocessForPacking(request), ShaderPrelude + "float4 main() : COLOR { return 0; }\n");
  EXPECT_TRUE(request.errors.GetErrors().empty());
}

TEST_F(PackingTest, ACheckerThatGivesNoTextIsReportedAndNothingIsDelivered) {
  installChecker("checker-standin");
  setSource("float4 main() : COLOR { return 0; }\n");
  setEnvironment("STANDIN_EXIT", "3");
  // nullopt, not an empty string: a caller can tell a failed preprocessing from a source that came
  // out empty.
  EXPECT_EQ(preprocessForPacking(request), std::nullopt);
  std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.str(),
            "kld: preprocessing the shader source for the device failed: the shader checker " +
                checkerPath() + " exited with code 3");
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(PackingTest, PackedTextLineByLine) {
  std::string base64 = "QUJD\n";
  std::string packed = buildPackedText(request, 1234, base64);
  std::vector<std::string> lines = linesOf(packed);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "orv_fp_kld");
  EXPECT_EQ(lines[1], "[Meta]");
  EXPECT_EQ(lines[2], "1234");
  EXPECT_EQ(lines[3], "[Shader]");
  EXPECT_EQ(lines[4], "5");
  EXPECT_EQ(lines[5], "QUJD");
  EXPECT_EQ(lines[6], "[ShaderEnd]");
  EXPECT_EQ(lines[7], "[Entrypoint]");
  EXPECT_EQ(lines[8], "entry1");
  EXPECT_EQ(lines[9], "[MD5]");
  // The digest covers everything before the [MD5] line, from the profile to the line end after the
  // entry name. A change to any of those lines changes the last one.
  std::string covered = packed.substr(0, packed.find("[MD5]\n"));
  uint8_t digest[16];
  ASSERT_TRUE(
      computeMD5(reinterpret_cast<const uint8_t *>(covered.data()), covered.size(), digest));
  EXPECT_EQ(lines[10], mirel::md5ToString(digest));
  // linesOf gives the same lines with or without a final line end, so it is checked by itself.
  EXPECT_EQ(packed.back(), '\n');
  input.programType = kProgramVertex;
  EXPECT_EQ(linesOf(buildPackedText(request, 1, base64))[0], "orv_vp_kld");
  // A type other than kProgramVertex gets the fragment profile here rather than an error.
  input.programType = 4;
  EXPECT_EQ(linesOf(buildPackedText(request, 1, base64))[0], "orv_fp_kld");
}

TEST(HashTest, KnownDigests) {
  uint8_t md5[16];
  uint8_t sha1[20];
  ASSERT_TRUE(computeMD5(reinterpret_cast<const uint8_t *>("abc"), 3, md5));
  EXPECT_EQ(mirel::md5ToString(md5), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(computeSHA1(reinterpret_cast<const uint8_t *>("abc"), 3, sha1));
  EXPECT_EQ(mirel::sha1ToString(sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(PackingTest, ShortTextIsPackedAndDecodesBack) {
  // The text shipped when preprocessing gives nothing compresses to more
  // bytes than it has.
  const std::string errorText = "// <error preprocessing source>";
  // Calls the packing step directly, so the text has no prelude and unpack must return it
  // unchanged.
  packAndDeliver(request, errorText);
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(unpack(deliveries()[0]), errorText);
  EXPECT_EQ(request.resultTarget.text.str(), deliveries()[0]);
  EXPECT_TRUE(request.errors.GetErrors().empty());
}

TEST_F(PackingTest, EmptyTextIsReportedAndNotDelivered) {
  packAndDeliver(request, "");
  EXPECT_TRUE(deliveries().empty());
  std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  // Compares the beginning of the message alone, leaving the reason that follows it open.
  EXPECT_EQ(errors[0].message.str().rfind("kld: compressing the shader source", 0), 0u);
  EXPECT_EQ(errors[0].line, 0);
  EXPECT_FALSE(errors[0].isWarning);
}

TEST_F(PackingTest, PassingCheckDeliversTheCompressedSource) {
  installChecker("shadelint");
  // The source defines entry1, the entry name this request asks the checker for, so the check
  // passes. FailingCheckDeliversNothing differs in defining main instead.
  setSource("float4 entry1() : COLOR { return 1; }\n");
  compileShader(request);
  ASSERT_EQ(deliveries().size(), 1u);
  const std::string &packed = deliveries()[0];
  std::string prepared = unpack(packed);
  EXPECT_EQ(prepared.rfind(ShaderPrelude, 0), 0u);
  EXPECT_NE(prepared.find("entry1"), std::string::npos);
  std::vector<std::string> lines = linesOf(packed);
  EXPECT_EQ(lines[2], std::to_string(prepared.size()));
  size_t base64Length = 0;
  for (size_t i = 5; lines[i] != "[ShaderEnd]"; ++i) {
    EXPECT_LE(lines[i].size(), 76u);
    base64Length += lines[i].size() + 1;
  }
  EXPECT_EQ(lines[4], std::to_string(base64Length));
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(PackingTest, FailingCheckDeliversNothing) {
  installChecker("shadelint");
  setSource("float4 main() : COLOR { return 0; }\n");
  compileShader(request);
  EXPECT_TRUE(deliveries().empty());
  // Three hand-overs of the checker's output mark a failed check; a passing one makes two.
  EXPECT_EQ(calls().size(), 3u);
}

// Takes the place of the engine's parse function in the record, so its signature has to match
// ParseOutputFunction. The throw comes from inside a callback, in the middle of a compile.
bool parseOutOfMemory(EngineString &, bool, EngineString &, EngineString &, int32_t, int32_t,
                      ShaderDiagnosticSet *, int32_t) {
  throw std::bad_alloc();
}

// Nothing thrown leaves the export: the engine reads why in its errors, the
// temporary files go, and the next compile runs.
TEST_F(PackingTest, AnExceptionEndsTheCompileAndNotTheEngine) {
  installChecker("shadelint");
  setSource("float4 entry1() : COLOR { return 0; }\n");
  // Kept so that the second compile, which has to succeed, can run with the working parse function
  // again.
  ParseOutputFunction engineParse = record.parseOutput;
  record.parseOutput = &parseOutOfMemory;
  invokeCompiler(request);
  std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.str(), "kld: compiling the shader failed: out of memory");
  EXPECT_FALSE(errors[0].isWarning);
  EXPECT_TRUE(deliveries().empty());
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  // An error still in the set fails the next check whatever the checker says, so the second
  // compile needs an empty set.
  request.errors.clear();
  record.parseOutput = engineParse;
  invokeCompiler(request);
  EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(PackingTest, PreconditionsAreAssertedAndTheRoadGoesOn) {
  installChecker("shadelint");
  // Breaks both preconditions at once: an api other than kShaderCompPlatformKLD and a surface
  // program. The source defines entry5 because the check for this program type has to pass for the
  // text to be delivered.
  request.api = 3;
  input.programType = kProgramSurface;
  setSource("float4 entry5() : COLOR { return 0; }\n");
  testing::internal::CaptureStdout();
  compileShader(request);
  std::string printed = testing::internal::GetCapturedStdout();
  // The match stops after "Line: ", so moving the assertion within its source does not break the
  // test.
  EXPECT_NE(printed.find("kShaderCompPlatformKLD == data->api\n \n(Filename: "
                         "PlatformDependent/KLD/Tessaro/PlatformPlugin/CompilerCgKLD Line: "),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("kProgramSurface != data->global->programType\n"), std::string::npos);
  EXPECT_EQ(deliveries().size(), 1u);
}

} // namespace
