#pragma once

#include <string>
#include <vector>

// The checker's console text read as its printer writes it: each message
// that has a place is "FILE(LINE,COLUMN) : " and its kind ("error ",
// "warning "), after the "In ... at FILE(LINE,COLUMN)" lines that lead to it,
// and may be followed by the source line and the marker line, both indented
// by three blanks (no line that names a file is); a message without a place
// (the command line's, a fatal one) stands alone on its line.
namespace kld {

// Where the place "(LINE,COLUMN)" of a line starts when it closes the line or
// is followed by " : ": a located message, a note, or a macro or include step
// leading to one; npos when there is none. The file the line names stands
// before it.
size_t placeOpening(const std::string &line);

// The message lines whose own kind the marker names (") : error " is a
// message placed somewhere and of the kind "error "), each with its line
// end: not a source line that happens to hold the marker, nor a message of
// another kind whose text does.
std::string messagesMarked(const std::string &output, const std::string &marker);
// The message lines that no marker places: messages without a location
// (those of the command line, the fatal ones), which the engine would drop.
std::vector<std::string> unplacedMessages(const std::string &output);
// The file names that the checker's message, note and step lines place
// their text in, each once, in order.
std::vector<std::string> placedFiles(const std::string &output);
// Turns every '/' into '\' in the file names of those lines, so that a
// header is named with the separator the shader's own path has on Windows.
void placesToBackslashes(std::string &text);

} // namespace kld
