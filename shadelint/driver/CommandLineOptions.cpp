/*
 * Reads the argument vector into the settings of a run and prints the usage and version texts. The
 * parse loop hands each argument that starts with '-' to parseOption, which sets a flag or moves
 * the shared cursor on to the option's value; the first other argument becomes the input name.
 * Options act in the order given, so of two that set the same switch the later wins. What depends
 * on several options together, such as the output and dependency names, is settled by
 * finishParsing after the loop.
 */
#include "driver/CommandLineOptions.h"

#include "diagnostics/Console.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/TextEncoding.h"
#include "driver/VersionRecord.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include <climits>
#include <cstring>

namespace shadelint {

namespace {

// The search-path list's arena holds four paths of 32 bytes per block.
constexpr uint32_t kSearchPathCapacity = 4;
constexpr size_t kSearchPathBytes = 32;

// The usage text's rows put their description at this display column,
// counted after the three leading blanks.
constexpr unsigned kDescriptionColumn = 24;

// The line under the usage line: 80 '-'.
constexpr char kRule[] = "----------------------------------------"
                         "----------------------------------------";
// The 81 is the 80 dashes and the terminating NUL.
static_assert(sizeof(kRule) == 81);

// A -Wsuppress item longer than this is not a number.
constexpr size_t kMaxWarningNumberLength = 15;

// This enum and kUsageTexts expand the same SL_USAGE_TEXT entries of one .def file, so an
// enumerator's value is the index of its text.
enum UsageTextName : int {
#define SL_USAGE_TEXT(Name, English, Japanese) Usage##Name,
#include "driver/UsageText.def"
};

const char *const kUsageTexts[][2] = {
#define SL_USAGE_TEXT(Name, English, Japanese) {English, Japanese},
#include "driver/UsageText.def"
};

// One line of the option table: a group heading has no description.
struct UsageRow {
  // Both arrays are indexed by textLanguageIndex: 0 is English, 1 is Japanese.
  const char *option[2];
  const char *description[2];
};

const UsageRow kUsageRows[] = {
#define SL_USAGE_GROUP(English, Japanese) {{English, Japanese}, {nullptr, nullptr}},
#define SL_USAGE_ROW(OptionEnglish, OptionJapanese, English, Japanese)                             \
  {{OptionEnglish, OptionJapanese}, {English, Japanese}},
#include "driver/UsageText.def"
};

// Every language but Japanese falls back to the English texts.
int textLanguageIndex() { return currentLanguage() == LanguageJapanese ? 1 : 0; }

const char *usageText(UsageTextName name) { return kUsageTexts[name][textLanguageIndex()]; }

// Counts display columns, not bytes, so that Japanese option names line up. The loop relies on
// decodeUtf8 to move `text` on past each character.
unsigned textDisplayWidth(const char *text, Language userLanguage) {
  unsigned width = 0;
  while (*text) {
    bool ok;
    width += displayWidth(decodeUtf8(text, ok), userLanguage);
  }
  return width;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// The leading decimal digits of `text` as a non-negative int. A value beyond
// the int range saturates, as the checker's Windows runtime reads it.
int readLeadingNumber(const char *text) {
  // The check after each digit keeps `value` at INT_MAX or less before the next multiplication,
  // which a long long holds with room to spare. "2147483648" gives INT_MAX, and a text without a
  // leading digit gives 0.
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX)
      return INT_MAX;
  }
  return static_cast<int>(value);
}

} // namespace

// The result points into argv0 and is not cut there, so it has to be printed with `length`:
// "C:\bin\shadelint.exe" gives a pointer to "shadelint.exe" and the length 9.
const char *programName(const char *argv0, int &length) {
  // A program can be started with no arguments at all.
  const char *name = argv0 ? argv0 : "shadelint";
  for (const char *p = name; *p; ++p)
    if (isPathSeparator(*p))
      name = p + 1;
  size_t size = std::strlen(name);
  if (size >= 4 && std::strcmp(name + size - 4, ".exe") == 0)
    size -= 4;
  length = static_cast<int>(size);
  return name;
}

// The target starts as a placeholder, because target() dereferences the pointer even when no
// -profile has been read.
CommandLineOptions::CommandLineOptions(DiagnosticEngine &engine, UiLanguage &language)
    : engine_(engine), searchPaths_(kSearchPathCapacity, kSearchPathBytes),
      target_(createPlaceholderTarget()), language_(language), passControl_(new PassControl),
      transformControl_(new TransformControl), featureControl_(new FeatureControl) {}

// Defined here, where TargetDescription is a complete type, as the unique_ptr member needs to
// delete it.
CommandLineOptions::~CommandLineOptions() = default;

bool CommandLineOptions::parse(int argc, char **argv) {
  for (int index = 1; index < argc; ++index) {
    char **cursor = argv + index;
    if ((*cursor)[0] == '-') {
      if (!parseOption(cursor, argc - index))
        return false;
      // The cursor is now on the last argument the option used. For "-entry foo" at positions 3
      // and 4 the index becomes 4, and the loop goes on with 5.
      index = static_cast<int>(cursor - argv);
    } else if (!inputFileName_) {
      inputFileName_ = *cursor;
    } else {
      engine_.report(msg::core::TooManyInputFiles).addString(*cursor);
      return false;
    }
  }
  // No message is given here. A command line with only -version ends here too, so
  // versionRequested() has to be looked at to tell it from an incomplete one.
  if (!inputFileName_ || (!profile_ && !preprocessOnly_))
    return false;
  return finishParsing();
}

bool CommandLineOptions::parseOption(char **&cursor, int remaining) {
  const char *argument = *cursor;
  if (argument[0] != '-')
    internalError(FatalInternal);
  // Long names are accepted after one dash or two; the short options further down only after one.
  // A lone "-" leaves an empty name, which matches nothing and is reported as an unknown flag.
  bool singleDash = argument[1] != '-';
  const char *name = argument + (singleDash ? 1 : 2);
  auto is = [name](const char *candidate) { return std::strcmp(name, candidate) == 0; };
  const char *value = nullptr;

  // Returns false without a message to stop parsing at once; helpRequested() tells this from an
  // error.
  if (is("help")) {
    helpRequested_ = true;
    return false;
  }
  if (is("lang"))
    return takeValue(cursor, remaining, value) && selectLanguage(value);
  if (is("version")) {
    versionRequested_ = true;
    return true;
  }
  if (is("profile"))
    return takeValue(cursor, remaining, value) && selectProfile(value);
  if (is("entry")) {
    if (!takeValue(cursor, remaining, value))
      return false;
    entryFunctionName_ = value;
    return true;
  }
  if (is("include")) {
    if (!takeValue(cursor, remaining, value))
      return false;
    addForcedInclude(value);
    return true;
  }

  // Switches: the name and what it sets.
  static const struct {
    const char *name;
    // A pointer to member lets one loop set flags of this class as well as those inherited from
    // CompileOptions.
    bool CommandLineOptions::*flag;
    bool value;
  } kSwitches[] = {
      {"nostdlib", &CommandLineOptions::noStandardLibrary, true},
      {"nocolor", &CommandLineOptions::colour_, false},
      {"fx", &CommandLineOptions::cgfx, true},
      {"nofx", &CommandLineOptions::cgfx, false},
      {"Werror", &CommandLineOptions::warningsAsErrors, true},
      {"Wperf", &CommandLineOptions::performanceWarnings, true},
      {"pedantic", &CommandLineOptions::pedantic, true},
      {"pedantic-error", &CommandLineOptions::pedanticErrors, true},
      {"fastmath", &CommandLineOptions::fastMath, true},
      {"nofastmath", &CommandLineOptions::fastMath, false},
      {"fastprecision", &CommandLineOptions::fastPrecision, true},
      {"nofastprecision", &CommandLineOptions::fastPrecision, false},
      {"fastint", &CommandLineOptions::fastInt, true},
      {"invpos", &CommandLineOptions::positionInvariant, true},
      {"forceperinstance", &CommandLineOptions::forcePerInstance, true},
      {"nofastint", &CommandLineOptions::fastInt, false},
  };
  // Names are compared whole, so "pedantic" does not catch "pedantic-error" and the order of the
  // table does not matter.
  for (const auto &entry : kSwitches) {
    if (is(entry.name)) {
      this->*entry.flag = entry.value;
      return true;
    }
  }
  // Sets two flags, so it does not fit the table. A later -fastmath or -fastprecision turns its
  // own flag on again.
  if (is("bestprecision")) {
    fastMath = false;
    fastPrecision = false;
    return true;
  }
  // Has to come before the 'W' case below, which would read "-Wsuppress=..." as a bad warning
  // level. -Werror and -Wperf are caught by the table above for the same reason.
  if (std::strncmp(name, "Wsuppress", 9) == 0)
    return parseSuppressList(name + 9);

  if (singleDash) {
    if (is("C")) {
      keepComments_ = true;
      return true;
    }
    // With preprocessOnly_ set, parse no longer demands a profile.
    if (is("E")) {
      preprocessOnly_ = true;
      preprocessedTextDestination_ = TextToStdout;
      return true;
    }
    if (is("P")) {
      noLineDirectives_ = true;
      return true;
    }
    if (is("h")) {
      helpRequested_ = true;
      return false;
    }
    if (is("v")) {
      versionRequested_ = true;
      return true;
    }
    // These cases look at the first letter only, so whole names that begin with the same letter
    // must have been matched by now. The text of -D and -I has to be attached: a bare "-D" or "-I"
    // is accepted without effect.
    switch (name[0]) {
    case 'D':
      if (name[1])
        addDefine(name + 1);
      return true;
    case 'I':
      if (name[1])
        searchPaths_.addPath(name + 1);
      return true;
    case 'M':
      return parseDependencyOption(cursor, remaining);
    case 'O':
      if (parseLevel(argument, optimizationLevel))
        return true;
      engine_.report(msg::core::InvalidOptimizationLevel).addString(argument);
      return false;
    case 'W':
      if (parseLevel(argument, warningLevel))
        return true;
      engine_.report(msg::core::InvalidWarningLevel).addString(argument);
      return false;
    default:
      break;
    }
  }
  engine_.report(msg::core::UnrecognizedFlag).addString(argument);
  return false;
}

// `remaining` counts the option itself, so a value needs at least 2. The next argument is taken as
// it is, even when it begins with '-'.
bool CommandLineOptions::takeValue(char **&cursor, int remaining, const char *&value) {
  if (remaining < 2) {
    engine_.report(msg::core::MissingParameter).addString(*cursor);
    return false;
  }
  // The cursor is the caller's, passed by reference; moving it is how the parse loop learns to
  // skip the value.
  value = *++cursor;
  return true;
}

// The choice goes to the shared UiLanguage as soon as it is read and is not kept here.
bool CommandLineOptions::selectLanguage(const char *name) {
  if (std::strcmp(name, "en") == 0) {
    language_.select(LanguageEnglish);
    return true;
  }
  if (std::strcmp(name, "jp") == 0) {
    language_.select(LanguageJapanese);
    return true;
  }
  engine_.report(msg::core::UnrecognizedDisplayLanguage)
      .addString(name)
      .addString("en")
      .addString("jp");
  return false;
}

bool CommandLineOptions::selectProfile(const char *name) {
  const ProfileDescriptor *profile = findProfile(name);
  if (!profile) {
    engine_.report(msg::core::UnrecognizedProfileName).addString(name);
    return false;
  }
  profile_ = profile;
  // The assignment destroys the previous target, so a reference obtained earlier from target() is
  // no longer valid.
  target_ = createTarget(0);
  return true;
}

// Keeps the raw argument and also writes it as a source line. "N=4" becomes "#define N 4" and "N"
// becomes "#define N 1". Only the first '=' splits, so "A=b=c" gives A the body "b=c", and "N="
// gives an empty body.
void CommandLineOptions::addDefine(const char *text) {
  defines_.pushBack(text);
  commandLineText_.appendString("#define ");
  if (const char *equals = std::strchr(text, '=')) {
    commandLineText_.appendBytes(text, static_cast<size_t>(equals - text));
    commandLineText_.appendChar(' ');
    commandLineText_.appendString(equals + 1);
  } else {
    commandLineText_.appendString(text);
    commandLineText_.appendString(" 1");
  }
  commandLineText_.appendChar('\n');
}

// Shares one text with the defines, in command-line order: the included file sees the -D options
// before it, not those after it.
void CommandLineOptions::addForcedInclude(const char *file) {
  forcedIncludes_.pushBack(file);
  commandLineText_.appendString("#include \"");
  commandLineText_.appendString(file);
  commandLineText_.appendString("\"\n");
}

// -O<level> and -W<level>: exactly one digit 0-4.
bool CommandLineOptions::parseLevel(const char *argument, int &level) {
  char digit = argument[2];
  // A bare "-O" has its NUL at index 2 and fails the digit test, so index 3 is not read beyond the
  // end. `level` keeps its value on failure.
  if (digit < '0' || digit > '4' || argument[3] != '\0')
    return false;
  level = digit - '0';
  return true;
}

bool CommandLineOptions::parseDependencyOption(char **&cursor, int remaining) {
  const char *name = *cursor + 1;
  auto is = [name](const char *candidate) { return std::strcmp(name, candidate) == 0; };
  if (is("MG")) {
    missingHeadersAllowed_ = true;
  } else if (is("M") || is("MM")) {
    emitDependencies_ = true;
    preprocessOnly_ = true;
    // Keeps a file chosen earlier, so "-MF f -M" and "-M -MF f" both send the rules to f.
    if (dependencyDestination_ == DependenciesNotChosen)
      dependencyDestination_ = DependenciesToStdout;
  } else if (is("MD") || is("MMD")) {
    // Unlike -M, this leaves preprocessOnly_ alone, so the rules come in addition to whatever the
    // run does otherwise.
    emitDependencies_ = true;
    dependencyDestination_ = DependenciesToFile;
  } else if (is("MP")) {
    phonyTargets_ = true;
  } else if (is("MF")) {
    if (!takeValue(cursor, remaining, dependencyFileName_))
      return false;
    dependencyDestination_ = DependenciesToFile;
  } else if (is("MT")) {
    if (!takeValue(cursor, remaining, dependencyTargetName_))
      return false;
    // A name from -MT is used exactly as given; otherwise finishParsing doubles its '$'
    // characters.
    quoteDependencyTarget_ = false;
  } else if (is("MQ")) {
    if (!takeValue(cursor, remaining, dependencyTargetName_))
      return false;
  } else {
    engine_.report(msg::core::UnrecognizedFlag).addString(*cursor);
    return false;
  }
  return true;
}

// `text` follows "Wsuppress": "=" and numbers separated by ',', ended by the
// end of the argument or a blank.
bool CommandLineOptions::parseSuppressList(const char *text) {
  // "=7203,5206" stores 7203 and then 5206. Numbers stored before a faulty item stay in the list,
  // but the parse as a whole fails.
  if (*text != '=') {
    engine_.report(msg::core::ExpectedEqualsAfter).addString("Wsuppress");
    return false;
  }
  const char *item = text + 1;
  for (;;) {
    // The length is 0 for an empty item, so "=", "=1,,2" and a trailing ',' are all errors.
    size_t length = std::strcspn(item, ", ");
    if (length < 1 || length > kMaxWarningNumberLength) {
      engine_.report(msg::core::InvalidWarningNumber).addString(item).addString("Wsuppress");
      return false;
    }
    if (item[0] < '0' || item[0] > '9') {
      // The item is not NUL-terminated where it ends, so the message needs a copy cut to its
      // length.
      CharBuffer itemText;
      itemText.appendBytes(item, length);
      itemText.appendChar('\0');
      engine_.report(msg::core::InvalidWarningNumber)
          .addString(itemText.data())
          .addString("Wsuppress");
      return false;
    }
    suppressedNumbers_.pushBack(static_cast<uint32_t>(readLeadingNumber(item)));
    // At a blank or the end the list is complete; whatever follows a blank is not looked at.
    if (item[length] != ',')
      return true;
    item += length + 1;
  }
}

bool CommandLineOptions::finishParsing() {
  // The output name: every '.' of the file name part becomes '_', then ".hbn".
  outputNameBuffer_.initFromString(inputFileName_);
  // Only dots after the last separator change, so directories keep theirs: "fx.d/a.b.cg" gives
  // "fx.d/a_b_cg.hbn".
  size_t nameStart = 0;
  for (size_t i = 0; i < outputNameBuffer_.length(); ++i)
    if (isPathSeparator(outputNameBuffer_[i]))
      nameStart = i + 1;
  for (size_t i = nameStart; i < outputNameBuffer_.length(); ++i)
    if (outputNameBuffer_[i] == '.')
      outputNameBuffer_[i] = '_';
  outputNameBuffer_.appendString(".hbn");
  outputNameBuffer_.appendChar('\0');
  // Taken only after the last append, because growing the buffer can move its bytes.
  outputFileName_ = outputNameBuffer_.data();

  commandLineTextLength_ = commandLineText_.length();
  // No line may be added after this, as it would land behind the NUL and outside the recorded
  // length.
  commandLineText_.appendChar('\0');

  if (emitDependencies_) {
    // Rules bound for standard output must not be mixed with the -E text, so that text is dropped.
    // With "-E -MD" the rules go to a file and the text still goes to standard output.
    if (dependencyDestination_ != DependenciesToFile) {
      preprocessedTextDestination_ = TextNowhere;
    } else if (!dependencyFileName_) {
      // The output name with its extension replaced by "d"; a leading '.'
      // does not start an extension.
      const char *dot = std::strrchr(outputFileName_, '.');
      // For "a_cg.hbn" the stem is the 4 bytes "a_cg", which makes the file name "a_cg.d".
      size_t stem = dot && dot != outputFileName_ ? static_cast<size_t>(dot - outputFileName_)
                                                  : std::strlen(outputFileName_);
      dependencyFileBuffer_.initFromBytes(outputFileName_, stem);
      dependencyFileBuffer_.appendString(".d");
      dependencyFileBuffer_.appendChar('\0');
      dependencyFileName_ = dependencyFileBuffer_.data();
    }
    if (!dependencyTargetName_)
      dependencyTargetName_ = outputFileName_;
    if (quoteDependencyTarget_) {
      // make reads "$$" as one '$'.
      quotedTargetBuffer_.clear();
      // A target "fx$1_cg.hbn" becomes "fx$$1_cg.hbn". The old name is read to its end before the
      // pointer is moved to the new buffer.
      for (const char *p = dependencyTargetName_; *p; ++p) {
        if (*p == '$')
          quotedTargetBuffer_.appendChar('$');
        quotedTargetBuffer_.appendChar(*p);
      }
      quotedTargetBuffer_.appendChar('\0');
      dependencyTargetName_ = quotedTargetBuffer_.data();
    }
  }

  // Checked here because -MG may stand before the option it needs. -MD does not set
  // preprocessOnly_, so "-MD -MG" fails while "-E -MD -MG" passes.
  if (missingHeadersAllowed_ && !(preprocessOnly_ && emitDependencies_)) {
    engine_.report(msg::core::MgRequiresMOrMm);
    return false;
  }
  return true;
}

void CommandLineOptions::printVersion(const char *argv0, const VersionRecord &version) const {
  int nameLength;
  const char *name = programName(argv0, nameLength);
  printStdout("%.*s: SDK %d.%d.%d build %d (%s)\n", nameLength, name, version.versionMajor,
              version.versionMinor, version.versionPatch, version.buildNumber, version.buildDate);
}

void CommandLineOptions::printRow(const char *option, const char *description) const {
  unsigned width = textDisplayWidth(option, language_.userDefault());
  // An option 10 columns wide gets 14 blanks. One that reaches column 24 or goes past it still
  // gets one blank, so it never runs into its description.
  int blanks = width < kDescriptionColumn ? static_cast<int>(kDescriptionColumn - width) : 1;
  printStdout("   %s%*s%s\n", option, blanks, "", description);
}

void CommandLineOptions::printUsage(const char *argv0, const VersionRecord &version) const {
  int language = textLanguageIndex();
  int nameLength;
  const char *name = programName(argv0, nameLength);
  // This text and the version line are themselves format strings: in both languages their
  // conversions have to match the arguments here in type and order.
  printStdout(usageText(UsageUsageLine), nameLength, name);
  printStdout("%s\n", kRule);
  printStdout(usageText(UsageVersionLine), version.versionMajor, version.versionMinor,
              version.versionPatch, version.buildNumber, version.buildDate);
  // Printed through "%s", so a '%' in these texts comes out as it stands.
  printStdout("%s", usageText(UsageFirstNotice));
  printStdout("%s", usageText(UsageSecondNotice));
  printStdout("\n");

  bool first = true;
  for (const UsageRow &row : kUsageRows) {
    if (!row.description[0]) {
      // An empty line separates the groups, so the first heading gets none before it.
      if (!first)
        printStdout("\n");
      first = false;
      printStdout("%s\n", row.option[language]);
      continue;
    }
    printRow(row.option[language], row.description[language]);
  }
  printStdout("\n");

  printStdout("%s", usageText(UsageProfilesHeading));
  printStdout("%s", usageText(UsageVertexProfile));
  printStdout("%s", usageText(UsageFragmentProfile));
}

} // namespace shadelint
