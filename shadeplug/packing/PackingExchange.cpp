/*
 * Turns packing jobs and their results into text and back, and finds and reads include files. The
 * encoders write counted blocks and close with an "end" line; the decoders walk that text with one
 * Reader, front to back, and return nothing at the first deviation, so a caller gets a whole
 * record or none. The include lookups try their candidates in order, stop at the first file that
 * reads, and report a miss through addDiagnostic.
 */
#include "packing/PackingExchange.h"

#include "runtime/FileUtilities.h"
#include "runtime/PathNameUtility.h"
#include "runtime/TextUtilities.h"
#include "runtime/Word.h"

#include <cstdlib>

namespace kld {

namespace {

// Head "file" with bytes "a.cg" gives "file 4", a newline, "a.cg" and a newline. The count lets
// the bytes hold newlines of their own.
void appendBlock(std::string &text, const std::string &head, const std::string &bytes) {
  text += head + " " + std::to_string(bytes.size()) + "\n";
  text += bytes;
  text += "\n";
}

// Reads the encoded text from the front: a line, or a block of bytes whose
// length its head line ends with.
class Reader {
public:
  // Keeps a reference, so the text must outlive the reader.
  explicit Reader(const std::string &text) : m_Text(text) {}

  bool atEnd() const { return m_At == m_Text.size(); }

  // A last line without its newline counts as missing, which is how cut-off text is noticed.
  std::optional<std::string> line() {
    size_t end = m_Text.find('\n', m_At);
    if (end == std::string::npos)
      return std::nullopt;
    std::string line = m_Text.substr(m_At, end - m_At);
    m_At = end + 1;
    return line;
  }

  std::optional<std::string> bytes(size_t length) {
    // The extra one is the block's closing newline: with 5 bytes left, a length of 4 is the
    // longest that fits. The size test must come first, as it keeps the index that follows within
    // the text.
    if (m_Text.size() - m_At < length + 1 || m_Text[m_At + length] != '\n')
      return std::nullopt;
    std::string bytes = m_Text.substr(m_At, length);
    m_At += length + 1;
    return bytes;
  }

private:
  const std::string &m_Text;
  size_t m_At = 0;
};

// The words of a head line; numbers are decimal and unsigned.
std::vector<std::string> wordsOf(const std::string &line) {
  std::vector<std::string> words;
  size_t start = 0;
  // With "<=" an empty line still gives one empty word, so callers may read words[0] unchecked.
  // Two spaces in a row give an empty word too, which changes the word count the decoders test.
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos)
      end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::optional<uint64_t> numberOf(const std::string &word) {
  // Eighteen digits stay below 10^18 and so fit 64 bits. The digit test refuses the signs and
  // leading blanks that strtoull would accept.
  if (word.empty() || word.size() > 18 || word.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(word.c_str(), nullptr, 10);
}

} // namespace

std::string encodePackingJob(const PackingJob &job) {
  std::string text;
  appendBlock(text, "file", job.fileName);
  appendBlock(text, "checked", job.checkedFile);
  for (const EngineString &directory : job.includeDirectories)
    appendBlock(text, "include", directory.str());
  for (const PackingMacro &macro : job.macros) {
    appendBlock(text, "macro", macro.name);
    appendBlock(text, "definition", macro.definition);
  }
  // The source goes last because the decoder takes it as the end of the job and then accepts
  // nothing but the "end" line.
  appendBlock(text, "source", job.source);
  text += "end\n";
  return text;
}

std::optional<PackingJob> decodePackingJob(const std::string &text) {
  PackingJob job;
  Reader reader(text);
  bool named = false;
  for (;;) {
    std::optional<std::string> head = reader.line();
    if (!head)
      return std::nullopt;
    std::vector<std::string> words = wordsOf(*head);
    std::optional<uint64_t> length = words.size() == 2 ? numberOf(words[1]) : std::nullopt;
    std::optional<std::string> bytes = length ? reader.bytes(*length) : std::nullopt;
    if (!bytes)
      return std::nullopt;
    // A second "file" block fails this test, matches no other branch and so refuses the whole job.
    if (words[0] == "file" && !named) {
      job.fileName = std::move(*bytes);
      named = true;
    } else if (words[0] == "checked") {
      job.checkedFile = std::move(*bytes);
    } else if (words[0] == "include") {
      job.includeDirectories.push_back(EngineString(std::move(*bytes)));
    } else if (words[0] == "macro") {
      // A macro's definition block must follow its name at once; any other head here refuses the
      // job.
      std::optional<std::string> definitionHead = reader.line();
      std::vector<std::string> definitionWords =
          definitionHead ? wordsOf(*definitionHead) : std::vector<std::string>();
      std::optional<uint64_t> definitionLength =
          definitionWords.size() == 2 && definitionWords[0] == "definition"
              ? numberOf(definitionWords[1])
              : std::nullopt;
      std::optional<std::string> definition =
          definitionLength ? reader.bytes(*definitionLength) : std::nullopt;
      if (!definition)
        return std::nullopt;
      job.macros.push_back({std::move(*bytes), std::move(*definition)});
    } else if (words[0] == "source") {
      job.source = std::move(*bytes);
      if (reader.line() != std::optional<std::string>("end") || !reader.atEnd())
        return std::nullopt;
      return job;
    } else {
      return std::nullopt;
    }
  }
}

std::string encodePackingOutput(const PackingOutput &output) {
  std::string text;
  for (const ShaderDiagnostic &diagnostic : output.diagnostics)
    appendBlock(text,
                "diagnostic " + std::to_string(diagnostic.line) + " " +
                    (diagnostic.isWarning ? "1" : "0") + " " + std::to_string(diagnostic.platform),
                diagnostic.message.str());
  switch (output.kind) {
  case PackingOutput::NoResult:
    text += "output none\n";
    break;
  case PackingOutput::NoOutput:
    text += "output absent\n";
    break;
  case PackingOutput::Text:
    appendBlock(text, "output text", output.text);
    break;
  }
  text += "end\n";
  return text;
}

std::optional<PackingOutput> decodePackingOutput(const std::string &text) {
  PackingOutput output;
  Reader reader(text);
  for (;;) {
    std::optional<std::string> head = reader.line();
    if (!head)
      return std::nullopt;
    std::vector<std::string> words = wordsOf(*head);
    if (words.size() == 5 && words[0] == "diagnostic") {
      std::optional<uint64_t> line = numberOf(words[1]);
      std::optional<uint64_t> platform = numberOf(words[3]);
      std::optional<uint64_t> length = numberOf(words[4]);
      std::optional<std::string> message;
      // The message is read last, once the numbers have passed; the INT32_MAX bounds keep the
      // casts below from changing a value.
      if (!line || !platform || !length || (words[2] != "0" && words[2] != "1") ||
          *line > INT32_MAX || *platform > INT32_MAX || !(message = reader.bytes(*length)))
        return std::nullopt;
      output.diagnostics.emplace_back(*message, "", int32_t(*line), words[2] == "1",
                                      int32_t(*platform));
      // Any number of diagnostics may come first; the first other line must be the output line,
      // and after it only "end" may follow.
      continue;
    }
    if (*head == "output none") {
      output.kind = PackingOutput::NoResult;
    } else if (*head == "output absent") {
      output.kind = PackingOutput::NoOutput;
    } else if (words.size() == 3 && words[0] == "output" && words[1] == "text") {
      std::optional<uint64_t> length = numberOf(words[2]);
      std::optional<std::string> bytes;
      if (!length || !(bytes = reader.bytes(*length)))
        return std::nullopt;
      output.kind = PackingOutput::Text;
      output.text = std::move(*bytes);
    } else {
      return std::nullopt;
    }
    if (reader.line() != std::optional<std::string>("end") || !reader.atEnd())
      return std::nullopt;
    return output;
  }
}

void addDiagnostic(ShaderDiagnosticSet &errors, const std::string &message, int32_t line,
                   bool isWarning, int32_t platform) {
  ShaderDiagnostic diagnostic(message, "", line, isWarning, platform);
  errors.insert(diagnostic);
}

bool findAndReadInclude(const std::string &name,
                        const EngineVector<EngineString> &includeDirectories,
                        ShaderDiagnosticSet &errors, int32_t platform, std::string &text) {
  for (const EngineString &directory : includeDirectories) {
    if (mirel::readTextFile(mirel::appendPath(directory.str(), name), text)) {
      mirel::stripUtf8Bom(text);
      return true;
    }
  }
  addDiagnostic(errors, "Can't find include file " + name, 0, false, platform);
  return false;
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A name the checker opens as it stands, whatever folder includes it.
bool isFixedPath(const std::string &path) {
#ifdef _WIN32
  // Here a name such as "/a.cg" is not fixed and is still looked up in the folders; "C:/a.cg" is.
  return path.size() >= 2 && path[1] == ':';
#else
  return (!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':');
#endif
}

// Sets `path` only on success, so a failed candidate leaves it as it was.
bool readInclude(const std::string &candidate, std::string &path, std::string &text) {
  if (!mirel::readTextFile(candidate, text))
    return false;
  mirel::stripUtf8Bom(text);
  path = candidate;
  return true;
}

} // namespace

std::string includerDirectoryOf(const std::string &path) {
  size_t last = path.find_last_of("/\\");
  if (last == std::string::npos || last == 0)
#ifdef _WIN32
    return ".\\";
#else
    return "./";
#endif
  // Keeps the separator, "src/a.cg" giving "src/", because findIncludeAsChecked puts the name
  // straight after it.
  return path.substr(0, last + 1);
}

bool findIncludeAsChecked(const std::string &name, bool quoted,
                          const std::string &includerDirectory,
                          const EngineVector<EngineString> &includeDirectories,
                          ShaderDiagnosticSet &errors, std::string &path, std::string &text) {
  bool found = false;
  if (isFixedPath(name)) {
    found = readInclude(name, path, text);
  } else {
    if (quoted && !includerDirectory.empty())
      found = readInclude(includerDirectory + name, path, text);
    // Testing `found` first skips the directories altogether when the includer's folder had the
    // file, and otherwise ends the search at the first hit.
    for (size_t i = 0; !found && i < includeDirectories.size(); ++i) {
      const std::string &directory = includeDirectories[i].str();
      // The checker drops an empty -I.
      if (directory.empty())
        continue;
      // Adds a separator only where the directory lacks one: "inc" and "inc/" both give "inc/a.cg"
      // for the name "a.cg".
      found = readInclude(isSeparator(directory.back()) ? directory + name : directory + "/" + name,
                          path, text);
    }
  }
  if (!found)
    addDiagnostic(errors, "Can't find include file " + name, 0, false, kShaderDiagnosticPlatform);
  return found;
}

// Works byte by byte into a new string, so the backslashes it adds are not turned into '/'
// themselves: C:\a"b.cg becomes C:/a\"b.cg. Bytes from 0x80 up pass unchanged, which leaves UTF-8
// names whole.
std::string kitFileName(const std::string &path) {
  std::string name;
  for (char c : path) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // without this cast.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\')
      name += '/';
    else if (c == '"')
      name += "\\\"";
    else if (byte < 0x20 || byte == 0x7f)
      name += mirel::formatString("\\%03o", unsigned(byte));
    else
      name += c;
  }
  return name;
}

} // namespace kld
