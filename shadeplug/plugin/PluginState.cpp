#include "plugin/PluginState.h"

#include "plugin/CompilerTools.h"
#include "runtime/UTF8.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>
#endif

namespace kld {

std::string moduleDirectory(const void *address) {
#ifdef _WIN32
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address),
                          &module)) {
    std::printf("error = %s\n", systemErrorText(int(GetLastError())).c_str());
    module = nullptr;
  }
  // As long as the path is, in any code page.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t separator = path.find_last_of(L"\\/");
  path.resize(separator == std::wstring::npos ? 0 : separator);
  std::string directory;
  mirel::utf16ToUtf8String(reinterpret_cast<const uint16_t *>(path.data()), int(path.size()),
                           directory);
  std::printf("dllpath = %s\n", directory.c_str());
  return directory;
#else
  Dl_info info{};
  std::string file;
  if (dladdr(address, &info) && info.dli_fname && *info.dli_fname) {
    file = info.dli_fname;
  } else {
    const char *reason = dlerror();
    std::printf("error = %s\n", reason ? reason : "no module holds the address");
  }
  if (file.empty() || file.find('/') == std::string::npos) {
    // No module, or a bare name: the program's own file, as the system
    // gives it for a null module.
    char path[4096] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    file = length > 0 ? std::string(path, size_t(length)) : std::string();
  }
  // The loader keeps a relative path as it was given; the host may change
  // directory before the checker beside us is started.
  if (!file.empty() && file[0] != '/') {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (!error)
      file = absolute.lexically_normal().string();
  }
  size_t slash = file.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : file.substr(0, slash);
  std::printf("dllpath = %s\n", directory.c_str());
  return directory;
#endif
}

namespace {
int addressInsideThePlugin;
}

// Set up in this order at load, released in the reverse order at unload.
std::string pluginDirectory = moduleDirectory(&addressInsideThePlugin);
mirel::Mutex compileMutex;
const std::string ShaderPrelude =
    "half  lerp(half  a, half  b, float t) { return lerp(a,b,(half)t); }\n"
    "half2 lerp(half2 a, half2 b, float t) { return lerp(a,b,(half)t); }\n"
    "half3 lerp(half3 a, half3 b, float t) { return lerp(a,b,(half)t); }\n"
    "half4 lerp(half4 a, half4 b, float t) { return lerp(a,b,(half)t); }\n"
    "half2 lerp(half3 a, half3 b, half2 t) { return lerp((half2)a,(half2)b,t); }\n"
    "half2 lerp(half4 a, half4 b, half2 t) { return lerp((half2)a,(half2)b,t); }\n"
    "half3 lerp(half4 a, half4 b, half3 t) { return lerp((half3)a,(half3)b,t); }\n"
    "float2 lerp(float3 a, float3 b, float2 t) { return lerp((float2)a,(float2)b,t); }\n"
    "float2 lerp(float4 a, float4 b, float2 t) { return lerp((float2)a,(float2)b,t); }\n"
    "float3 lerp(float4 a, float4 b, float3 t) { return lerp((float3)a,(float3)b,t); }\n";
HostContextBlock hostContext{};
ShaderPluginRecord *pluginRecord = nullptr;

} // namespace kld
