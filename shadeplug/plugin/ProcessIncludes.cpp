/*
 * Replaces quoted include directives in a shader text with the files they name, one whole pass per
 * spelling in kSpellings. A pass recurses into an inserted file for its own spelling alone; the
 * file's other spellings are found by later passes, as the file is then part of the text. The
 * passes share one running hash and the set of inserted paths, which keeps a repeated file out of
 * the hash but not out of the text. A malformed directive or too deep a nesting stops the passes
 * that would follow.
 */
#include "plugin/ProcessIncludes.h"

#include "plugin/CompilerCgKLD.h"
#include "runtime/FileUtilities.h"
#include "runtime/PathNameUtility.h"
#include "runtime/SpookyV2.h"
#include "runtime/TextUtilities.h"
#include "runtime/Word.h"

namespace kld {

namespace {

// A file this many includes deep keeps its own directives.
const int32_t kMaximumIncludeDepth = 16;

const char *const kSpellings[] = {"#include ", "# include ", "#  include ", "#\tinclude "};

bool readFromDisk(const std::string &path, std::string &text) {
  return mirel::readTextFile(path, text);
}

} // namespace

bool expandIncludeSpelling(const std::string &spelling, const std::string &, std::string &text,
                           int32_t depth, const std::vector<std::string> &includeDirectories,
                           std::set<std::string> &included, IncludeReader reader,
                           ShaderDiagnosticSet &errors, mirel::SpookyHash &hash, int32_t platform) {
  // The top text counts as depth 1, so a file 15 includes deep gets 16 and is still expanded,
  // while one 16 deep gets 17 and fails. This also ends the recursion of a file that includes
  // itself.
  ++depth;
  if (depth > kMaximumIncludeDepth) {
    addDiagnostic(errors, "Maximum include depth reached", 0, false, platform);
    return false;
  }
  bool ok = true;
  size_t position = 0;
  int64_t lines = 0;
  for (;;) {
    size_t searchStart = position;
    position = mirel::findTokenOutsideComments(text, spelling, position);
    if (position == std::string::npos)
      break;
    std::string rest = mirel::readRestOfLine(text, position + spelling.size(), false);
    int32_t line = int32_t(mirel::CountLines(text, searchStart, position, true, lines) + 1);
    lines = line - 1;
    // Erased before it is checked, so that a malformed directive is not found again at the same
    // position.
    text.erase(position, spelling.size() + rest.size());

    std::string directive = spelling + rest;
    size_t quote = mirel::skipWhiteSpace(rest, 0);
    if (quote >= rest.size() || rest[quote] != '"') {
      addDiagnostic(errors, "Malformed #include (no start quote found): " + directive, line, true,
                    platform);
      ok = false;
      continue;
    }
    size_t close = rest.find('"', quote + 1);
    if (close == std::string::npos) {
      addDiagnostic(errors, "Malformed #include (no end quote found): " + directive, line, true,
                    platform);
      ok = false;
      continue;
    }
    std::string name = rest.substr(quote + 1, close - quote - 1);
    if (name.empty()) {
      addDiagnostic(errors, "Malformed #include (empty file name): " + directive, line, true,
                    platform);
      ok = false;
      continue;
    }

    bool found = false;
    for (const std::string &directory : includeDirectories) {
      std::string path = mirel::appendPath(directory, name);
      bool seen = included.count(path) != 0;
      std::string file;
      if (!reader(path, file))
        continue;
      found = true;
      mirel::stripUtf8Bom(file);
      // Hashes the file as read, before the #line text and its nested files are added.
      if (!seen)
        hash.Update(file.data(), file.size());
      file.insert(0, mirel::formatString("#line %d\n", 1));
      std::vector<std::string> nestedDirectories = includeDirectories;
      nestedDirectories.push_back(directory);
      // The call stands before ok so that it still runs after an earlier failure.
      ok = expandIncludeSpelling(spelling, name, file, depth, nestedDirectories, included, reader,
                                 errors, hash, platform) &&
           ok;
      text.insert(position, file);
      position += file.size();
      std::string resume = mirel::formatString("\n#line %d\n", line);
      text.insert(position, resume);
      position += resume.size();
      included.insert(path);
      break;
    }
    // A missing file is reported but leaves ok as it was, so the later spellings are still
    // expanded.
    if (!found)
      addDiagnostic(errors, "Can't find include file " + name, line, false, platform);
  }
  return ok;
}

void expandIncludes(std::string &text, const std::vector<std::string> &includeDirectories,
                    IncludeReader reader, ShaderDiagnosticSet &errors, uint32_t *hash,
                    int32_t platform) {
  std::set<std::string> included;
  mirel::SpookyHash spooky;
  // Fixed seeds make the hash depend on the included texts and their order alone.
  spooky.Init(0, 0);
  for (const char *spelling : kSpellings)
    if (!expandIncludeSpelling(spelling, "", text, 0, includeDirectories, included, reader, errors,
                               spooky, platform))
      break;
  if (hash) {
    uint64_t first = 0, second = 0;
    spooky.Final(&first, &second);
    hash[0] = uint32_t(first);
    hash[1] = uint32_t(first >> 32);
    hash[2] = uint32_t(second);
    hash[3] = uint32_t(second >> 32);
  }
}

void ProcessIncludes(std::string &text, const std::vector<std::string> &includeDirectories,
                     ShaderDiagnosticSet &errors, int32_t platform) {
  expandIncludes(text, includeDirectories, &readFromDisk, errors, nullptr, platform);
}

void hashIncludes(const std::string &text, const std::vector<std::string> &includeDirectories,
                  ShaderDiagnosticSet &errors, uint32_t hash[4], int32_t platform) {
  std::string copy = text;
  expandIncludes(copy, includeDirectories, &readFromDisk, errors, hash, platform);
}

} // namespace kld
