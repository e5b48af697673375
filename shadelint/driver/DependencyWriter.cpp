/*
 * Builds make rules from the source manager's records and sends them to standard output or a file.
 * One walk over the file entries gathers the holders that need special treatment. formatRules then
 * walks the buffer holders, once for the prerequisites and, on request, again for the empty rules.
 * Both output methods format the whole text in memory before they write any of it.
 */
#include "driver/DependencyWriter.h"

#include "diagnostics/Console.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/SourceManager.h"
#include "support/CharBuffer.h"
#include "support/InlineVector.h"

#include <algorithm>

namespace shadelint {

namespace {

using HolderSet = InlineVector<const SourceBufferHolder *, 8>;

bool contains(const HolderSet &set, const SourceBufferHolder *holder) {
  return std::find(set.begin(), set.end(), holder) != set.end();
}

// The holders of the texts the checker supplies itself, and of the main file.
void collectSpecialHolders(const SourceManager &sources, HolderSet &builtIn, HolderSet &mainFiles) {
  for (FileEntryCursor cursor = sources.fileEntries(); !cursor.atEnd(); cursor.advance()) {
    const FileEntry &entry = *cursor;
    // For an alias, the no-warnings flag and the holder are read from its base entry, while
    // isMainFile is read from the entry itself.
    const FileEntry &plain = entry.isAlias ? *entry.baseEntry : entry;
    // The no-warnings flag is what marks a text as built in. Entries can share a holder, so each
    // is added once.
    if (plain.noWarnings && !contains(builtIn, plain.holder))
      builtIn.pushBack(plain.holder);
    if (entry.isMainFile && !contains(mainFiles, plain.holder))
      mainFiles.pushBack(plain.holder);
  }
}

// The "<internal>" lines are registered like ordinary text, but neither they
// nor a nameless text are files a rule could depend on.
bool isListed(const HolderSet &builtIn, const SourceBufferHolder &holder) {
  const char *name = holder.buffer->name;
  return name && name != kInternalBufferName && !contains(builtIn, &holder);
}

} // namespace

DependencyWriter::DependencyWriter(const SourceManager &sources, FileSystem &fileSystem,
                                   DiagnosticEngine &engine)
    : sources_(sources), fileSystem_(fileSystem), engine_(engine) {}

void DependencyWriter::formatRules(const char *targetName, bool phonyTargets,
                                   CharBuffer &text) const {
  HolderSet builtIn, mainFiles;
  collectSpecialHolders(sources_, builtIn, mainFiles);

  text.appendString(targetName);
  text.appendString(": ");
  // For target "a.o" with files "a.cg" and "b.h" the line reads "a.o: a.cg b.h ", with a space
  // after the last name too.
  for (SourceBufferHolderCursor cursor = sources_.bufferHolders(); !cursor.atEnd();
       cursor.advance()) {
    if (!isListed(builtIn, *cursor))
      continue;
    text.appendString((*cursor).buffer->name);
    text.appendChar(' ');
  }
  text.appendChar('\n');

  if (!phonyTargets)
    return;
  // With "a.cg" as the main file, this walk adds a blank line and "b.h:", and nothing for "a.cg".
  for (SourceBufferHolderCursor cursor = sources_.bufferHolders(); !cursor.atEnd();
       cursor.advance()) {
    if (!isListed(builtIn, *cursor) || contains(mainFiles, &*cursor))
      continue;
    text.appendChar('\n');
    text.appendString((*cursor).buffer->name);
    text.appendString(":\n");
  }
}

void DependencyWriter::writeToStdout(const char *targetName, bool phonyTargets) const {
  CharBuffer text;
  formatRules(targetName, phonyTargets, text);
  writeConsoleText(ConsoleTarget::Stdout, text.data(), text.length());
}

bool DependencyWriter::writeToFile(const char *targetName, bool phonyTargets,
                                   const char *fileName) const {
  CharBuffer text;
  formatRules(targetName, phonyTargets, text);
  // Starts as an empty string so that the report below has text to add even if the write sets no
  // reason.
  const char *reason = "";
  if (fileSystem_.writeFile(fileName, text.data(), text.length(), WriteText, reason))
    return true;
  engine_.report(msg::core::CouldNotWrite).addString(fileName).addString(reason);
  return false;
}

} // namespace shadelint
