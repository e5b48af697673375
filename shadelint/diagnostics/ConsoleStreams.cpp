#include "diagnostics/ConsoleStreams.h"

#include "diagnostics/Console.h"
#include "support/CriticalSection.h"

namespace shadelint {

namespace {

CriticalSection &consoleLock() {
  static CriticalSection lock;
  return lock;
}

// The console writer formats into 16 KB; longer writes go in pieces that
// never split a UTF-8 sequence.
constexpr size_t kPiece = 16000;

size_t pieceLength(const char *bytes, size_t length) {
  if (length <= kPiece)
    return length;
  size_t cut = kPiece;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
    --cut;
  return cut > 0 ? cut : kPiece;
}

class ConsoleStream final : public OutputStream {
public:
  explicit ConsoleStream(ConsoleTarget target) : target_(target) {}

protected:
  void write(const char *bytes, size_t length) override {
    CriticalSection::ScopedLock lock(consoleLock());
    while (length > 0) {
      size_t piece = pieceLength(bytes, length);
      if (target_ == ConsoleTarget::Stderr)
        printStderr("%.*s", static_cast<int>(piece), bytes);
      else
        printStdout("%.*s", static_cast<int>(piece), bytes);
      bytes += piece;
      length -= piece;
    }
  }

private:
  ConsoleTarget target_;
};

} // namespace

OutputStream &stdoutStream() {
  static ConsoleStream stream(ConsoleTarget::Stdout);
  return stream;
}

OutputStream &stderrStream() {
  static ConsoleStream stream(ConsoleTarget::Stderr);
  return stream;
}

} // namespace shadelint
