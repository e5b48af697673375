// Writing and closing an open file are plain C runtime calls on both systems.
#include "platform/FileAccess.h"
#include "../common/StdioFile.h"

#include <cerrno>
#include <cstdio>

namespace platform {

bool closeFile(FileStream *stream) { return fclose(fileOf(stream)) == 0; }

size_t writeToFile(FileStream *stream, const void *bytes, size_t length, StreamStatus &status) {
  FILE *file = fileOf(stream);
  errno = 0;
  size_t count = fwrite(bytes, 1, length, file);
  if (count == length) {
    status = StreamStatus::Ok;
  } else {
    status = errno == EINTR ? StreamStatus::Interrupted : StreamStatus::Failed;
    clearerr(file);
  }
  return count;
}

} // namespace platform
