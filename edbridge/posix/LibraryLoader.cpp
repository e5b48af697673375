#include "LibraryLoader.h"
#include "DebugOutput.h"

#include <dlfcn.h>

#include <atomic>

namespace kld {

const char *const kIapLibraryFileName = "libiapdialog.so";
const char *const kPathSeparator = "/";

bool moduleDirectory(const void *address, std::string &directory, std::string &error) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) {
    error = "no loaded module contains the module's own address";
    return false;
  }
  directory = info.dli_fname;
  std::string::size_type slash = directory.rfind('/');
  if (slash == std::string::npos)
    directory = ".";
  else
    directory.erase(slash == 0 ? 1 : slash);
  return true;
}

std::string consoleText(const std::string &text) { return text; }

LoadedLibrary *loadLibrary(const std::string &path) {
  // A path with a slash is opened as it stands; the libraries it needs come
  // from its own RUNPATH, as the altered search order gives on Windows.
  return static_cast<LoadedLibrary *>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

LibraryFunction findExport(LoadedLibrary *library, const char *name) {
  return reinterpret_cast<LibraryFunction>(dlsym(library, name));
}

void unloadLibrary(LoadedLibrary *library) { dlclose(library); }

namespace {
std::atomic<testhooks::DebugOutputSink> debugOutputSink{nullptr};
} // namespace

void debugOutput(const char *text) {
  if (testhooks::DebugOutputSink sink = debugOutputSink.load())
    sink(text);
}

void testhooks::setDebugOutputSink(DebugOutputSink sink) { debugOutputSink.store(sink); }

} // namespace kld
