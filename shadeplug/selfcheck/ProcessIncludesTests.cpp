// The include expander's self-checks.
#include "plugin/CompilerCgKLD.h"
#include "plugin/ProcessIncludes.h"
#include "runtime/PathNameUtility.h"

#include <UnitTest++/UnitTest++.h>

#include <string>
#include <vector>

namespace {

// Stands in for the file system. Only the last path component counts, so the directory the
// expander tries does not matter. Any other name returns false and leaves the text alone, which is
// how the tests get a missing include.
bool readTestFile(const std::string &path, std::string &text) {
  std::string name = mirel::lastPathComponent(path);
  if (name == "includetest1.txt")
    text = "aaa";
  else if (name == "includetest2.txt")
    text = "ccc\n#include \"includetest1.txt\"\nddd";
  else if (name == "includetest3.txt")
    text = "// line 1\n// line 2\n// line 3\n// line 4\n";
  else
    return false;
  return true;
}

} // namespace

struct ProcessIncludesTestFixture {
  std::vector<std::string> includeDirectories{"."};
  kld::ShaderDiagnosticSet errors;
  std::string text;

  // Expands a copy of the input in place and expects no diagnostics. Clearing the errors first
  // lets one test run several cases without an earlier case affecting a later one.
  void checkCase(const std::string &input, const std::string &expected) {
    text = input;
    errors.clear();
    kld::expandIncludes(text, includeDirectories, &readTestFile, errors, nullptr, 17);
    CHECK(!errors.HasErrorsOrWarnings());
    CHECK_EQUAL(expected, text);
  }
};

namespace {

std::string directive(const char *spelling, const char *name) {
  return std::string(spelling) + "\"" + name + "\"";
}

} // namespace

#line 1 "Tools/MirelShaderCompiler/Utilities/ProcessIncludes"
TEST_FIXTURE(ProcessIncludesTestFixture, ProcessIncludes_Works) {
  const char *d = "#include ";
  checkCase("bbb\n" + directive(d, "includetest1.txt"), "bbb\n#line 1\naaa\n#line 2\n");
  checkCase("bbb\n    " + directive(d, "includetest1.txt"), "bbb\n    #line 1\naaa\n#line 2\n");
  checkCase("bbb\n" + directive(d, "includetest1.txt") + "\n", "bbb\n#line 1\naaa\n#line 2\n\n");
  checkCase("bbb\n" + directive(d, "includetest2.txt"),
            "bbb\n#line 1\nccc\n#line 1\naaa\n#line 2\n\nddd\n#line 2\n");
}

TEST_FIXTURE(ProcessIncludesTestFixture, ProcessIncludes_Errors_ReportedOnCorrectLines) {
  const char *d = "#include ";
  text = "\n" + directive(d, "includetest3.txt") + "\n\n" + directive(d, "missing.txt") +
         "\n\nfoobar\n" + directive(d, "includetest3.txt") + "\n\n" + directive(d, "missing2.txt") +
         "\n";
  errors.clear();
  kld::expandIncludes(text, includeDirectories, &readTestFile, errors, nullptr, 17);
  CHECK(errors.HasErrorsOrWarnings());
  std::vector<kld::ShaderDiagnostic> entries = errors.GetErrors();
  CHECK_EQUAL(2u, entries.size());
  // A failed CHECK_EQUAL does not end the test, so this guard keeps the indexing below within
  // bounds.
  if (entries.size() == 2) {
    CHECK_EQUAL("", entries[0].file.str());
    CHECK_EQUAL(4, entries[0].line);
    CHECK_EQUAL("", entries[1].file.str());
    CHECK_EQUAL(9, entries[1].line);
  }
}

TEST_FIXTURE(ProcessIncludesTestFixture, ProcessIncludes_WithSpacesInDirective) {
  for (const char *spelling : {"# include ", "#  include ", "#\tinclude "})
    checkCase(directive(spelling, "includetest1.txt"), "#line 1\naaa\n#line 1\n");
}
