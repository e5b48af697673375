#pragma once

#include <cstddef>
#include <cstdint>

// Files as the checker needs them. Paths and modes are NUL-terminated UTF-16,
// the form the Windows calls take; '/' and '\' both separate directories.
namespace platform {

// A buffered file stream; only the backend looks inside.
struct FileStream;

// Why an open failed, by meaning; each backend maps its own error numbers.
enum class FileError {
  None,
  NotFound,     // no such file, an invalid name, or a missing directory on the way
  AccessDenied, // also a directory opened as a file
  Busy,
  ReadOnlyFileSystem,
  NameTooLong,
  TooManyOpenFiles,
  Other,
};

// One attempt to open `path` with a C stdio mode ("rb", "wb", "w"); the caller
// decides whether to retry. Null with `error` set on failure.
FileStream *openFileWide(const char16_t *path, const char16_t *mode, FileError &error);

// Gives up the rest of the time slice, so another process can finish with a file.
void yieldProcessor();

// Flushes and closes; false when buffered bytes could not be written.
bool closeFile(FileStream *stream);

// The size of a stream that nothing was read from yet: a regular file's from
// the system, anything else's by seeking to the end and back to the start.
bool measureFileSize(FileStream *stream, uint64_t &size);

// Makes the pages of a fresh block present in one call before a file is read
// into it: faulting them in one by one costs more than the copy on some
// machines. A hint only; the block is unchanged.
void prepareReadBuffer(void *block, size_t length);

enum class StreamStatus {
  Ok,          // the bytes returned moved; there may be more to do
  Interrupted, // a signal cut the call short: call again for the rest
  EndOfFile,
  Failed,
};

// One read or write call of at most `length` bytes; returns the bytes moved.
// Reads go to the file itself, past the stream's buffer, so they must not be
// mixed with buffered reads of the same stream.
size_t readFromFile(FileStream *stream, void *buffer, size_t length, StreamStatus &status);
size_t writeToFile(FileStream *stream, const void *bytes, size_t length, StreamStatus &status);

// The absolute form of `path`, normalised without touching the file system.
// Follows the protocol of the Windows call: when `capacity` units are too few
// (or `buffer` is null) returns the units needed including the terminator;
// otherwise writes the path and returns its length without the terminator.
// 0 when no absolute path can be made.
size_t fullPathWide(const char16_t *path, char16_t *buffer, size_t capacity);

// A calendar date and time in UTC.
struct CalendarTime {
  int year;
  int month; // 1-12
  int day;
  int hour;
  int minute;
  int second;
};

// Creation and last-write time of an existing file that can be opened for
// reading; false for anything else, directories included.
bool fileTimesWide(const char16_t *path, CalendarTime &created, CalendarTime &modified);

// The relative directory that stands for the current one: ".\" or "./".
const char *currentDirectoryPrefix();

// Whether `path` names its file whatever the current directory: a drive path
// ("C:..."), and on POSIX also a path from the root.
bool isFixedPath(const char *path);

} // namespace platform
