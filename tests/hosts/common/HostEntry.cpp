/*
 * Bridges between UTF-8 text and the system's native paths and arguments, then starts hostMain.
 * Windows needs a conversion each way; elsewhere the bytes pass through unchanged.
 */
#include "HostEntry.h"

#include "support/TextConversion.h"

#include <vector>

#ifdef _WIN32

std::filesystem::path hostPath(const std::string &utf8) {
  // wchar_t is 16 bits on Windows, so UTF-16 units can be copied one by one.
  std::u16string wide = shadelint::utf8ToUtf16(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string hostPathText(const std::filesystem::path &path) {
  const std::wstring &wide = path.native();
  return shadelint::utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> texts;
  for (int i = 0; i < argc; ++i)
    texts.push_back(shadelint::utf16ToUtf8(reinterpret_cast<const char16_t *>(argv[i])));
  std::vector<char *> arguments;
  // These pointers refer into texts, which must not change or go away before hostMain returns. The
  // null added below mirrors argv[argc].
  for (std::string &text : texts)
    arguments.push_back(text.data());
  arguments.push_back(nullptr);
  return hostMain(argc, arguments.data());
}

#else

std::filesystem::path hostPath(const std::string &utf8) { return std::filesystem::path(utf8); }

std::string hostPathText(const std::filesystem::path &path) { return path.native(); }

int main(int argc, char **argv) { return hostMain(argc, argv); }

#endif
