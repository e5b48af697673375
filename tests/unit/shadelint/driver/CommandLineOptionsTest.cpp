/*
 * Checks how a command line turns into CommandLineOptions: the defaults, the effect of each
 * option, the exact error messages, and the names and lists derived from the arguments. The
 * fixture's parse() clears the recorded messages and builds a new options object on each call, so
 * options(), shown() and commandLineText() speak of the latest parse only. The display language is
 * the exception: it is global, outlives the options object and has to be put back by the tests. A
 * false result does not imply a message, since a request for help and an incomplete command line
 * both fail silently.
 */
#include "driver/CommandLineOptions.h"

#include "diagnostics/DiagnosticEngine.h"
#include "support/ThreadSlots.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

using Arguments = std::vector<std::string>;
using Messages = std::vector<std::string>;

// One parse of a command line, with the messages it reported.
class OptionsTest : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The user's own language is found at start-up from the environment (on
    // Windows from the system, which the test run sets to English).
#ifndef _WIN32
    setenv("LC_ALL", "C", 1);
#endif
    // Clearing the language and then selecting English gives each test the same start, whatever an
    // earlier one left behind; the expected messages are English texts.
    setCurrentLanguage(LanguageNone);
    // Held in an optional so that it is constructed only now, after the environment and the
    // current language are set.
    uiLanguage_.emplace();
    uiLanguage_->select(LanguageEnglish);
  }
  // The options were built from the language object and the engine, so they are destroyed before
  // either. The global language ends up as English for whatever test runs next.
  void TearDown() override {
    options_.reset();
    uiLanguage_.reset();
    setCurrentLanguage(LanguageEnglish);
    EngineFixture::TearDown();
  }

  // Puts a program name in front, as main() would receive it: parse({"-E", "a.cg"}) passes a count
  // of 3. The strings are copied into a member because argv_ holds only pointers into them, and
  // they must stay valid while the options are read afterwards.
  bool parse(const Arguments &arguments) {
    arguments_ = arguments;
    arguments_.insert(arguments_.begin(), "shadelint");
    argv_.clear();
    // The pointers are taken after the program name was inserted, since the insertion can move the
    // strings. No null pointer closes the array, unlike that of main(), so the count alone bounds
    // it.
    for (std::string &argument : arguments_)
      argv_.push_back(argument.data());
    consumer_.clear();
    // Destroys the old object first; the assignment below would otherwise build the new one while
    // the old one still exists.
    options_.reset();
    options_ = std::make_unique<CommandLineOptions>(*engine_, *uiLanguage_);
    return options_->parse(static_cast<int>(argv_.size()), argv_.data());
  }

  const CommandLineOptions &options() const { return *options_; }
  Messages shown() const { return consumer_.lines(); }
  // Takes the length from the options, so the closing NUL is not part of the text that is
  // compared.
  std::string commandLineText() const {
    return std::string(options_->commandLineText(), options_->commandLineTextLength());
  }

private:
  std::optional<UiLanguage> uiLanguage_;
  Arguments arguments_;
  std::vector<char *> argv_;
  std::unique_ptr<CommandLineOptions> options_;
};

// The brackets keep empty arguments and blanks visible in failure output: {"-MQ", ""} becomes
// "[-MQ][]".
std::string describe(const Arguments &arguments) {
  std::string text;
  for (const std::string &argument : arguments)
    text += "[" + argument + "]";
  return text;
}

std::vector<uint32_t> suppressed(const CommandLineOptions &o) {
  return {o.suppressedNumbers().begin(), o.suppressedNumbers().end()};
}

TEST_F(OptionsTest, DefaultsBeforeAnyOption) {
  // An empty command line fails for want of an input, but the options object stays readable, and
  // that is what allows the defaults to be checked.
  ASSERT_FALSE(parse({}));
  const CommandLineOptions &o = options();
  EXPECT_EQ(o.inputFileName(), nullptr);
  EXPECT_STREQ(o.entryFunctionName(), "main");
  EXPECT_EQ(o.searchPaths().count(), 0u);
  EXPECT_EQ(o.profile(), nullptr);
  // Before a profile is chosen there is already a target, with placeholder names, no prologue and
  // no intrinsics. ProfileBringsTheRealTarget relies on "ARCH" being the placeholder.
  EXPECT_STREQ(o.target().familyName(), "ARCH");
  EXPECT_STREQ(o.target().modelName(), "MODEL");
  EXPECT_STREQ(o.target().architectureName(), "ISA");
  EXPECT_EQ(o.target().prologueText(), nullptr);
  EXPECT_TRUE(o.target().intrinsics().empty());
  EXPECT_FALSE(o.cgfx);
  EXPECT_FALSE(o.noStandardLibrary);
  EXPECT_EQ(o.optimizationLevel, 3);
  EXPECT_TRUE(o.fastMath);
  EXPECT_FALSE(o.fastPrecision);
  EXPECT_TRUE(o.fastInt);
  EXPECT_FALSE(o.positionInvariant);
  EXPECT_FALSE(o.instrumentation);
  EXPECT_FALSE(o.forcePerInstance);
  EXPECT_FALSE(o.warningsAsErrors);
  EXPECT_EQ(o.warningLevel, 1);
  EXPECT_FALSE(o.performanceWarnings);
  EXPECT_FALSE(o.pedantic);
  EXPECT_FALSE(o.pedanticErrors);
  EXPECT_TRUE(o.suppressedNumbers().empty());
  EXPECT_FALSE(o.preprocessOnly());
  EXPECT_FALSE(o.noLineDirectives());
  EXPECT_FALSE(o.keepComments());
  EXPECT_EQ(o.commandLineTextLength(), 0u);
  EXPECT_FALSE(o.emitDependencies());
  EXPECT_FALSE(o.phonyTargets());
  EXPECT_TRUE(o.defines().empty());
  EXPECT_TRUE(o.forcedIncludes().empty());
  EXPECT_EQ(o.outputFileName(), nullptr);
  EXPECT_EQ(o.preprocessedTextDestination(), TextNowhere);
  EXPECT_TRUE(o.quoteDependencyTarget());
  EXPECT_EQ(o.dependencyFileName(), nullptr);
  EXPECT_EQ(o.dependencyTargetName(), nullptr);
  EXPECT_EQ(o.dependencyDestination(), DependenciesNotChosen);
  EXPECT_FALSE(o.helpRequested());
  EXPECT_FALSE(o.versionRequested());
  EXPECT_TRUE(o.colour());
  EXPECT_FALSE(o.missingHeadersAllowed());
  // The run holds one reference to each settings object.
  ASSERT_TRUE(o.passControl() && o.transformControl() && o.featureControl());
  EXPECT_EQ(o.passControl()->refCount(), 1);
  EXPECT_EQ(o.transformControl()->refCount(), 1);
  EXPECT_EQ(o.featureControl()->refCount(), 1);
  EXPECT_TRUE(shown().empty());
}

// Each case follows "-profile orv_vp_hxt4 a.cg", so a later -profile wins.
TEST_F(OptionsTest, EveryOptionSetsItsField) {
  using Check = std::function<bool(const CommandLineOptions &)>;
  // Rows with two options show that the later one wins: "-W4 -W2" ends at level 2.
  // "-bestprecision" clears both fast math and fast precision but leaves fast integers on. The row
  // "--entry -x" shows that a parameter is taken as it stands, even when it starts with a dash.
  const struct {
    Arguments arguments;
    Check check;
  } cases[] = {
      {{"-nostdlib"}, [](auto &o) { return o.noStandardLibrary; }},
      {{"--nostdlib"}, [](auto &o) { return o.noStandardLibrary; }},
      {{"-nocolor"}, [](auto &o) { return !o.colour(); }},
      {{"-fx"}, [](auto &o) { return o.cgfx; }},
      {{"-fx", "-nofx"}, [](auto &o) { return !o.cgfx; }},
      {{"-Werror"}, [](auto &o) { return o.warningsAsErrors && o.warningLevel == 1; }},
      {{"--Werror"}, [](auto &o) { return o.warningsAsErrors; }},
      {{"-Wperf"}, [](auto &o) { return o.performanceWarnings && o.warningLevel == 1; }},
      {{"-pedantic"}, [](auto &o) { return o.pedantic && !o.pedanticErrors; }},
      {{"-pedantic-error"}, [](auto &o) { return o.pedanticErrors && !o.pedantic; }},
      {{"-nofastmath"}, [](auto &o) { return !o.fastMath; }},
      {{"-nofastmath", "-fastmath"}, [](auto &o) { return o.fastMath; }},
      {{"-fastprecision"}, [](auto &o) { return o.fastPrecision; }},
      {{"-fastprecision", "-nofastprecision"}, [](auto &o) { return !o.fastPrecision; }},
      {{"-nofastint"}, [](auto &o) { return !o.fastInt; }},
      {{"-nofastint", "-fastint"}, [](auto &o) { return o.fastInt; }},
      {{"-invpos"}, [](auto &o) { return o.positionInvariant; }},
      {{"-forceperinstance"}, [](auto &o) { return o.forcePerInstance; }},
      {{"-fastprecision", "-bestprecision"},
       [](auto &o) { return !o.fastMath && !o.fastPrecision && o.fastInt; }},
      {{"-entry", "vmain"}, [](auto &o) { return std::string(o.entryFunctionName()) == "vmain"; }},
      {{"--entry", "-x"}, [](auto &o) { return std::string(o.entryFunctionName()) == "-x"; }},
      {{"-C"}, [](auto &o) { return o.keepComments() && !o.preprocessOnly(); }},
      {{"-P"}, [](auto &o) { return o.noLineDirectives() && !o.preprocessOnly(); }},
      {{"-E"},
       [](auto &o) {
         return o.preprocessOnly() && o.preprocessedTextDestination() == TextToStdout;
       }},
      {{"-O0"}, [](auto &o) { return o.optimizationLevel == 0; }},
      {{"-O4"}, [](auto &o) { return o.optimizationLevel == 4; }},
      {{"-W0"}, [](auto &o) { return o.warningLevel == 0; }},
      {{"-W4", "-W2"}, [](auto &o) { return o.warningLevel == 2; }},
      {{"-version"}, [](auto &o) { return o.versionRequested(); }},
      {{"--version"}, [](auto &o) { return o.versionRequested(); }},
      {{"-v"}, [](auto &o) { return o.versionRequested(); }},
      {{"--profile", "orv_fp_hxt4"}, [](auto &o) { return o.profile() == fragmentProfile(); }},
      {{"-profile", "orv_vp_hxt4"}, [](auto &o) { return o.profile() == vertexProfile(); }},
      {{"-lang", "en"}, [](auto &) { return currentLanguage() == LanguageEnglish; }},
      {{"-lang", "jp"}, [](auto &) { return currentLanguage() == LanguageJapanese; }},
      {{"-lang", "jp", "--lang", "en"},
       [](auto &) { return currentLanguage() == LanguageEnglish; }},
  };
  for (const auto &c : cases) {
    // A profile and an input make each row a complete command line; without them parse() would
    // return false whatever the tested option did.
    Arguments arguments = {"-profile", "orv_vp_hxt4", "a.cg"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_TRUE(parse(arguments)) << describe(c.arguments);
    // The -lang rows look at the global language and not at the options, so the check must run
    // before the language is reset below.
    EXPECT_TRUE(c.check(options())) << describe(c.arguments);
    EXPECT_EQ(shown(), Messages{}) << describe(c.arguments);
    // A "-lang jp" row would otherwise leave Japanese in force for the rows and messages that
    // follow.
    setCurrentLanguage(LanguageEnglish);
  }
}

// The profile comes after the input here, so the order of the two does not matter. Choosing it
// replaces the placeholder target by one with a prologue and intrinsics.
TEST_F(OptionsTest, ProfileBringsTheRealTarget) {
  ASSERT_TRUE(parse({"a.cg", "-profile", "orv_fp_hxt4"}));
  EXPECT_EQ(options().profile(), fragmentProfile());
  EXPECT_STRNE(options().target().familyName(), "ARCH");
  EXPECT_NE(options().target().prologueText(), nullptr);
  EXPECT_FALSE(options().target().intrinsics().empty());
  EXPECT_EQ(options().target().sourceIntrinsics(), 0);
}

// A name without '=' is defined as 1, and only the first '=' separates name and value, so
// "-DA=b=c" defines A as "b=c". A bare "-D" adds nothing and does not take the next argument as
// its parameter: the "-include" after it still works as an option.
TEST_F(OptionsTest, DefinesAndIncludesMakeTheCommandLineText) {
  ASSERT_TRUE(parse({"-E", "a.cg", "-DFOO", "-DBAR=2", "-DEMPTY=", "-D=1", "-DA=b=c", "-D",
                     "-include", "pre.h", "--include", "dir/x y.h"}));
  EXPECT_EQ(commandLineText(), "#define FOO 1\n"
                               "#define BAR 2\n"
                               "#define EMPTY \n"
                               "#define  1\n"
                               "#define A b=c\n"
                               "#include \"pre.h\"\n"
                               "#include \"dir/x y.h\"\n");
  // Parsing ends the text with a NUL for the source buffer.
  EXPECT_EQ(options().commandLineText()[options().commandLineTextLength()], '\0');
  // The lists keep the arguments as they were written, "BAR=2" and not a directive; only the
  // command-line text holds finished #define and #include lines.
  std::vector<std::string> defines(options().defines().begin(), options().defines().end());
  EXPECT_EQ(defines, (std::vector<std::string>{"FOO", "BAR=2", "EMPTY=", "=1", "A=b=c"}));
  std::vector<std::string> includes(options().forcedIncludes().begin(),
                                    options().forcedIncludes().end());
  EXPECT_EQ(includes, (std::vector<std::string>{"pre.h", "dir/x y.h"}));
}

// A '/' is added only where the path does not already end in a slash or a backslash: "inc" becomes
// "inc/", while "win\dir\" stays as it is.
TEST_F(OptionsTest, SearchPathsEndInASeparator) {
  // -I alone is ignored, so the argument after it is the input, not a path.
  ASSERT_TRUE(parse({"-E", "-Iinc", "-I", "b.cg", "-Iwin\\dir\\", "-Iunix/dir/", "-I.."}));
  EXPECT_STREQ(options().inputFileName(), "b.cg");
  const StringList &paths = options().searchPaths();
  std::vector<std::string> stored;
  for (uint32_t i = 0; i < paths.count(); ++i)
    stored.push_back(paths.string(i));
  EXPECT_EQ(stored, (std::vector<std::string>{"inc/", "win\\dir\\", "unix/dir/", "../"}));
}

TEST_F(OptionsTest, TwoDashesOnlyForNamedOptions) {
  // Single letters, -E/-C/-P and the -D/-I/-M/-O/-W families need one dash.
  for (const char *argument : {"--E", "--C", "--P", "--h", "--v", "--DFOO", "--Iinc", "--M", "--MD",
                               "--O3", "--W3", "--", "-", "---help"}) {
    // The command line is complete without the last argument, so that argument alone can make the
    // parse fail. A lone "-" is treated as an unknown flag and not as a name for standard input.
    EXPECT_FALSE(parse({"-profile", "orv_vp_hxt4", "a.cg", argument})) << argument;
    EXPECT_EQ(shown(), Messages{"D0405: '" + std::string(argument) + "' is not a recognized flag"})
        << argument;
  }
  // -Wsuppress= counts as a named option although it starts like the -W levels, so it may have two
  // dashes.
  EXPECT_TRUE(parse({"--profile", "orv_vp_hxt4", "a.cg", "--Wsuppress=1", "--fx"}));
  EXPECT_EQ(suppressed(options()), std::vector<uint32_t>{1});
  EXPECT_FALSE(parse({"--help"}));
  EXPECT_TRUE(options().helpRequested());
}

// One message is expected per row, which shows that parsing ends at the first error: with "-foo
// -bar" only "-foo" is reported. The -MG rule can only be judged once all arguments are read,
// because "-MG -MM" is valid, and -MD does not satisfy it.
TEST_F(OptionsTest, OptionErrorsStopParsing) {
  // Levels are a single digit after the letter, so "-W12" and "-O33" fail as a whole. Profile and
  // language names are matched with their case, which is why "ORV_VP_HXT4" and "EN" are refused.
  const struct {
    Arguments arguments;
    std::string message;
  } cases[] = {
      {{"a.cg", "b.cg"}, "D0404: too many input files provided. 'b.cg' could not be added"},
      {{"a.cg", "-E", "b.cg", "-foo"},
       "D0404: too many input files provided. 'b.cg' could not be added"},
      {{"-foo", "-bar"}, "D0405: '-foo' is not a recognized flag"},
      {{"-Help"}, "D0405: '-Help' is not a recognized flag"},
      {{"-MX"}, "D0405: '-MX' is not a recognized flag"},
      {{"-MFfile"}, "D0405: '-MFfile' is not a recognized flag"},
      {{"-profile"}, "D0406: missing parameter for '-profile'"},
      {{"--profile"}, "D0406: missing parameter for '--profile'"},
      {{"-lang"}, "D0406: missing parameter for '-lang'"},
      {{"-entry"}, "D0406: missing parameter for '-entry'"},
      {{"-include"}, "D0406: missing parameter for '-include'"},
      {{"-MF"}, "D0406: missing parameter for '-MF'"},
      {{"-MT"}, "D0406: missing parameter for '-MT'"},
      {{"-MQ"}, "D0406: missing parameter for '-MQ'"},
      {{"-profile", "orv_xp_hxt4"}, "D0407: 'orv_xp_hxt4' is not a recognized profile name"},
      {{"-profile", "ORV_VP_HXT4"}, "D0407: 'ORV_VP_HXT4' is not a recognized profile name"},
      {{"-lang", "ja"},
       "D0412: 'ja' is not a recognized display language name. Expected 'en' or 'jp'"},
      {{"-lang", "EN"},
       "D0412: 'EN' is not a recognized display language name. Expected 'en' or 'jp'"},
      {{"-W5"}, "D0413: Invalid warning level '-W5'"},
      {{"-W"}, "D0413: Invalid warning level '-W'"},
      {{"-W12"}, "D0413: Invalid warning level '-W12'"},
      {{"-Wall"}, "D0413: Invalid warning level '-Wall'"},
      {{"-W-1"}, "D0413: Invalid warning level '-W-1'"},
      {{"-O9"}, "D0414: Invalid optimization level '-O9'"},
      {{"-O"}, "D0414: Invalid optimization level '-O'"},
      {{"-O33"}, "D0414: Invalid optimization level '-O33'"},
      {{"-Wsuppress5203"}, "D0415: expected '=' after 'Wsuppress'"},
      {{"-Wsuppress"}, "D0415: expected '=' after 'Wsuppress'"},
      {{"-Wsuppress=5203", "-MG", "-E", "a.cg"},
       "D1407: -MG may only be used with either -M or -MM"},
      {{"-MG", "-profile", "orv_vp_hxt4", "-MD", "a.cg"},
       "D1407: -MG may only be used with either -M or -MM"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(parse(c.arguments)) << describe(c.arguments);
    EXPECT_EQ(shown(), Messages{c.message}) << describe(c.arguments);
  }
}

// Flags of other tools and of older versions of this one.
TEST_F(OptionsTest, ForeignFlagsAreNotRecognized) {
  for (const char *flag :
       {"-o", "-cache", "-xmlcache", "-cachedir", "-verbosity", "-disable-pass",
        "-disable-transform", "-disable-feature", "-list-features", "-list-passes",
        "-list-transforms", "-print-pass", "-gen-map", "-map", "-e", "-c", "-g"}) {
    // The flag has to be refused before "x" is looked at. If it were skipped, "x" and "a.cg" would
    // be two inputs and the message would be D0404.
    EXPECT_FALSE(parse({"-profile", "orv_vp_hxt4", flag, "x", "a.cg"})) << flag;
    EXPECT_EQ(shown(), Messages{"D0405: '" + std::string(flag) + "' is not a recognized flag"});
  }
}

TEST_F(OptionsTest, HelpStopsParsingButVersionDoesNot) {
  // Help ends the parse where it stands, so neither the unknown flag nor the second input after it
  // is reported. The false result comes without a message, and helpRequested() is what tells this
  // case from an error.
  EXPECT_FALSE(parse({"-help", "-foo", "b.cg", "c.cg"}));
  EXPECT_TRUE(options().helpRequested());
  EXPECT_EQ(shown(), Messages{});
  EXPECT_FALSE(parse({"-h", "-W9"}));
  EXPECT_TRUE(options().helpRequested());
  EXPECT_EQ(shown(), Messages{});

  // The order decides: an error before -help stops the parse, and the request for help is never
  // seen.
  EXPECT_FALSE(parse({"-foo", "-help"}));
  EXPECT_FALSE(options().helpRequested());

  // Asking for the version only sets a flag. Parsing goes on, so later errors are still reported
  // and a complete command line still returns true.
  EXPECT_FALSE(parse({"-version", "-foo"}));
  EXPECT_TRUE(options().versionRequested());
  EXPECT_EQ(shown(), Messages{"D0405: '-foo' is not a recognized flag"});
  EXPECT_TRUE(parse({"-v", "-E", "a.cg"}));
  EXPECT_TRUE(options().versionRequested());
}

// A missing input or profile gives false but no message. The options that stop after
// preprocessing, -E, -M and -MM, do without a profile; -MD only adds dependency output to a
// compile and therefore still needs one.
TEST_F(OptionsTest, InputAndProfileOrPreprocessingAreRequired) {
  const struct {
    Arguments arguments;
    bool parsed;
  } cases[] = {
      {{}, false},
      {{"-profile", "orv_vp_hxt4"}, false},
      {{"a.cg"}, false},
      {{"a.cg", "-MD"}, false},
      {{"a.cg", "-E"}, true},
      {{"a.cg", "-M"}, true},
      {{"-MM", "a.cg"}, true},
      {{"a.cg", "-profile", "orv_fp_hxt4"}, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse(c.arguments), c.parsed) << describe(c.arguments);
    EXPECT_EQ(shown(), Messages{}) << describe(c.arguments);
  }
}

// Dots become underscores only after the last separator, and ".hbn" is appended: "a/b.x.cg" gives
// "a/b_x_cg.hbn", while the dot in "dir.v2/" stays. Both '/' and '\' count as separators on every
// platform, also when mixed in one path.
TEST_F(OptionsTest, OutputNameReplacesDotsOfTheFileName) {
  const struct {
    const char *input, *output;
  } cases[] = {
      {"a.cg", "a_cg.hbn"},
      {"a/b.x.cg", "a/b_x_cg.hbn"},
      {"dir.v2/shader", "dir.v2/shader.hbn"},
      {"dir.v2\\a.b.cg", "dir.v2\\a_b_cg.hbn"},
      {"c:\\x.y/z.w\\f.cgfx", "c:\\x.y/z.w\\f_cgfx.hbn"},
      {".hidden", "_hidden.hbn"},
      {"trailing.", "trailing_.hbn"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(parse({"-E", c.input})) << c.input;
    EXPECT_STREQ(options().outputFileName(), c.output);
    // Deriving the output name must leave the input name as the user wrote it.
    EXPECT_STREQ(options().inputFileName(), c.input);
  }
}

TEST_F(OptionsTest, DependencyOptions) {
  // A null target marks the rows without dependency output; it also supplies the expected value of
  // emitDependencies(). A null file name means that no file name is chosen or derived, as when
  // dependencies go to standard output.
  const struct {
    Arguments arguments;
    bool preprocessOnly;
    int textDestination;
    int dependencyDestination;
    const char *dependencyFile;
    const char *target;
    bool phony;
  } cases[] = {
      // No dependency output: nothing is derived.
      {{"-E"}, true, TextToStdout, DependenciesNotChosen, nullptr, nullptr, false},
      {{"-M"}, true, TextNowhere, DependenciesToStdout, nullptr, "d/a_b_cg.hbn", false},
      {{"-MM", "-MP"}, true, TextNowhere, DependenciesToStdout, nullptr, "d/a_b_cg.hbn", true},
      // -E with -M still writes no preprocessed text.
      {{"-E", "-M"}, true, TextNowhere, DependenciesToStdout, nullptr, "d/a_b_cg.hbn", false},
      {{"-M", "-MF", "deps.txt"},
       true,
       TextNowhere,
       DependenciesToFile,
       "deps.txt",
       "d/a_b_cg.hbn",
       false},
      // -MF first: -M leaves the chosen destination alone.
      {{"-MF", "deps.txt", "-M"},
       true,
       TextNowhere,
       DependenciesToFile,
       "deps.txt",
       "d/a_b_cg.hbn",
       false},
      {{"-MD", "-profile", "orv_vp_hxt4"},
       false,
       TextNowhere,
       DependenciesToFile,
       "d/a_b_cg.d",
       "d/a_b_cg.hbn",
       false},
      {{"-MMD", "-E"}, true, TextToStdout, DependenciesToFile, "d/a_b_cg.d", "d/a_b_cg.hbn", false},
      {{"-M", "-MD"}, true, TextNowhere, DependenciesToFile, "d/a_b_cg.d", "d/a_b_cg.hbn", false},
      {{"-M", "-MT", "out.o"}, true, TextNowhere, DependenciesToStdout, nullptr, "out.o", false},
      {{"-M", "-MQ", "out.o"}, true, TextNowhere, DependenciesToStdout, nullptr, "out.o", false},
      {{"-M", "-MG"}, true, TextNowhere, DependenciesToStdout, nullptr, "d/a_b_cg.hbn", false},
      {{"-MG", "-MM"}, true, TextNowhere, DependenciesToStdout, nullptr, "d/a_b_cg.hbn", false},
  };
  for (const auto &c : cases) {
    Arguments arguments = c.arguments;
    // The input comes last, so the derived names depend on settling them after all options are
    // read. From "d/a.b.cg" come the target "d/a_b_cg.hbn" and, with -MD or -MMD, the file
    // "d/a_b_cg.d".
    arguments.push_back("d/a.b.cg");
    ASSERT_TRUE(parse(arguments)) << describe(c.arguments);
    const CommandLineOptions &o = options();
    EXPECT_EQ(o.preprocessOnly(), c.preprocessOnly) << describe(c.arguments);
    EXPECT_EQ(o.preprocessedTextDestination(), c.textDestination) << describe(c.arguments);
    EXPECT_EQ(o.dependencyDestination(), c.dependencyDestination) << describe(c.arguments);
    EXPECT_EQ(o.emitDependencies(), c.target != nullptr) << describe(c.arguments);
    EXPECT_EQ(o.phonyTargets(), c.phony) << describe(c.arguments);
    // EXPECT_STREQ accepts two null pointers as equal and tells null from an empty string, so the
    // null entries of the table can be compared directly.
    EXPECT_STREQ(o.dependencyFileName(), c.dependencyFile) << describe(c.arguments);
    EXPECT_STREQ(o.dependencyTargetName(), c.target) << describe(c.arguments);
  }
}

// Each '$' is doubled in a derived name and in one given by -MQ. Of several names the last counts,
// but an -MT anywhere turns the doubling off for good: after "-MT t$", a later "-MQ q$" gives "q$"
// and not "q$$". An empty name counts as given and is not replaced by the derived one.
TEST_F(OptionsTest, DependencyTargetsQuoteDollarsUnlessGivenByMT) {
  const struct {
    Arguments arguments;
    const char *target;
  } cases[] = {
      {{"-M", "$a$$b.cg"}, "$$a$$$$b_cg.hbn"},
      {{"-M", "-MQ", "$(OUT)/x$", "a.cg"}, "$$(OUT)/x$$"},
      {{"-M", "-MT", "$(OUT)/x$", "a.cg"}, "$(OUT)/x$"},
      {{"-M", "-MT", "t$", "-MQ", "q$", "a.cg"}, "q$"},
      {{"-M", "-MQ", "q$", "-MT", "t$", "a.cg"}, "t$"},
      {{"-MD", "-E", "-MQ", "", "a.cg"}, ""},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(parse(c.arguments)) << describe(c.arguments);
    EXPECT_STREQ(options().dependencyTargetName(), c.target) << describe(c.arguments);
  }
}

// The name is made from the output name and not from the input: "a.cg" becomes "a_cg.hbn" and then
// "a_cg.d". Dots in directories are therefore never taken for the extension.
TEST_F(OptionsTest, DependencyFileNameReplacesTheLastExtension) {
  // The output name always ends in ".hbn", whatever the input looks like.
  const struct {
    const char *input, *dependencyFile;
  } cases[] = {
      {"a.cg", "a_cg.d"},
      {"dir.v2/a", "dir.v2/a.d"},
      {".cg", "_cg.d"},
      {"x.y\\", "x.y\\.d"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(parse({"-MD", "-E", c.input})) << c.input;
    EXPECT_STREQ(options().dependencyFileName(), c.dependencyFile) << c.input;
  }
}

TEST_F(OptionsTest, SuppressListsAreNumbers) {
  // Numbers are decimal, so "07" is 7. Large values stop at INT_MAX and do not wrap: 4294967297 is
  // 2^32 + 1 and would be 1 if cut to 32 bits. Items of 15 digits are still accepted here; the 16
  // digits in the table of rejected lists are not.
  const struct {
    std::string argument;
    std::vector<uint32_t> numbers;
  } accepted[] = {
      {"-Wsuppress=5203", {5203}},
      {"-Wsuppress=5203,5206", {5203, 5206}},
      {"-Wsuppress=0,07", {0, 7}},
      // A blank ends the list; the rest of the argument is not read.
      {"-Wsuppress=5203 5206", {5203}},
      {"-Wsuppress=1,2 ,x", {1, 2}},
      // As a number is read, the digits it starts with count.
      {"-Wsuppress=12ab,3", {12, 3}},
      {"-Wsuppress=123456789012345", {INT_MAX}},
      {"-Wsuppress=2147483647", {INT_MAX}},
      {"-Wsuppress=2147483648", {INT_MAX}},
      {"-Wsuppress=4294967297", {INT_MAX}},
      {"-Wsuppress=999999999999999,1", {INT_MAX, 1}},
  };
  for (const auto &c : accepted) {
    ASSERT_TRUE(parse({c.argument, "-E", "a.cg"})) << c.argument;
    EXPECT_EQ(suppressed(options()), c.numbers) << c.argument;
    EXPECT_EQ(shown(), Messages{}) << c.argument;
  }
  // Numbers add up over several options.
  ASSERT_TRUE(parse({"-Wsuppress=1", "-E", "--Wsuppress=2,3", "a.cg"}));
  EXPECT_EQ(suppressed(options()), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(OptionsTest, SuppressListErrorsNameTheBadItem) {
  // An item is empty when nothing follows the '=' or the last comma. An item that would begin with
  // a comma or a blank is reported with everything after it, so "1,,2" names ",2". The limit on
  // length counts characters and not the value: sixteen digits are refused even when they only
  // spell 1.
  const struct {
    std::string argument;
    std::string item;
  } rejected[] = {
      {"-Wsuppress=", ""},
      {"-Wsuppress=5203,", ""},
      {"-Wsuppress=,5203", ",5203"},
      {"-Wsuppress=1,,2", ",2"},
      {"-Wsuppress= 5203", " 5203"},
      // Too long: the rest of the argument from the item on.
      {"-Wsuppress=1234567890123456", "1234567890123456"},
      {"-Wsuppress=1,99999999999999999999,2", "99999999999999999999,2"},
      {"-Wsuppress=0000000000000001 2", "0000000000000001 2"},
      // Not a number: the item alone.
      {"-Wsuppress=abc", "abc"},
      {"-Wsuppress=5,x1,6", "x1"},
      {"-Wsuppress=-1", "-1"},
      {"-Wsuppress=+1", "+1"},
      {"-Wsuppress=D5203 x", "D5203"},
  };
  for (const auto &c : rejected) {
    EXPECT_FALSE(parse({"-E", "a.cg", c.argument})) << c.argument;
    EXPECT_EQ(shown(),
              Messages{"D0416: '" + c.item + "' is not a valid warning number for 'Wsuppress'"})
        << c.argument;
  }
}

// Both kinds of separator end the directory part. Only one final ".exe" in lower case is removed,
// so "x.exe.exe" gives "x.exe" and "tool.EXE" stays whole. Without an argv[0] the name falls back
// to "shadelint".
TEST(ProgramName, StripsTheDirectoryAndExe) {
  const struct {
    const char *argv0;
    std::string name;
  } cases[] = {
      {"shadelint", "shadelint"},
      {"/usr/bin/shadelint", "shadelint"},
      {"C:\\sdk\\bin\\shadelint.exe", "shadelint"},
      {"bin/tool.EXE", "tool.EXE"},
      {"a.exe", "a"},
      {".exe", ""},
      {"exe", "exe"},
      {"x.exe.exe", "x.exe"},
      {"dir/", ""},
      {nullptr, "shadelint"},
  };
  for (const auto &c : cases) {
    // Starts at -1 so that a call which fails to set it cannot pass: converted to size_t it
    // becomes the largest value, and building the string throws.
    int length = -1;
    const char *name = programName(c.argv0, length);
    // The name is read by its length and not up to a NUL. For "C:\sdk\bin\shadelint.exe" the
    // length has to be 9, which leaves out the ".exe" that may still follow in memory.
    EXPECT_EQ(std::string(name, static_cast<size_t>(length)), c.name)
        << (c.argv0 ? c.argv0 : "(null)");
  }
}

} // namespace
