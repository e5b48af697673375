/*
 * Turns a finished diagnostic into console text on standard error, and can pass diagnostics on to
 * several consumers. print() writes in a fixed order: macro and include stacks, location prefix,
 * severity word and number, message text, then the source line with its markers. It reads
 * positions from the record's SourceManager, so a record with a valid location must carry one.
 * formatSourceLines only builds strings and can be used without printing.
 */
#include "diagnostics/ConsolePrinter.h"

#include "diagnostics/Console.h"
#include "diagnostics/MiscTexts.h"
#include "diagnostics/SourceManager.h"
#include "diagnostics/TextEncoding.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <algorithm>

namespace shadelint {

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Appends one "In ... at file(line,column)" line for every step of `next`
// from `location` outward, outermost first.
template <typename Step>
void appendStackLines(CharBuffer &out, const SourceManager &sources, SourceLocation location,
                      const char *opening, Step next) {
  // The chain can only be followed from the inside out, so it is collected first and then walked
  // backwards to print the outermost step first.
  InlineVector<SourceLocation, 8> uses;
  for (SourceLocation use = next(location); use.isValid(); use = next(use))
    uses.pushBack(use);
  char numbers[32];
  for (size_t i = uses.size(); i-- > 0;) {
    SourceLocation use = uses[i];
    out.appendString(opening);
    out.appendString(sources.fileNameOf(use));
    formatTruncated(numbers, sizeof numbers, "(%u,%u)\n", sources.lineOf(use),
                    sources.columnOf(use));
    out.appendString(numbers);
  }
}

} // namespace

void ConsolePrinter::setColourIfOn(int index) const {
  if (colour_)
    setConsoleColour(index, true);
}

void ConsolePrinter::print(int severity, uint32_t number, const char *text,
                           const MessageRecord &record) {
  SourceLocation location = record.location();
  // Stays null for a message without a location, which skips the stacks and the prefix.
  const SourceManager *sources = location.isValid() ? record.sourceManager() : nullptr;
  if (location.isValid() && !sources)
    internalError(FatalInternal);
  if (sources) {
    CharBuffer stacks;
    appendStackLines(stacks, *sources, location, miscText(misc::InMacroInstantiationAt),
                     [sources](SourceLocation at) { return sources->expansionUseLocation(at); });
    appendStackLines(stacks, *sources, location, miscText(misc::InFileIncludedAt),
                     [sources](SourceLocation at) { return sources->includeLocationOf(at); });
    // The buffer has no terminating NUL, so its length is passed as the precision.
    if (stacks.size() > 0)
      printStderr("%.*s", static_cast<int>(stacks.size()), stacks.data());
    // A message at such a location loses only its prefix here; the severity, text and stacks are
    // still printed.
    if (!sources->isNoWarningsLocation(location))
      printStderr("%s(%u,%u) : ", sources->fileNameOf(location), sources->lineOf(location),
                  sources->columnOf(location));
  }

  if (severity == SeverityWarning) {
    setColourIfOn(ColourYellow);
    printStderr("%s", miscText(misc::WarningWord));
  } else if (severity == SeverityError) {
    setColourIfOn(ColourRed);
    printStderr("%s", miscText(misc::ErrorWord));
  } else if (severity != SeverityNote) {
    internalError(FatalInternal);
  }
  // Resets the colour straight after the severity word, so that the number and text appear in the
  // default colour. Notes have neither a word nor a number.
  setColourIfOn(ColourDefault);
  if (severity != SeverityNote)
    printStderr("D%04u: ", number);
  printStderr("%s\n", text);

  if (record.hasNoSourceLine() || !location.isValid())
    return;
  std::string line, marker;
  if (!formatSourceLines(record, line, marker))
    return;
  setColourIfOn(ColourGreen);
  printStderr("   %s\n", line.c_str());
  setColourIfOn(ColourRed);
  printStderr("   %s\n", marker.c_str());
  setColourIfOn(ColourDefault);
}

bool ConsolePrinter::formatSourceLines(const MessageRecord &record, std::string &line,
                                       std::string &marker) {
  const SourceManager &sources = *record.sourceManager();
  SourceLocation location = record.location();
  const char *p = sources.characterAt(location);
  int32_t fileId = sources.fileIdOf(location);
  const SourceBuffer &buffer = *sources.bufferOf(fileId);

  // The line is found by scanning outward from the location to a line break or an end of the
  // buffer, so a first line and an unterminated last line both work.
  const char *lineStart = p;
  while (lineStart > buffer.begin && !isLineBreak(lineStart[-1]))
    --lineStart;
  const char *lineEnd = p;
  while (lineEnd < buffer.end && !isLineBreak(*lineEnd))
    ++lineEnd;
  // Only leading tabs are dropped; leading spaces stay. A line that is empty or all tabs has
  // nothing to show.
  const char *text = lineStart;
  while (text < lineEnd && *text == '\t')
    ++text;
  if (text == lineEnd)
    return false;

  size_t length = static_cast<size_t>(lineEnd - text);
  // One mark for each source byte, plus one so that a location at the very end of the line has a
  // place for its caret. For "a = b;" with the range "a = b" and the location at b, the marks
  // become "~~~~^" followed by two spaces.
  std::string marks(length + 1, ' ');
  for (const SourceRange &range : record.ranges()) {
    if (!range.isValid() || sources.fileIdOf(range.start) != fileId)
      continue;
    const char *from = sources.characterAt(range.start);
    const char *to = sources.characterAt(range.endLocation());
    if (!from || !to)
      continue;
    // Limits a range that spans several lines to the part on this line; one that lies wholly
    // outside becomes empty.
    from = std::clamp(from, text, lineEnd);
    to = std::clamp(to, text, lineEnd);
    for (const char *q = from; q < to; ++q)
      marks[q - text] = '~';
  }
  // Written after the ranges so that the caret replaces a tilde. A location inside the dropped
  // tabs gets no caret, as its index would be negative.
  if (p >= text)
    marks[p - text] = '^';

  uint32_t width = 0;
  // Both calls walk the same source bytes, so that the markers stay under their characters when
  // tabs are expanded.
  line = expandDisplayLine(text, lineEnd, width, text, false);
  marker = expandDisplayLine(text, lineEnd, width, marks.data(), true);
  return true;
}

void ConsumerList::add(DiagnosticConsumer *consumer) {
  // Null is ignored, so handle() can call every entry unchecked. A consumer added twice receives
  // each message twice.
  if (consumer)
    consumers_.pushBack(consumer);
}

void ConsumerList::handle(int severity, uint32_t number, const char *text,
                          const MessageRecord &record) {
  for (DiagnosticConsumer *consumer : consumers_)
    consumer->handle(severity, number, text, record);
}

} // namespace shadelint
