/*
 * Reads and writes whole files and handles directories by UTF-8 path, turning the separators into
 * the system's own before each call. On Windows the paths pass through UTF-16 to the wide calls;
 * elsewhere they stay bytes.
 */
#include "runtime/FileUtilities.h"

#include "runtime/UTF8.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirel {

void utf8ToWide(const char *text, size_t length, std::u16string &out) {
  out.clear();
  if (length == 0)
    return;
#ifdef _WIN32
  // The first call asks for the number of units, the second fills the string resized to it.
  int count = MultiByteToWideChar(CP_UTF8, 0, text, int(length), nullptr, 0);
  if (count <= 0)
    return;
  out.resize(size_t(count));
  MultiByteToWideChar(CP_UTF8, 0, text, int(length), reinterpret_cast<wchar_t *>(out.data()),
                      count);
#else
  // As the Windows conversion does: a byte that starts no legal sequence
  // becomes U+FFFD and the text goes on.
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
  const uint8_t *end = p + length;
  // Enough for the whole result: one unit per bad byte, and at most two units for a four-byte
  // sequence.
  out.reserve(length);
  while (p < end) {
    int sequence = trailingBytesForUtf8(*p) + 1;
    // The length is tested first so that the legality check does not read past the end. Stepping
    // one byte on failure gives every bad byte its own U+FFFD.
    if (sequence > end - p || !isLegalUtf8(p, sequence)) {
      out.push_back(u'\uFFFD');
      ++p;
      continue;
    }
    uint16_t units[2];
    uint16_t *target = units;
    // Moves p and target along; the loop has no other step for a legal sequence. Two units
    // suffice, for a surrogate pair.
    convertUtf8ToUtf16(p, p + sequence, target, units + 2, lenientConversion);
    out.append(reinterpret_cast<const char16_t *>(units), size_t(target - units));
  }
#endif
}

void utf8ToWide(const char *text, std::u16string &out) {
  if (!text) {
    out.clear();
    return;
  }
  utf8ToWide(text, std::char_traits<char>::length(text), out);
}

void utf8ToWide(const std::string &text, std::u16string &out) {
  utf8ToWide(text.data(), text.size(), out);
}

void pathToWide(const char *path, std::u16string &out) {
  utf8ToWide(path, out);
  std::replace(out.begin(), out.end(), u'/', u'\\');
}

// Goes through c_str(), so a path ends at its first null character.
void pathToWide(const std::string &path, std::u16string &out) { pathToWide(path.c_str(), out); }

namespace {

#ifndef _WIN32
// POSIX takes the path as UTF-8 bytes; '\' separates directories there too.
std::string nativePath(const std::string &path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}
#else
std::wstring widePath(const std::string &path) {
  std::u16string wide;
  pathToWide(path, wide);
  return std::wstring(wide.begin(), wide.end());
}
#endif

} // namespace

FILE *openFileUtf8(const char *path, const char *mode) {
#ifdef _WIN32
  std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(widePath(path).c_str(), wideMode.c_str());
#else
  return std::fopen(nativePath(path).c_str(), mode);
#endif
}

bool readTextFile(const std::string &path, std::string &out) {
  // Binary mode keeps the C library from translating line ends, so that the loop below does it
  // alike everywhere.
  FILE *file = openFileUtf8(path.c_str(), "rb");
  if (!file)
    return false;
  std::fseek(file, 0, SEEK_END);
  long length = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  if (length < 0) {
    std::fclose(file);
    return false;
  }
  out.resize(size_t(length));
  size_t read = std::fread(out.data(), 1, size_t(length), file);
  std::fclose(file);
  // A short read leaves just the bytes that arrived and still counts as success.
  out.resize(read);
  // Text mode: every CR LF pair reads as LF, on every system alike.
  size_t kept = 0;
  // Compacts in place, as kept never passes i. A CR without an LF after it stays: "a\r\nb\r"
  // becomes "a\nb\r".
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')
      continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
  return true;
}

// Replaces an existing file and writes the text unchanged, without turning LF into CR LF. Empty
// text leaves an empty file and returns true.
bool writeTextToFile(const std::string &path, const char *text) {
  size_t length = std::char_traits<char>::length(text);
#ifdef _WIN32
  HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text, DWORD(length), &written, nullptr);
  CloseHandle(file);
  return ok && written == length;
#else
  int file = open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0)
    return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so it is repeated from where it stopped. A failure
  // leaves the part already written in the file.
  while (done < length) {
    ssize_t written = write(file, text + done, length - done);
    if (written <= 0)
      break;
    done += size_t(written);
  }
  close(file);
  return done == length;
#endif
}

// Makes the last directory of the path alone, so its parents must exist; the outcome is not
// reported.
void createDirectory(const std::string &path) {
#ifdef _WIN32
  CreateDirectoryW(widePath(path).c_str(), nullptr);
#else
  mkdir(nativePath(path).c_str(), 0777);
#endif
}

// Removes a directory only while it is empty; a failure is not reported.
void removeDirectory(const std::string &path) {
#ifdef _WIN32
  RemoveDirectoryW(widePath(path).c_str());
#else
  rmdir(nativePath(path).c_str());
#endif
}

bool deleteFile(const std::string &path) {
#ifdef _WIN32
  return DeleteFileW(widePath(path).c_str()) != FALSE;
#else
  return unlink(nativePath(path).c_str()) == 0;
#endif
}

} // namespace mirel
