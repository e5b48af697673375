// The Windows half of CompilerTools: temporary files, the system's texts and
// the ANSI code page the checker writes its console text in.
#ifdef _WIN32

#include "plugin/CompilerTools.h"
#include "plugin/CompilerToolsSystem.h"
#include "runtime/FileUtilities.h"
#include "runtime/UTF8.h"
#include "runtime/Word.h"

#include <optional>
#include <vector>

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

namespace kld {

// Supplies the Windows side of the temporary files and folders, and translates between UTF-8,
// UTF-16 and the checker's ANSI text. Paths stay UTF-8 until wideOf converts them for a system
// call. createUniquely proposes names to the lambdas here, which create the file or folder with
// the attributes of an OwnerOnlySecurity. To recover a path the checker printed,
// fileTheCheckerNamed looks for folder entries that asCheckerTextReadsBack turns into the printed
// name.
int currentProcessId() { return int(GetCurrentProcessId()); }

int lastSystemError() { return int(GetLastError()); }

std::string systemErrorText(int code) {
  wchar_t *text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS is needed because no values
  // are passed for placeholders such as %1.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, DWORD(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string reason;
  if (length && text)
    mirel::utf16ToUtf8String(reinterpret_cast<const uint16_t *>(text), int(length), reason);
  if (text)
    LocalFree(text);
  // System messages end in a full stop and a line end: "Access is denied.\r\n" becomes "Access is
  // denied". A code without a message gives "error" and its number.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? mirel::formatString("error %d", code) : reason;
}

namespace {

// Converts in two calls, the first only counting. The length is passed explicitly, so the count
// has no terminator in it; empty text counts 0 and gives an empty string.
std::wstring wideOf(const std::string &text, UINT codePage) {
  std::wstring wide(
      size_t(MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0)), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
  return wide;
}

std::string utf8Of(const std::wstring &wide) {
  std::string text;
  mirel::utf16ToUtf8String(reinterpret_cast<const uint16_t *>(wide.data()), int(wide.size()), text);
  return text;
}

// A path for the system's wide calls.
std::wstring wideOf(const std::string &text) {
  std::u16string wide;
  mirel::utf8ToWide(text, wide);
  return std::wstring(wide.begin(), wide.end());
}

} // namespace

std::string checkerTextAsUtf8(const std::string &text) { return utf8Of(wideOf(text, CP_ACP)); }

// Sends a UTF-8 name through the ANSI code page and back, which shows how it looks once the
// checker has printed it. Letters the code page lacks come back as a near match or a question
// mark, so different names can give the same result.
std::string asCheckerTextReadsBack(const std::string &text) {
  // As the checker's console writer converts it: the code page's best fit.
  std::wstring wide = wideOf(text, CP_UTF8);
  std::string ansi(size_t(WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0,
                                              nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), ansi.data(), int(ansi.size()),
                      nullptr, nullptr);
  return checkerTextAsUtf8(ansi);
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool exists(const std::string &path) {
  return GetFileAttributesW(wideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The one entry of `folder` that the checker's console text writes as
// `seen`, or nothing when none or several do.
std::optional<std::string> entryReadBackAs(const std::string &folder, const std::string &seen) {
  WIN32_FIND_DATAW entry;
  // An empty folder means the first part of a relative path, which is looked up in the current
  // directory.
  HANDLE search = FindFirstFileW((wideOf(folder.empty() ? "." : folder) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE)
    return std::nullopt;
  std::optional<std::string> found;
  int matches = 0;
  do {
    std::string name = utf8Of(entry.cFileName);
    // The entry's own name is converted, not `seen`, because what the code page lost cannot be
    // restored from the printed text.
    if (name != "." && name != ".." && asCheckerTextReadsBack(name) == seen) {
      found = name;
      ++matches;
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // With two matches the printed name does not tell which file was meant, so neither is chosen.
  return matches == 1 ? found : std::nullopt;
}

} // namespace

// With code page 1252 a file "src/ж.cg" is printed as "src/?.cg": "src" exists and is kept, "?.cg"
// does not and is replaced by the one entry of "src/" that reads back so. If a part has no single
// match, `seen` is returned unchanged.
std::string fileTheCheckerNamed(const std::string &seen) {
  if (seen.empty() || exists(seen))
    return seen;
  // Part by part from the start: each that does not exist is looked for
  // among its folder's entries.
  std::string path;
  size_t start = 0;
  while (start <= seen.size()) {
    size_t end = start;
    while (end < seen.size() && !isSeparator(seen[end]))
      ++end;
    std::string part = seen.substr(start, end - start);
    std::string candidate = path + part;
    // An empty part comes from a leading, doubled or trailing separator and is passed over.
    if (!part.empty() && !exists(candidate)) {
      std::optional<std::string> entry = entryReadBackAs(path, part);
      if (!entry)
        return seen;
      candidate = path + *entry;
    }
    path = candidate;
    if (end == seen.size())
      break;
    // The separator is copied as it was written, so the path keeps its mix of slashes.
    path += seen[end];
    start = end + 1;
  }
  return path;
}

// Compacts in place: `kept` never passes `i`, so no unread character is overwritten. Only a CR
// directly before LF is dropped: "a\r\r\n" becomes "a\r\n", and a CR at the very end stays.
void undoConsoleLineEnds(std::string &text) {
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n')
      text[kept++] = text[i];
  text.resize(kept);
}

std::string temporaryDirectory() {
  // As long as it is: the system's calls below take any length.
  auto fetch = [](auto call) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = call(value.data(), DWORD(value.size()));
      // On success the call returns the length without the terminator, which is below the buffer
      // size; when the buffer is too small it returns the size needed. A value of 300 characters
      // first returns 301 against 260, and fits on the second round.
      if (length < value.size()) {
        value.resize(length);
        return value;
      }
      value.resize(length + 1);
    }
  };
  std::wstring wide = fetch(
      [](wchar_t *buffer, DWORD size) { return GetEnvironmentVariableW(L"TEMP", buffer, size); });
  // An unset TEMP gives length 0, and so an empty string.
  if (wide.empty())
    wide = fetch([](wchar_t *buffer, DWORD size) { return GetTempPathW(size, buffer); });
  std::string directory = utf8Of(wide);
  // Keep the separator of a drive's root.
  while (directory.size() > 3 && (directory.back() == '/' || directory.back() == '\\'))
    directory.pop_back();
  return directory;
}

// Deletes the files directly inside and leaves subfolders alone; RemoveDirectoryW then succeeds
// only if the folder is empty. The search handle is closed first, since an open one can hold up
// the removal.
void removeTree(const std::string &path) {
  std::wstring folder = wideOf(path);
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

namespace {

// The SID of the user the process runs as, in its text form.
std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return std::string();
  DWORD size = 0;
  // This call is expected to fail: it only reports the size the buffer needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  std::string text;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    char *sid = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

// Readable and writable by the user alone; what a folder holds inherits it.
class OwnerOnlySecurity {
public:
  explicit OwnerOnlySecurity(bool inherited) {
    std::string user = currentUserSid();
    // OICI passes the entry on to files and subfolders, which only a folder needs. In the
    // descriptor below, P blocks entries inherited from the parent and FA grants full access.
    const char *flags = inherited ? "OICI" : "";
    if (!user.empty())
      ConvertStringSecurityDescriptorToSecurityDescriptorA(
          ("D:P(A;" + std::string(flags) + ";FA;;;" + user + ")").c_str(), SDDL_REVISION_1,
          &m_Descriptor, nullptr);
    // Copies the descriptor pointer, so it must follow the conversion that sets it.
    m_Attributes = {sizeof m_Attributes, m_Descriptor, FALSE};
  }
  ~OwnerOnlySecurity() {
    if (m_Descriptor)
      LocalFree(m_Descriptor);
  }
  // The destructor frees the descriptor; a copy would free it a second time.
  OwnerOnlySecurity(const OwnerOnlySecurity &) = delete;
  OwnerOnlySecurity &operator=(const OwnerOnlySecurity &) = delete;
  SECURITY_ATTRIBUTES *attributes() { return m_Descriptor ? &m_Attributes : nullptr; }

private:
  PSECURITY_DESCRIPTOR m_Descriptor = nullptr;
  SECURITY_ATTRIBUTES m_Attributes{};
};

// CreateFileW reports an existing name with the first code, CreateDirectoryW with the second.
bool nameIsTaken(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

} // namespace

TempFile::~TempFile() {
  // Closed before the delete, because Windows keeps a deleted file's name until its last handle is
  // closed.
  if (m_Handle != intptr_t(INVALID_HANDLE_VALUE))
    CloseHandle(HANDLE(m_Handle));
  DeleteFileW(wideOf(m_Name).c_str());
}

std::unique_ptr<TempFile> makeTempFileName(const std::string &directory, std::string *reason) {
  OwnerOnlySecurity security(false);
  std::unique_ptr<TempFile> file;
  createUniquely(
      directory,
      [&](const std::string &name) {
        // CREATE_NEW refuses an existing file, which makes the name ours alone. The share flags
        // let another process open the file by name while this handle is open.
        HANDLE handle =
            CreateFileW(wideOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
          file.reset(new TempFile(name, intptr_t(handle)));
          return Creation::Created;
        }
        return nameIsTaken(GetLastError()) ? Creation::Taken : Creation::Failed;
      },
      reason);
  return file;
}

std::unique_ptr<TempFolder> makeTempFolder(std::string *reason) {
  OwnerOnlySecurity security(true);
  std::unique_ptr<TempFolder> folder;
  createUniquely(
      temporaryDirectory(),
      [&](const std::string &name) {
        if (CreateDirectoryW(wideOf(name).c_str(), security.attributes())) {
          folder.reset(new TempFolder(name));
          return Creation::Created;
        }
        return nameIsTaken(GetLastError()) ? Creation::Taken : Creation::Failed;
      },
      reason);
  return folder;
}

std::string TempFile::write(const char *bytes, size_t length, size_t &written) {
  written = 0;
  while (written < length) {
    DWORD done = 0;
    // WriteFile takes a 32-bit length, so large texts go out in parts of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    DWORD part = DWORD(std::min<size_t>(length - written, 1u << 30));
    if (!WriteFile(HANDLE(m_Handle), bytes + written, part, &done, nullptr))
      return systemErrorText(int(GetLastError()));
    // Without this a write that makes no progress would repeat forever.
    if (done == 0)
      return systemErrorText(ERROR_DISK_FULL);
    written += done;
  }
  return std::string();
}

void TempFile::close() {
  if (m_Handle != intptr_t(INVALID_HANDLE_VALUE))
    CloseHandle(HANDLE(m_Handle));
  m_Handle = intptr_t(INVALID_HANDLE_VALUE);
}

// SetEndOfFile cuts at the current position, so the move to the start must come first; it also
// places the next write there.
bool TempFile::truncate() {
  HANDLE handle = HANDLE(m_Handle);
  return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         SetEndOfFile(handle);
}

std::optional<std::string> TempFile::readAll() {
  HANDLE handle = HANDLE(m_Handle);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size) ||
      SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return std::nullopt;
  std::string text(size_t(size.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() && !ReadFile(handle, text.data(), DWORD(text.size()), &read, nullptr))
    return std::nullopt;
  text.resize(read);
  return text;
}

} // namespace kld

#endif
