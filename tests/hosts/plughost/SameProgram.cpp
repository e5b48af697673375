/*
 * Reads recorded compiles, unpacks the text each one delivered and runs the checker in this
 * process on both the shader and that text to find where they part. readRecords parses the
 * length-counted record file and calls unpack on the delivered text as it goes, so a text that
 * does not decode travels on as a fault, which difference reports before running anything. For the
 * rest, difference writes two input files and gives each to runSide, which preprocesses it and
 * then checks it with an observer that keeps the first IR. The runs share the global gObserver and
 * redirect the output of the whole process, so they must follow one another and never overlap.
 */
#include "SameProgram.h"
#include "StreamRedirection.h"

#include "driver/Driver.h"
#include "driver/Entry.h"
#include "driver/ModuleObserver.h"
#include "ir/IrReader.h"
#include "ir/Module.h"
#include "packing/SourceTokens.h"
#include "passes/PassManager.h"
#include "passes/PipelineBuilder.h"
#include "plugin/CompilerCgKLD.h"
#include "plugin/CompilerTools.h"
#include "plugin/PluginState.h"
#include "plugin/lzma/LzmaLib.h"
#include "runtime/Base64.h"
#include "runtime/Word.h"
#include "support/StringOutputStream.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include "support/TextConversion.h"

#include <io.h>
#include <sys/stat.h>
#endif

namespace sameprogram {

namespace fs = std::filesystem;
using namespace shadelint;

namespace {

const char *const kCopyName = "same-program-copy.cg";

// Going through char8_t makes the path read the bytes as UTF-8 on every platform; a plain char
// string would be taken in the native narrow encoding on Windows.
fs::path pathOf(const std::string &utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string textOf(const fs::path &path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// An earlier run's content is cut off on opening. Binary mode on Windows keeps line feeds as they
// are written, so the text reads back unchanged.
int openForWriting(const fs::path &path) {
#ifdef _WIN32
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
#endif
}

// Binary mode matters to readRecords, whose counts are byte counts. A file that cannot be opened
// gives an empty string, not an error.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The module as IR generation made it: printed before the first pass runs
// over it, the pipeline then run as the checker runs it.
class FirstIr final : public ModuleObserver {
public:
  // The pipeline is built here and the hook is set on the same manager. The hook holds this
  // object's address, so the observer must outlive the run; runSide keeps it as a local until
  // after runChecker returns.
  void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                      const DataLayout &layout, bool phaseSplit) override {
    buildPipeline(manager, layout, settings, phaseSplit);
    manager.setBeforePassHook([this](const Pass &, Module &module) {
      if (printed_)
        return;
      // The hook is called again for later passes, when the module may already have changed; the
      // flag keeps the first print.
      printed_ = true;
      StringOutputStream text;
      module.print(text, 0, false);
      // The facts are joined to the printed text, so a difference in either one makes the two
      // sides' IR strings differ.
      ir_ = std::string(text.text(), text.length()) + writeModuleFacts(module);
    });
  }
  bool passesRan(Module &, bool result) override { return result; }
  const std::string &ir() const { return ir_; }

private:
  bool printed_ = false;
  std::string ir_;
};

// The entry functions take a plain driver function with no room for an observer, so runChecker
// leaves it here for observedDriver to pick up.
ModuleObserver *gObserver = nullptr;

int observedDriver(UiLanguage &language, int argc, char **argv) {
  return runDriverObserved(language, argc, argv, gObserver);
}

// One run of the checker in this process: its standard output into `out`,
// its standard error into `errors`, `observer` watching the module. Gives the
// exit code.
int runChecker(std::vector<std::string> arguments, const fs::path &out, const fs::path &errors,
               ModuleObserver *observer) {
  // What the checker prints goes to the files, not to this program's streams.
  testsupport::StreamRedirection redirection(openForWriting(out), openForWriting(errors));
  arguments.insert(arguments.begin(), "shadelint");
  gObserver = observer;
  int code;
#ifdef _WIN32
  // All the strings are in place before the first pointer is taken: growing this vector later
  // could move short strings, whose characters lie inside the string object, and leave the
  // pointers in wide dangling.
  std::vector<std::wstring> texts;
  for (const std::string &argument : arguments) {
    std::u16string text = utf8ToUtf16(argument.c_str());
    texts.emplace_back(text.begin(), text.end());
  }
  std::vector<wchar_t *> wide;
  for (std::wstring &text : texts)
    wide.push_back(text.data());
  wide.push_back(nullptr);
  code = runEntryWide(int(texts.size()), wide.data(), observer ? observedDriver : runDriver);
#else
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  code = runEntry(int(arguments.size()), argv.data(), observer ? observedDriver : runDriver);
#endif
  // The observer belongs to the caller and may be gone after this run, so its address is not kept.
  gObserver = nullptr;
  return code;
}

// Program type 0 takes the first profile and any other value the second. Both sides are run with
// this one list, so what differs between them comes from their texts.
std::vector<std::string> checkerOptions(const DeliveredCompile &compile) {
  std::vector<std::string> options = {"-profile",
                                      compile.programType == 0 ? "orv_vp_hxt4" : "orv_fp_hxt4"};
  for (const std::string &directory : compile.includeDirectories)
    options.push_back("-I" + directory);
  for (const std::string &define : compile.defines)
    options.push_back("-D" + define);
  options.insert(options.end(), {"-DSHADER_API_KLD", "-DSHADER_API_MOBILE", "-DSHADER_API_HXT4",
                                 "-entry", compile.entry});
  return options;
}

// __FILE__ of the shader as the engine names it.
std::string engineLiteral(const std::string &path) {
  std::string literal = "\"";
  for (char c : path) {
    // A backslash becomes a slash before anything is escaped, so the only backslashes in the
    // literal are those of escapes: a\b"c comes out as "a/b\"c".
    if (c == '\\')
      c = '/';
    if (c == '"')
      literal += '\\';
    // Control bytes are written as three octal digits, a tab as \011. An octal escape ends after
    // three digits, so a digit that follows in the path is not drawn into it.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", unsigned(static_cast<unsigned char>(c)));
      literal += escaped;
      continue;
    }
    literal += c;
  }
  return literal + '"';
}

// Meant for lists already known to differ. Where one is the beginning of the other, no token pair
// differs and the counts tell it: a b against a b c gives "2 tokens against 3".
std::string firstDifference(const std::vector<std::string> &first,
                            const std::vector<std::string> &second) {
  for (size_t i = 0; i < first.size() && i < second.size(); ++i)
    if (first[i] != second[i])
      return "token " + std::to_string(i) + ": '" + first[i] + "' against '" + second[i] + "'";
  return std::to_string(first.size()) + " tokens against " + std::to_string(second.size());
}

// One side's runs: its preprocessed text, its exit code and its first IR.
struct Side {
  int preprocessCode;
  std::string preprocessed;
  int checkCode;
  std::string ir;
};

// The preprocessing run needs no observer. The checking run gets a fresh FirstIr, so its IR stays
// empty when the checker stops before the first pass.
Side runSide(const std::vector<std::string> &options, const std::string &input,
             const fs::path &folder) {
  Side side;
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-E", "-P", input});
  side.preprocessCode =
      runChecker(arguments, folder / "preprocessed.txt", folder / "preprocessed.err", nullptr);
  side.preprocessed = readFile(folder / "preprocessed.txt");
  arguments = options;
  arguments.push_back(input);
  FirstIr observer;
  side.checkCode = runChecker(arguments, folder / "check.out", folder / "check.out", &observer);
  side.ir = observer.ir();
  writeFile(folder / "ir.txt", side.ir);
  return side;
}

} // namespace

std::string difference(const DeliveredCompile &compile, const std::string &work) {
  if (!compile.fault.empty())
    return "the delivered text does not decode: " + compile.fault;
  fs::path folder = pathOf(work);
  fs::create_directories(folder / "copy");
  fs::create_directories(folder / "delivered");
  std::string source = compile.source;
  // The mark has to go before the prelude is put in front, or it would end up in the middle of the
  // text.
  if (source.rfind("\xEF\xBB\xBF", 0) == 0)
    source.erase(0, 3);
  fs::path copy = folder / "copy" / kCopyName;
  writeFile(copy, kld::ShaderPrelude + "#line 1\n" + source);
  fs::path delivered = folder / "delivered" / "delivered.cg";
  writeFile(delivered, compile.delivered);

  std::vector<std::string> options = checkerOptions(compile);
  std::string copyName = textOf(copy);
  Side checked = runSide(options, copyName, folder / "copy");
  Side packed = runSide(options, textOf(delivered), folder / "delivered");

  std::vector<std::string> differences;
  if (checked.preprocessCode != 0 || packed.preprocessCode != 0)
    differences.push_back("-E -P exited with " + std::to_string(checked.preprocessCode) +
                          " (shader) and " + std::to_string(packed.preprocessCode) +
                          " (delivered text)");
  // The copy's __FILE__ holds its path in the work folder, which the delivered text cannot
  // contain. It is swapped for the engine's name before the split into tokens; the delivered side
  // is compared as it stands.
  kld::replaceAll(checked.preprocessed, kld::checkerFileLiteral(copyName),
                  engineLiteral(compile.path));
  std::vector<std::string> expected = kld::sourceTokens(checked.preprocessed);
  std::vector<std::string> got = kld::sourceTokens(packed.preprocessed);
  if (expected != got)
    differences.push_back("another program was delivered: " + firstDifference(expected, got));
  // Only success against failure counts: exit codes 1 and 2 are the same verdict, 0 and 1 are not.
  if ((checked.checkCode == 0) != (packed.checkCode == 0))
    differences.push_back("the check gave " + std::to_string(checked.checkCode) +
                          ", the delivered text " + std::to_string(packed.checkCode));
  if (checked.ir != packed.ir)
    differences.push_back("IR generation gave other IR");
  std::string text;
  for (const std::string &difference : differences)
    text += (text.empty() ? "" : "; ") + difference;
  return text.empty() ? text : text + " (" + work + ")";
}

// Works from the outside in: the digest, the section lines, the Base64 text, then the compressed
// stream. The first check that fails sets the fault and ends the work; on success the fault is
// left untouched.
std::optional<std::string> unpack(const std::string &packed, std::string &fault) {
  auto fail = [&](const std::string &why) -> std::optional<std::string> {
    fault = why;
    return std::nullopt;
  };
  if (packed.find('\r') != std::string::npos)
    return fail("a CR in the packed text");
  size_t digestAt = packed.find("[MD5]\n");
  if (digestAt == std::string::npos)
    return fail("no [MD5] section");
  std::string head = packed.substr(0, digestAt);
  uint8_t digest[16];
  char hex[33] = {};
  kld::computeMD5(reinterpret_cast<const uint8_t *>(head.data()), head.size(), digest);
  mirel::bytesToHex(digest, 16, hex);
  // The 6 is the length of "[MD5]" and its line feed. Comparing through to the end of the text
  // also refuses anything after the digest line.
  if (packed.substr(digestAt + 6) != std::string(hex) + "\n")
    return fail("the MD5 line does not cover the text before it");
  std::vector<std::string> lines;
  std::stringstream stream(head);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  if (lines.size() < 6 || lines[1] != "[Meta]" || lines[3] != "[Shader]")
    return fail("the sections are not [Meta] and [Shader]");
  size_t preparedLength = std::stoul(lines[2]);
  std::string base64;
  size_t end = 5;
  for (; end < lines.size() && lines[end] != "[ShaderEnd]"; ++end) {
    if (lines[end].size() > 76)
      return fail("a Base64 line longer than 76 characters");
    base64 += lines[end] + "\n";
  }
  // The stated length includes a line feed for each Base64 line: lines of 76 and 4 characters make
  // 77 + 5 = 82. Reaching the end of the lines means that [ShaderEnd] was not found.
  if (end == lines.size() || base64.size() != std::stoul(lines[4]))
    return fail("the [Shader] length is not that of its text");
  // Base64 text is longer than the bytes it stands for, so a buffer of its size is enough, and is
  // then cut to the decoded count.
  std::vector<uint8_t> blob(base64.size());
  blob.resize(mirel::decodeBase64(base64, blob.data(), blob.size()));
  const uint8_t properties[] = {0x02, 0x00, 0x40, 0x00, 0x00};
  // The size is tested first, which keeps the comparison inside the blob and the subtraction of 5
  // below from wrapping around.
  if (blob.size() < 5 || std::memcmp(blob.data(), properties, 5) != 0)
    return fail("the LZMA properties are not 02 00 40 00 00");
  std::string prepared(preparedLength, '\0');
  // Goes in as the room available and comes back as the bytes written, so a stream that ends early
  // is caught by the comparison with the [Meta] length.
  size_t outSize = prepared.size();
  size_t inSize = blob.size() - 5;
  if (LzmaUncompress(reinterpret_cast<uint8_t *>(prepared.data()), &outSize, blob.data() + 5,
                     &inSize, blob.data(), 5) != 0 ||
      outSize != preparedLength)
    return fail("the compressed stream does not give the [Meta] length");
  if (prepared.find('\r') != std::string::npos)
    return fail("a CR in the prepared text");
  return prepared;
}

// A record runs from a "compile" line to an "end" line. Between them each field is a line with its
// name and byte count, then the value and one closing byte, so a value may itself contain line
// feeds.
std::vector<DeliveredCompile> readRecords(const std::string &path) {
  std::string data = readFile(pathOf(path));
  std::vector<DeliveredCompile> compiles;
  DeliveredCompile current;
  bool delivered = false;
  size_t at = 0;
  while (at < data.size()) {
    size_t lineEnd = data.find('\n', at);
    if (lineEnd == std::string::npos)
      break;
    std::string word = data.substr(at, lineEnd - at);
    at = lineEnd + 1;
    if (word == "compile") {
      current = DeliveredCompile();
      delivered = false;
      continue;
    }
    if (word == "end") {
      // Compiles without a delivered text are dropped here. One whose text failed to unpack is
      // kept, with its fault set.
      if (delivered)
        compiles.push_back(current);
      continue;
    }
    size_t blank = word.find(' ');
    std::string name = word.substr(0, blank);
    size_t count = std::stoul(word.substr(blank + 1));
    std::string value = data.substr(at, count);
    // For "type 1" followed by "0", the value is one byte and the position moves on by two, past
    // the closing byte. This happens before the name is looked at, so an unknown field is skipped
    // whole.
    at += count + 1;
    if (name == "shader") {
      current.shaderFile = value;
      // The source is read from disk now, not taken from the record, so the shader file must still
      // be as it was when compiled.
      current.source = readFile(pathOf(value));
    } else if (name == "path") {
      current.path = value;
    } else if (name == "type") {
      current.programType = std::stoi(value);
    } else if (name == "entry") {
      current.entry = value;
    } else if (name == "include") {
      current.includeDirectories.push_back(value);
    } else if (name == "define") {
      current.defines.push_back(value);
    } else if (name == "delivered") {
      std::optional<std::string> prepared = unpack(value, current.fault);
      current.delivered = prepared.value_or(std::string());
      delivered = true;
    }
  }
  return compiles;
}

} // namespace sameprogram
