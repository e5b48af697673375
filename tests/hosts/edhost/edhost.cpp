// edhost plays the editor for edbridge: it loads the module from a folder next
// to itself, hands it a host with Mono functions of its own, and calls the
// internal calls the module registered, each command from the main thread or,
// written "thread:COMMAND", from a second one. It prints what it does and what
// it gets back, for FileCheck.
//
//   edhost LAYOUT [--withhold=NAME,...] [--withhold-all] COMMAND...
//
// LAYOUT is the folder "edbridge-LAYOUT" beside edhost that holds the module
// and the iapdialog library under test. The COMMANDs: module, init, shutdown,
// input (the input queries), new, open, abort, state, result, release (the
// purchase dialog's calls), error (the error call) and loaded (whether
// iapdialog is loaded).

#include "HostEntry.h"
#include "PlatformSupportModule.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
const char *const kModuleFile = "edbridge.dll";
const char *const kIapFile = "iapdialog.dll";
const char kSeparator = '\\';
#else
const char *const kModuleFile = "libedbridge.so";
const char *const kIapFile = "libiapdialog.so";
const char kSeparator = '/';
#endif

// Cuts the executable's path at its last separator, so "/opt/t/edhost" gives "/opt/t". Layout
// folders are therefore found whatever the working directory is.
std::string hostDirectory() {
#if defined(_WIN32)
  wchar_t path[4096] = {};
  GetModuleFileNameW(nullptr, path, 4095);
  std::string directory = hostPathText(path);
#else
  char path[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the size reduced by one guarantee it.
  if (readlink("/proc/self/exe", path, sizeof path - 1) < 0)
    return ".";
  std::string directory = path;
#endif
  return directory.substr(0, directory.find_last_of("/\\"));
}

// The module's debugger output, as a debugger would show it.
void showDebugOutput(const char *text) { std::printf("debug: %s", text); }

#if defined(_WIN32)
// OutputDebugStringA raises this exception for an attached debugger to see.
LONG CALLBACK catchDebugString(EXCEPTION_POINTERS *pointers) {
  // Other exceptions are passed on to the next handler. For this code, parameter 1 points to the
  // text, and continuing execution lets OutputDebugStringA return normally.
  const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  showDebugOutput(reinterpret_cast<const char *>(record->ExceptionInformation[1]));
  return EXCEPTION_CONTINUE_EXECUTION;
}
#endif

// A plain handle with no destructor: copies share it and nothing closes it, so the module stays
// loaded until the process ends.
struct Library {
  std::string path;
#if defined(_WIN32)
  HMODULE handle = nullptr;
  bool open() { return (handle = LoadLibraryW(hostPath(path).c_str())) != nullptr; }
  void *find(const char *name) { return reinterpret_cast<void *>(GetProcAddress(handle, name)); }
#else
  void *handle = nullptr;
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the library's symbols from satisfying those of libraries loaded later.
  bool open() { return (handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr; }
  void *find(const char *name) { return dlsym(handle, name); }
#endif
};

bool iapdialogLoaded(const std::string &path) {
#if defined(_WIN32)
  (void)path;
  // Looks up by file name alone, since the module list is searched without loading anything.
  return GetModuleHandleA(kIapFile) != nullptr;
#else
  // RTLD_NOLOAD gives a handle only if the library is already resident, but it still adds a
  // reference. Without the dlclose, asking would itself keep iapdialog loaded and spoil a later
  // "loaded" command.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    dlclose(handle);
  return handle != nullptr;
#endif
}

// The internal calls, by managed name, as the module registered them.
std::map<std::string, const void *> internalCalls;

// Registering a name again replaces the earlier pointer. The map has no lock; it relies on
// commands running one at a time.
void hostAddInternalCall(const char *name, const void *function) {
  std::printf("mono_add_internal_call %s\n", name);
  internalCalls[name] = function;
}

void hostDomainGet() { std::printf("host mono_domain_get\n"); }

// Managed strings, as far as iapdialog's error hand-over needs them: the
// host's strings are C strings it keeps to the end.
const char *hostStringNewWrapper(const char *text) {
  // A deque does not move its elements when it grows at the end, so pointers handed out earlier
  // stay valid. In a vector, short strings stored inside the object would move.
  static std::deque<std::string> strings;
  return strings.emplace_back(text).c_str();
}

// This host has no garbage collector to inform, so the barrier comes down to the store itself.
void hostWriteBarrierStore(const void **slot, const void *value) { *slot = value; }

// Stands behind the names that have no implementation here, so a call to one of them shows up in
// the output.
void hostOtherFunction() { std::printf("host: a Mono function edbridge must not call\n"); }

// The editor hands over exactly the functions the module asks for.
const std::set<std::string> &editorFunctions() {
  // Each MONO_FUNCTION entry of the included list becomes one string here, so the set follows that
  // list without a second copy of the names.
  static const std::set<std::string> names = {
#define MONO_FUNCTION(name) #name,
#include "MonoFunctions.def"
  };
  return names;
}

// Answers function lookups in order of priority: withheld names give null, four names get working
// functions, other listed names get the printing stub, and unknown names give null. The fake
// library's probe for mono_no_such_function relies on that last case.
class EditorHost : public PlatformSupportHost {
public:
  std::set<std::string> withheld;
  bool withholdAll = false;

  MonoFunction findFunction(const char *name) override {
    if (withholdAll || withheld.count(name))
      return nullptr;
    if (!std::strcmp(name, "mono_add_internal_call"))
      return reinterpret_cast<MonoFunction>(&hostAddInternalCall);
    if (!std::strcmp(name, "mono_domain_get"))
      return &hostDomainGet;
    if (!std::strcmp(name, "mono_string_new_wrapper"))
      return reinterpret_cast<MonoFunction>(&hostStringNewWrapper);
    if (!std::strcmp(name, "mono_gc_wbarrier_generic_store"))
      return reinterpret_cast<MonoFunction>(&hostWriteBarrierStore);
    return editorFunctions().count(name) ? &hostOtherFunction : nullptr;
  }
  void setCallback(void (*callback)()) override {
    std::printf("host setCallback\n");
    // Runs the callback at once, on the calling thread and before setCallback returns; it must not
    // be null.
    callback();
  }
};

// A string slot as the call left it.
std::string shown(const char *text, const char *untouched) {
  // Compares addresses, not contents: a call that wrote its own string reading "untouched" would
  // still be shown in quotes.
  if (text == untouched)
    return "untouched";
  if (!text)
    return "null";
  std::string quoted = "\"";
  // Writes a newline as backslash and n, so the value stays on one output line for FileCheck.
  for (const char *c = text; *c; ++c)
    quoted += *c == '\n' ? std::string("\\n") : std::string(1, *c);
  return quoted + "\"";
}

// The cast is unchecked: the signature given must match the registered function exactly. A name
// that was not registered yields null, which callers test.
template <typename Signature> Signature *internalCall(const std::string &name) {
  auto found = internalCalls.find(name);
  return found == internalCalls.end() ? nullptr : reinterpret_cast<Signature *>(found->second);
}

// Returned by value, so the size has to agree with the registered function's. On x64 a struct this
// large comes back through a buffer the caller provides, and a larger one would be written past
// its end.
struct Touch {
  unsigned char bytes[40];
};

const std::string kDialog = "MirelEngine.KLD.Services.InAppPurchaseDialog::";
const std::string kInput = "MirelEngine.KLD.KLDInput::";
constexpr std::int32_t kPurchaseDialogType = 0x101;

// Carries out the commands one after another. State that lasts between them is the host's withheld
// names, the module and the dialog handle.
class Editor {
public:
  Editor(Library module, std::string iapPath) : module_(module), iapPath_(std::move(iapPath)) {}

  // The echo marks where each command's output starts. "thread:init" runs "init" on a new thread
  // that is joined at once, so commands never overlap and the lambda may capture locals by
  // reference. The result is false only for an unknown command.
  bool run(const std::string &command) {
    std::printf("> %s\n", command.c_str());
    if (command.rfind("thread:", 0) == 0) {
      bool known = true;
      std::thread([&] { known = perform(command.substr(7)); }).join();
      return known;
    }
    return perform(command);
  }

  EditorHost host;

private:
  // Fetches the module through its export each time instead of caching it, which lets the "module"
  // command compare the objects from two calls.
  IPlatformSupportModule *module() {
    auto initialise = reinterpret_cast<InitializeModuleFunction>(module_.find("InitializeModule"));
    return initialise();
  }

  // For calls whose result converts to int; a bool prints as 0 or 1. A missing registration is
  // printed but still returns true, because it is an outcome to check, not a bad command.
  template <typename Signature, typename... Args>
  bool call(const std::string &name, const char *label, Args... args) {
    auto *function = internalCall<Signature>(name);
    if (!function) {
      std::printf("%s is not registered\n", name.c_str());
      return true;
    }
    std::printf("%s = %d\n", label, static_cast<int>(function(args...)));
    return true;
  }

  bool perform(const std::string &command) {
    using I32 = std::int32_t;
    if (command == "module") {
      IPlatformSupportModule *first = module();
      std::printf("same object: %s\n", first == module() ? "yes" : "no");
      std::printf("platform: %s\n", first->getPlatformName());
      int value = 1;
      const void *a = &value;
      // The chain stops at the first operation that returns true; all ten are called only when the
      // earlier ones return false.
      bool any = first->optionalOperation3(a, a) || first->optionalOperation4(a, a) ||
                 first->optionalOperation5(a, a) || first->optionalOperation6(a, a) ||
                 first->optionalOperation7(a, a, a) || first->optionalOperation8(a, a) ||
                 first->optionalOperation9(a, a) || first->optionalOperation10(a, a) ||
                 first->optionalOperation11(a, a) || first->optionalOperation12(a, a);
      std::printf("optional operations: %s\n", any ? "some true" : "all false");
      return true;
    }
    if (command == "init") {
      // Lookups read the withheld names at the time they are made, so withholding options belong
      // before this command.
      module()->initialise(&host);
      std::printf("platform: %s\n", module()->getPlatformName());
      return true;
    }
    if (command == "shutdown") {
      module()->shutdown();
      return true;
    }
    if (command == "loaded") {
      std::printf("iapdialog %s\n", iapdialogLoaded(iapPath_) ? "loaded" : "not loaded");
      return true;
    }
    if (command == "new") {
      // The call writes the handle that later commands pass on. The fake iapdialog answers 40 plus
      // its count of calls since loading, so 41 after a second "new" means the library was loaded
      // afresh.
      call<I32(I32, I32 *)>(kDialog + "NewNative", "NewNative", kPurchaseDialogType, &handle_);
      std::printf("handle = %d\n", handle_);
      return true;
    }
    // handle_ keeps its value afterwards, so later commands send the released number again.
    if (command == "release")
      return call<I32(I32, I32)>(kDialog + "ReleaseNative", "ReleaseNative", kPurchaseDialogType,
                                 handle_);
    if (command == "open") {
      // A purchase request; the module passes the record through untouched.
      std::int32_t params[4] = {3, 0, 0, 0};
      return call<I32(I32, I32, std::int32_t *)>(kDialog + "OpenNative", "OpenNative",
                                                 kPurchaseDialogType, handle_, params);
    }
    if (command == "abort")
      return call<I32(I32, I32)>(kDialog + "AbortNative", "AbortNative", kPurchaseDialogType,
                                 handle_);
    if (command == "state") {
      // The odd starting value shows whether the call wrote to the slot; the fake writes 2 and
      // returns 13.
      std::int32_t state = -99;
      call<I32(I32, I32, I32 *)>(kDialog + "GetState", "GetState", kPurchaseDialogType, handle_,
                                 &state);
      std::printf("state = %d\n", state);
      return true;
    }
    if (command == "result") {
      std::int32_t result = -99;
      // Only the first element starts at -99; the others are zero. The fake sets result to 3 and
      // the record's first element to 4.
      std::int32_t record[8] = {-99};
      call<I32(I32, I32, I32 *, std::int32_t *)>(kDialog + "GetResult", "GetResult",
                                                 kPurchaseDialogType, handle_, &result, record);
      std::printf("result = %d, record command = %d\n", result, record[0]);
      return true;
    }
    if (command == "error") {
      // The array's address serves as the marker that shown() recognises, so both slots start out
      // pointing at it.
      static const char untouched[] = "untouched";
      const char *message = untouched, *detail = untouched;
      call<I32(const char **, const char **)>("MirelEngine.KLD.Error::GetExceptionInfo",
                                              "GetExceptionInfo", &message, &detail);
      std::printf("message %s, detail %s\n", shown(message, untouched).c_str(),
                  shown(detail, untouched).c_str());
      return true;
    }
    if (command == "input") {
      call<bool()>(kInput + "get_secondaryTouchIsScreenSpace", "get_secondaryTouchIsScreenSpace");
      // The setter returns nothing and GetSecondaryTouch returns a struct, so neither fits the
      // call helper. They are looked up directly and skipped without a message when not
      // registered.
      if (auto *set = internalCall<void(bool)>(kInput + "set_secondaryTouchIsScreenSpace")) {
        set(true);
        std::printf("set_secondaryTouchIsScreenSpace done\n");
      }
      if (auto *touch = internalCall<Touch(I32)>(kInput + "GetSecondaryTouch")) {
        Touch value = touch(5);
        // Prints a count instead of the bytes: an all-zero touch gives 0 of 40, and anything the
        // call filled in raises it.
        int nonZero = 0;
        for (unsigned char byte : value.bytes)
          nonZero += byte != 0;
        std::printf("GetSecondaryTouch: %d of 40 bytes non-zero\n", nonZero);
      }
      call<I32()>(kInput + "get_touchCountSecondary", "get_touchCountSecondary");
      call<bool()>(kInput + "get_secondaryTouchEnabled", "get_secondaryTouchEnabled");
      call<I32()>(kInput + "get_secondaryTouchWidth", "get_secondaryTouchWidth");
      call<I32()>(kInput + "get_secondaryTouchHeight", "get_secondaryTouchHeight");
      return true;
    }
    std::printf("unknown command %s\n", command.c_str());
    return false;
  }

  Library module_;
  std::string iapPath_;
  // Zero until "new" succeeds in writing it; dialog commands given earlier send 0.
  std::int32_t handle_ = 0;
};

} // namespace

int hostMain(int argc, char **argv) {
  // The module prints with the same C library: keep both in one order.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: edhost LAYOUT [--withhold=NAME,...] [--withhold-all] COMMAND...\n");
    return 2;
  }
  // With LAYOUT "x" on Linux, the module is edbridge-x/libedbridge.so beside the executable, and
  // iapdialog is expected in the same folder.
  std::string layout = hostDirectory() + kSeparator + "edbridge-" + argv[1] + kSeparator;
  Library module{layout + kModuleFile};
  if (!module.open()) {
    std::fprintf(stderr, "edhost: cannot load %s\n", module.path.c_str());
    return 2;
  }
#if defined(_WIN32)
  // The 1 puts this handler ahead of others. It is added after the module has loaded, so text
  // output during loading is not shown.
  AddVectoredExceptionHandler(1, &catchDebugString);
#else
  using SetSink = void (*)(void (*)(const char *));
  // The export is optional: without it the run goes on and no debug output is shown.
  if (auto setSink = reinterpret_cast<SetSink>(module.find("edbridgeTestSetDebugOutputSink")))
    setSink(&showDebugOutput);
#endif
  Editor editor(module, layout + kIapFile);
  int status = 0;
  // Arguments take effect from left to right, so a withholding option applies only to what follows
  // it. Options add up and cannot be undone.
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--withhold-all") {
      editor.host.withholdAll = true;
    } else if (argument.rfind("--withhold=", 0) == 0) {
      std::string names = argument.substr(11);
      // For "a,b" start goes 0, 2, 4: it inserts "a", then "b" with comma set to the length 3, and
      // 4 ends the loop.
      for (std::size_t start = 0; start <= names.size();) {
        std::size_t comma = names.find(',', start);
        if (comma == std::string::npos)
          comma = names.size();
        editor.host.withheld.insert(names.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (!editor.run(argument)) {
      // One unknown command makes the exit status 2, but the remaining commands still run.
      status = 2;
    }
  }
  return status;
}
