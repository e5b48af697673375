#include "PluginFuzzCase.h"

#include "EngineParseOutput.h"
#include "SameProgram.h"

#include "plugin/CompilerCgKLD.h"
#include "plugin/PluginState.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace pluginfuzz {

namespace fs = std::filesystem;

namespace {

// Reads the input one choice at a time; past its end every choice is the
// first, and nothing happens by chance.
class Choices {
public:
  Choices(const uint8_t *data, size_t size) : m_Data(data), m_Size(size) {}
  unsigned pick(unsigned count) { return m_At < m_Size ? m_Data[m_At++] % count : 0; }
  bool chance(unsigned inEight) { return pick(8) >= 8 - inEight; }

private:
  const uint8_t *m_Data;
  size_t m_Size;
  size_t m_At = 0;
};

const char *const kLineEnds[] = {"\n", "\r\n", "\r", "\n\r"};
// Characters the checker reads as white space and ignores: a non-breaking
// space, an e with an accent, a zero-width space, a byte-order mark.
const char *const kIgnored[] = {"\xC2\xA0", "\xC3\xA9", "\xE2\x80\x8B", "\xEF\xBB\xBF"};

// Writes lines of tokens with what the input chooses between them: blanks,
// ignored characters, comments and line continuations (with blanks before
// their line end sometimes), and a line end of any kind after each line.
class Writer {
public:
  explicit Writer(Choices &choices) : m_Choices(choices) {}

  void line(const std::vector<std::string> &tokens, bool directive = false) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      // Before a directive's '#' nothing but blanks and ignored characters:
      // a continuation or a comment there would end the directive's line
      // before it starts.
      between(i == 0, directive && i == 0);
      token(tokens[i]);
    }
    if (m_Choices.chance(1))
      m_Text += m_Choices.chance(4) ? " // note" : " /* note */";
    end();
  }
  // A line as it stands, ended by a line feed.
  void plainLine(const std::string &text) { m_Text += text + '\n'; }
  void end() { m_Text += kLineEnds[m_Choices.pick(4)]; }
  // The text, its last line end left out where the input says so.
  std::string text(bool dropLastLineEnd) {
    if (dropLastLineEnd) {
      while (!m_Text.empty() && (m_Text.back() == '\n' || m_Text.back() == '\r'))
        m_Text.pop_back();
    }
    return m_Text;
  }

private:
  void between(bool lineStart, bool beforeHash) {
    switch (m_Choices.pick(8)) {
    case 0:
      if (!lineStart)
        m_Text += ' ';
      break;
    case 1:
      m_Text += kIgnored[m_Choices.pick(4)];
      break;
    case 2:
      // A blank first: the continuation joins the lines, not the tokens.
      if (!lineStart)
        m_Text += ' ';
      if (!beforeHash)
        continuation();
      break;
    case 3:
      if (!beforeHash)
        m_Text += "/* c */";
      else if (!lineStart)
        m_Text += ' ';
      break;
    default:
      if (!lineStart)
        m_Text += ' ';
    }
  }
  void continuation() {
    m_Text += '\\';
    if (m_Choices.chance(1))
      m_Text += " \t";
    m_Text += kLineEnds[m_Choices.pick(4)];
  }
  // A token, continued inside now and then.
  void token(const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && m_Choices.pick(32) == 31)
        continuation();
      m_Text += text[i];
    }
  }

  Choices &m_Choices;
  std::string m_Text;
};

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// One of the directives a shader may carry at any line.
std::string directive(Choices &choices) {
  static const char *const kDirectives[] = {
      "# pragma pack_matrix ( row_major )", "# pragma message ( \"note\" )",
      "# pragma message __FILE__",          "# pragma unknown_setting 1",
      "# define TWICE(x) ((x) * 2)",        "# define dot(x,y) saturate(dot(x,y))",
  };
  return kDirectives[choices.pick(6)];
}

} // namespace

GeneratedShader generateShader(const uint8_t *data, size_t size) {
  Choices choices(data, size);
  GeneratedShader shader;
  shader.programType = choices.chance(2) ? 0 : 1;
  if (choices.chance(2))
    shader.defines.push_back("SCALE=2");

  // Headers: directives and a value of their own, each maybe ending inside
  // its last line, maybe with a byte-order mark.
  unsigned headerCount = choices.pick(3);
  std::vector<std::string> includes;
  for (unsigned h = 0; h < headerCount; ++h) {
    Writer header(choices);
    std::string name = "h" + std::to_string(h) + ".cgh";
    header.line(words("static const float from_h" + std::to_string(h) + " = __LINE__ ;"));
    for (unsigned d = choices.pick(3); d > 0; --d)
      header.line(words(directive(choices)), true);
    std::string text = header.text(choices.chance(4));
    if (choices.chance(1))
      text = "\xEF\xBB\xBF" + text;
    shader.headers.emplace_back(name, text);
    includes.push_back("# include \"" + name + "\"");
  }

  Writer source(choices);
  for (const std::string &include : includes) {
    source.line(words(include), true);
    if (choices.chance(2))
      source.line(words(directive(choices)), true);
  }
  if (choices.chance(3))
    source.line(words(directive(choices)), true);
  // The macro that calls its own name, ahead of its uses, as it stands or
  // laid out as anything else.
  if (choices.chance(2)) {
    if (choices.chance(4))
      source.plainLine("#define dot(x,y) saturate(dot(x,y))");
    else
      source.line(words("# define dot(x,y) saturate(dot(x,y))"), true);
  }
  bool vertex = shader.programType == 0;
  source.line(words(vertex ? "float4 main ( float4 v : POSITION ) : POSITION {"
                           : "float4 main ( float4 v : TEXCOORD0 ) : COLOR {"));
  // Values the IR shows: each line number, each header's, the macros'.
  std::string sum = "v";
  bool usesTwice = false;
  for (unsigned l = 0, count = 1 + choices.pick(4); l < count; ++l) {
    std::string name = "l" + std::to_string(l);
    switch (choices.pick(4)) {
    case 0:
      source.line(words("float " + name + " = __LINE__ ;"));
      break;
    case 1:
      source.line(words("float " + name + " = TWICE ( __LINE__ ) ;"));
      usesTwice = true;
      break;
    case 2:
      if (choices.chance(4))
        source.plainLine("float " + name + " = dot(v, v);");
      else
        source.line(words("float " + name + " = dot ( v , v ) ;"));
      break;
    default:
      source.line(words("float " + name + " = 0.5 + __LINE__ ;"));
    }
    if (choices.chance(2))
      source.line(words(directive(choices)), true);
    sum += " + " + name;
  }
  for (unsigned h = 0; h < headerCount; ++h)
    sum += " + from_h" + std::to_string(h);
  if (!shader.defines.empty())
    sum += " * SCALE";
  source.line(words("return " + sum + " ;"));
  source.line({"}"});
  // A directive on the last line, its line feed left out sometimes.
  bool lastIsDirective = choices.chance(3);
  if (lastIsDirective)
    source.line(words(directive(choices)), true);
  shader.source = source.text(choices.chance(4));
  if (choices.chance(1))
    shader.source = "\xEF\xBB\xBF" + shader.source;
  // The macro the lines use, defined up front: a directive that defines it
  // again, laid out otherwise, is only warned of.
  if (usesTwice)
    shader.source = "#define TWICE(x) ((x) * 2)\n" + shader.source;
  return shader;
}

namespace {

std::string gDelivered;

bool parseOutput(kld::EngineString &output, bool isWarning, kld::EngineString &marker,
                 kld::EngineString &, int32_t, int32_t api, kld::ShaderDiagnosticSet *errors,
                 int32_t) {
  insertEntriesAsTheEngineDoes(output.str(), marker.str(), isWarning, api, *errors);
  return true;
}

void deliverResult(kld::ShaderResultTarget *, const char *text, uint64_t length) {
  gDelivered.assign(text, size_t(length));
}

void setTemp(const std::string &directory) {
#ifdef _WIN32
  SetEnvironmentVariableA("TEMP", directory.c_str());
  _putenv_s("TEMP", directory.c_str());
#else
  setenv("TEMP", directory.c_str(), 1);
#endif
}

void writeFile(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

#ifdef _WIN32
const char *const kExe = ".exe";
#else
const char *const kExe = "";
#endif

} // namespace

Road::Road(const std::string &binDirectory, const std::string &work) : m_Work(work) {
  fs::path root(work);
  fs::remove_all(root);
  fs::create_directories(root / "Editor");
  fs::create_directories(root / "Tools" / "Cg");
  fs::create_directories(root / "temp");
  fs::path bin(binDirectory);
  fs::copy_file(bin / (std::string("shadeprep") + kExe),
                root / "Editor" / (std::string("shadeprep") + kExe));
#ifndef _WIN32
  fs::copy_file(bin / "shadewatch", root / "Editor" / "shadewatch");
#endif
  fs::copy_file(bin / (std::string("shadelint") + kExe),
                root / "Tools" / "Cg" / (std::string("shadelint") + kExe));
  kld::pluginDirectory = (root / "Editor").string();
  setTemp((root / "temp").string());

  static kld::ShaderPluginRecord record{};
  std::strcpy(record.platformName, "kld");
  std::strcpy(record.platformDefine, "SHADER_API_HXT4");
  record.parseOutput = &parseOutput;
  record.deliverResult = &deliverResult;
  kld::pluginRecord = &record;
}

bool Road::run(const GeneratedShader &shader, std::string &finding) {
  fs::path root(m_Work);
  fs::remove_all(root / "inc");
  fs::create_directories(root / "inc");
  for (const auto &[name, text] : shader.headers)
    writeFile(root / "inc" / name, text);

  kld::SharedShaderInput input{};
  for (int i = 0; i < kld::kProgramTypeCount; ++i)
    input.entryNames[i] = kld::EngineString("main");
  input.source = kld::EngineString(shader.source);
  input.programType = shader.programType;
  input.includeDirectories.push_back(kld::EngineString((root / "inc").string()));
  input.sourcePath = kld::EngineString("Assets/Shaders/fuzz.cg");
  kld::ShaderCompileRequest request{};
  request.global = &input;
  request.api = kld::kShaderCompPlatformKLD;
  for (const std::string &define : shader.defines) {
    size_t equals = define.find('=');
    request.defines.push_back({kld::EngineString(define.substr(0, equals)),
                               kld::EngineString(define.substr(equals + 1))});
  }

  // Far beyond what the packing preprocessor takes on these shaders, and
  // below what an input may take.
  kld::CompileLimits limits;
  limits.packingMilliseconds = 10000;
  gDelivered.clear();
  kld::compileShader(request, limits);
  ++m_Figures.sources;
  // The packing preprocessor's failures are the plug-in's own to take: its
  // job is run again here, to see whether it needed its whole time.
  kld::ShaderDiagnosticSet kitErrors;
  kld::runPackingPreprocessorProgram(kld::packingJobOf(request, (root / "copy.cg").string()),
                                     kitErrors, (root / "temp").string(), nullptr, limits);
  for (const kld::ShaderDiagnostic &diagnostic : kitErrors) {
    if (diagnostic.message.str().find("did not finish within") != std::string::npos) {
      ++m_Figures.waited;
      finding = "the packing preprocessor " + diagnostic.message.str();
      return false;
    }
  }
  if (gDelivered.empty()) {
    ++m_Figures.refused;
    m_LastRefusal.clear();
    for (const kld::ShaderDiagnostic &diagnostic : request.errors)
      m_LastRefusal += diagnostic.file.str() + ": " + diagnostic.message.str() + "\n";
    return true;
  }
  ++m_Figures.delivered;

  sameprogram::DeliveredCompile compile;
  compile.source = shader.source;
  compile.path = input.sourcePath.str();
  compile.programType = shader.programType;
  compile.includeDirectories = {(root / "inc").string()};
  compile.defines = shader.defines;
  compile.delivered = sameprogram::unpack(gDelivered, compile.fault).value_or(std::string());
  std::string judge = (root / "judge").string();
  finding = sameprogram::difference(compile, judge);
  if (finding.empty()) {
    fs::remove_all(judge);
    return true;
  }
  ++m_Figures.differing;
  return false;
}

std::string figuresText(const Figures &figures) {
  return "sources: " + std::to_string(figures.sources) +
         ", delivered: " + std::to_string(figures.delivered) +
         ", refused: " + std::to_string(figures.refused) +
         ", differing: " + std::to_string(figures.differing) +
         ", waited for the packing preprocessor: " + std::to_string(figures.waited);
}

} // namespace pluginfuzz
