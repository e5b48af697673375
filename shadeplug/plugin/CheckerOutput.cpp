#include "plugin/CheckerOutput.h"

#include <string_view>

namespace kld {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t placeOpeningIn(std::string_view line) {
  for (size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
    size_t at = open + 1;
    size_t digits = at;
    while (at < line.size() && isDigit(line[at]))
      ++at;
    if (at == digits || at >= line.size() || line[at] != ',')
      continue;
    digits = ++at;
    while (at < line.size() && isDigit(line[at]))
      ++at;
    if (at == digits || at >= line.size() || line[at] != ')')
      continue;
    if (at + 1 == line.size() || line.compare(at + 1, 3, " : ") == 0)
      return open;
  }
  return std::string::npos;
}

enum LineKind {
  // "FILE(LINE,COLUMN) : ...": a message or a note.
  Located,
  // "In ... at FILE(LINE,COLUMN)": a step leading to one.
  Step,
  // The source line or marker line of a located line: indented, as no line
  // that names a file is.
  Echo,
  // Any other line that holds something: a message without a place.
  Unplaced,
  Empty,
};

// Calls `visit` (line without its line end, its start, its end past the line
// end, its kind) for each line of `text`.
template <typename Visit> void forEachLine(const std::string &text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start,
                          (end == std::string::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    LineKind kind;
    if (line.empty()) {
      kind = Empty;
    } else if (line[0] == ' ') {
      kind = Echo;
    } else {
      size_t open = placeOpeningIn(line);
      if (open == std::string::npos)
        kind = Unplaced;
      else
        kind = line.find(')', open) + 1 == line.size() ? Step : Located;
    }
    visit(line, start, next, kind);
    start = next;
  }
}

} // namespace

size_t placeOpening(const std::string &line) { return placeOpeningIn(line); }

std::string messagesMarked(const std::string &output, const std::string &marker) {
  std::string marked;
  forEachLine(output, [&](std::string_view line, size_t start, size_t next, LineKind kind) {
    if (kind != Located)
      return;
    size_t close = line.find(')', placeOpeningIn(line));
    if (line.compare(close, marker.size(), marker) == 0) {
      marked.append(output, start, next - start);
      if (marked.back() != '\n')
        marked += '\n';
    }
  });
  return marked;
}

std::vector<std::string> unplacedMessages(const std::string &output) {
  std::vector<std::string> lines;
  forEachLine(output, [&](std::string_view line, size_t, size_t, LineKind kind) {
    if (kind == Unplaced)
      lines.emplace_back(line);
  });
  return lines;
}

std::vector<std::string> placedFiles(const std::string &output) {
  std::vector<std::string> files;
  forEachLine(output, [&](std::string_view line, size_t, size_t, LineKind kind) {
    if (kind != Located && kind != Step)
      return;
    std::string_view file = line.substr(0, placeOpeningIn(line));
    // A step names its file after "In ... at ".
    if (kind == Step) {
      size_t at = file.rfind(" at ");
      file = at == std::string::npos ? std::string_view() : file.substr(at + 4);
    }
    if (file.empty())
      return;
    for (const std::string &known : files)
      if (known == file)
        return;
    files.emplace_back(file);
  });
  return files;
}

void placesToBackslashes(std::string &text) {
  forEachLine(text, [&](std::string_view line, size_t start, size_t, LineKind kind) {
    if (kind != Located && kind != Step)
      return;
    size_t open = placeOpeningIn(line);
    for (size_t i = 0; i < open; ++i)
      if (text[start + i] == '/')
        text[start + i] = '\\';
  });
}

} // namespace kld
