// plughost: plays the engine's batch shader compiler for the plug-in.
//
//   plughost [options] PLUGIN [SHADER...]
//
// Loads PLUGIN, calls Initialise with a plug-in record of interface version
// -version (1), then compiles each SHADER with InvokeCompiler and prints what
// the engine receives: every parseOutput call, the diagnostic set and the
// delivered text. Options:
//   -type N          program type (0 vertex, 1 fragment; default 1)
//   -entry NAME      entry function (main)
//   -I DIR           include directory (repeatable)
//   -D NAME=VALUE    user define (repeatable)
//   -api N           compiler platform (13)
//   -path TEXT       the shader's path as the engine names it (the file name)
//   -preset-error    put an error entry into the set before compiling
//   -threads         compile all shaders at once, one engine thread each
//   -o FILE          write each delivered text to FILE (the last one wins)
//   -record FILE     write each compile to FILE: the shader, the request's
//                    settings and the delivered text (see writeRecords)
//   -compute         call InvokeComputeCompiler and report what changed
//   -selftest        call RunPluginUnitTests and exit with its result
//   -version N       the interface version offered to Initialise
//   -cd DIR          change to DIR once the plug-in is loaded, as an engine may
//   -temp DIR        set TEMP (and TMP) to DIR for the host and its children
//                    before the plug-in is loaded: under wine the caller's
//                    TEMP does not reach a Windows program
//   -sigchld ignore  (POSIX) ignore SIGCHLD, as servers do, before loading
//   -sigchld reap    (POSIX) take every child's end with waitpid(-1) on a
//                    thread of its own while the shaders compile
//   -closed-streams  (POSIX) run with descriptors 0-2 closed; the report goes
//                    to the standard output the host was started with
//   -engine-job      (Windows) run in a job of the host's own before loading,
//                    as under a launcher: one that lets no child break away
#include "HostEntry.h"
#include "plugin/EngineRecords.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kld;

namespace {

using InitialiseFunction = void (*)(ShaderPluginRecord *, HostContextBlock);
using InvokeCompilerFunction = void (*)(ShaderCompileRequest *);
using InvokeComputeFunction = void (*)(void *);
using VoidFunction = void (*)();
using RunTestsFunction = int32_t (*)();

std::mutex gPrintMutex;
// Where the report goes: the standard output, or a copy of it that stays
// when descriptors 0-2 are closed.
FILE *gOut = stdout;
// The diagnostic sets of the parseOutput calls in call order: a compilation
// that runs alone has its calls side by side.
std::vector<const ShaderDiagnosticSet *> gCallOrder;
std::string gOutputFile;

void *findExport(void *library, const char *name) {
#ifdef _WIN32
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

// The engine's reading of the checker's text: every line holding the marker
// is one diagnostic, "FILE(LINE,COLUMN) : error D1234: text".
bool parseOutput(EngineString &output, bool isWarning, EngineString &marker,
                 EngineString &entryName, int32_t parseArgument, int32_t api,
                 ShaderDiagnosticSet *errors, int32_t reserved) {
  std::lock_guard<std::mutex> lock(gPrintMutex);
  gCallOrder.push_back(errors);
  std::fprintf(gOut,
               "parseOutput warning=%d marker=\"%s\" entry=%s parseArgument=%d api=%d "
               "reserved=%d\n",
               isWarning ? 1 : 0, marker.c_str(), entryName.c_str(), parseArgument, api, reserved);
  const std::string &text = output.str();
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos)
      lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t at = line.find(marker.str());
    if (at != std::string::npos) {
      std::string location = line.substr(0, at + 1);
      size_t open = location.rfind('(');
      std::string file = open == std::string::npos ? location : location.substr(0, open);
      int number = open == std::string::npos ? 0 : std::atoi(location.c_str() + open + 1);
      errors->insert(
          ShaderDiagnostic(line.substr(at + marker.size()), file, number, isWarning, api));
    }
    lineStart = lineEnd + 1;
  }
  return true;
}

void deliverResult(ShaderResultTarget *target, const char *text, uint64_t length) {
  target->text.str().assign(text, size_t(length));
  std::lock_guard<std::mutex> lock(gPrintMutex);
  std::fprintf(gOut, "deliverResult length=%llu\n", static_cast<unsigned long long>(length));
  if (!gOutputFile.empty()) {
    std::ofstream out(hostPath(gOutputFile), std::ios::binary);
    out.write(text, std::streamsize(length));
  }
}

struct Options {
  int32_t type = 1;
  std::string entry = "main";
  std::vector<std::string> includes;
  std::vector<std::pair<std::string, std::string>> defines;
  int32_t api = kShaderCompPlatformKLD;
  std::string path;
  bool presetError = false;
  bool threads = false;
  bool compute = false;
  bool selftest = false;
  int32_t version = 1;
  std::string directory;
  std::string temp;
  std::string record;
  std::string sigchld;
  bool closedStreams = false;
  bool engineJob = false;
  std::string plugin;
  std::vector<std::string> shaders;
};

void setTemporaryDirectory(const std::string &directory) {
  for (const char *name : {"TEMP", "TMP"}) {
#ifdef _WIN32
    std::wstring wideName(name, name + std::strlen(name));
    SetEnvironmentVariableW(wideName.c_str(), hostPath(directory).c_str());
    _wputenv_s(wideName.c_str(), hostPath(directory).c_str());
#else
    setenv(name, directory.c_str(), 1);
#endif
  }
}

bool changeDirectory(const std::string &directory) {
#ifdef _WIN32
  return SetCurrentDirectoryW(hostPath(directory).c_str()) != 0;
#else
  return chdir(directory.c_str()) == 0;
#endif
}

bool readFile(const std::string &path, std::string &text) {
  // On Linux a folder opens as a stream that reads as empty.
  std::error_code error;
  if (std::filesystem::is_directory(hostPath(path), error))
    return false;
  std::ifstream in(hostPath(path), std::ios::binary);
  if (!in)
    return false;
  std::stringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

struct Compilation {
  SharedShaderInput input{};
  ShaderCompileRequest request{};
};

void setUp(Compilation &compilation, const Options &options, const std::string &shader,
           const std::string &source) {
  SharedShaderInput &input = compilation.input;
  for (int i = 0; i < kProgramTypeCount; ++i)
    input.entryNames[i] = EngineString(i == options.type ? options.entry : "unused");
  input.source = EngineString(source);
  input.parseArgument = 77;
  input.programType = options.type;
  for (const std::string &directory : options.includes)
    input.includeDirectories.push_back(EngineString(directory));
  input.sourcePath = EngineString(options.path.empty() ? shader : options.path);
  ShaderCompileRequest &request = compilation.request;
  request.global = &input;
  for (const auto &define : options.defines)
    request.defines.push_back({EngineString(define.first), EngineString(define.second)});
  request.api = options.api;
  if (options.presetError)
    request.errors.insert(ShaderDiagnostic("engine error", "engine", 1, false, options.api));
}

// The compiles for a test to judge what was delivered (Inputs/same_program.py
// reads them): per compile "compile", then fields each as a word, the byte
// count and the bytes on a line of their own ("shader", the file read;
// "path", the engine's name; "type"; "entry"; "include" and "define", NAME=VALUE,
// in order; "delivered", when a text was), then "end".
bool writeRecords(const std::string &file, const Options &options,
                  const std::vector<Compilation> &compilations) {
  std::ofstream out(hostPath(file), std::ios::binary);
  auto field = [&](const char *name, const std::string &bytes) {
    out << name << ' ' << bytes.size() << '\n' << bytes << '\n';
  };
  for (size_t i = 0; i < compilations.size(); ++i) {
    const ShaderCompileRequest &request = compilations[i].request;
    out << "compile\n";
    field("shader", options.shaders[i]);
    field("path", request.global->sourcePath.str());
    field("type", std::to_string(options.type));
    field("entry", options.entry);
    for (const std::string &directory : options.includes)
      field("include", directory);
    for (const auto &define : options.defines)
      field("define", define.first + "=" + define.second);
    if (!request.resultTarget.text.str().empty())
      field("delivered", request.resultTarget.text.str());
    out << "end\n";
  }
  return bool(out.flush());
}

void printResult(const std::string &shader, Compilation &compilation) {
  std::lock_guard<std::mutex> lock(gPrintMutex);
  std::fprintf(gOut, "== %s\n", shader.c_str());
  for (const ShaderDiagnostic &d : compilation.request.errors)
    std::fprintf(gOut, "%s: %s(%d): %s [platform %d]\n", d.isWarning ? "warning" : "error",
                 d.file.c_str(), d.line, d.message.c_str(), d.platform);
  const std::string &result = compilation.request.resultTarget.text.str();
  if (result.empty())
    std::fprintf(gOut, "no result\n");
  else
    std::fprintf(gOut, "result:\n%s", result.c_str());
}

int usage() {
  std::fprintf(stderr, "usage: plughost [options] PLUGIN [SHADER...]\n");
  return 2;
}

Options parseOptions(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (argument == "-type")
      options.type = std::atoi(value().c_str());
    else if (argument == "-entry")
      options.entry = value();
    else if (argument == "-I")
      options.includes.push_back(value());
    else if (argument == "-D") {
      std::string define = value();
      size_t equals = define.find('=');
      options.defines.emplace_back(define.substr(0, equals),
                                   equals == std::string::npos ? "" : define.substr(equals + 1));
    } else if (argument == "-api")
      options.api = std::atoi(value().c_str());
    else if (argument == "-path")
      options.path = value();
    else if (argument == "-preset-error")
      options.presetError = true;
    else if (argument == "-threads")
      options.threads = true;
    else if (argument == "-o")
      gOutputFile = value();
    else if (argument == "-compute")
      options.compute = true;
    else if (argument == "-selftest")
      options.selftest = true;
    else if (argument == "-version")
      options.version = std::atoi(value().c_str());
    else if (argument == "-cd")
      options.directory = value();
    else if (argument == "-temp")
      options.temp = value();
    else if (argument == "-record")
      options.record = value();
    else if (argument == "-sigchld")
      options.sigchld = value();
    else if (argument == "-closed-streams")
      options.closedStreams = true;
    else if (argument == "-engine-job")
      options.engineJob = true;
    else if (options.plugin.empty())
      options.plugin = argument;
    else
      options.shaders.push_back(argument);
  }
  return options;
}

// The loader's own words for why a library did not load.
std::string loaderError() {
#ifdef _WIN32
  DWORD error = GetLastError();
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
    reason.pop_back();
  return "error " + std::to_string(error) + (reason.empty() ? "" : ": " + reason);
#else
  const char *reason = dlerror();
  return reason ? reason : "unknown reason";
#endif
}

void *loadLibrary(const std::string &path) {
#ifdef _WIN32
  return LoadLibraryW(hostPath(path).c_str());
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void unloadLibrary(void *library) {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

struct Exports {
  InitialiseFunction initialise;
  InvokeCompilerFunction invokeCompiler;
  InvokeComputeFunction invokeCompute;
  VoidFunction releaseShader;
  VoidFunction shutdown;
  RunTestsFunction runTests;
};

Exports findExports(void *library) {
  Exports e;
  e.initialise = reinterpret_cast<InitialiseFunction>(findExport(library, "Initialise"));
  e.invokeCompiler =
      reinterpret_cast<InvokeCompilerFunction>(findExport(library, "InvokeCompiler"));
  e.invokeCompute =
      reinterpret_cast<InvokeComputeFunction>(findExport(library, "InvokeComputeCompiler"));
  e.releaseShader = reinterpret_cast<VoidFunction>(findExport(library, "ReleaseShader"));
  e.shutdown = reinterpret_cast<VoidFunction>(findExport(library, "Shutdown"));
  e.runTests = reinterpret_cast<RunTestsFunction>(findExport(library, "RunPluginUnitTests"));
  return e;
}

int runSelfChecks(const Exports &exports, const Options &options) {
  if (!exports.runTests) {
    std::fprintf(stderr, "plughost: %s lacks RunPluginUnitTests\n", options.plugin.c_str());
    return 2;
  }
  int32_t failed = exports.runTests();
  std::fprintf(gOut, "RunPluginUnitTests = %d\n", failed);
  return failed == 0 ? 0 : 1;
}

// Offers the engine's record, filled with 0xEE so that whatever the plug-in
// leaves alone shows; true when the plug-in accepted it.
bool initialisePlugin(const Exports &exports, const Options &options) {
  static ShaderPluginRecord record;
  std::memset(&record, 0xEE, sizeof record);
  record.interfaceVersion = options.version;
  static const char *const platformNames[] = {"KLD", "Standalone"};
  record.platformNameCount = 2;
  record.platformNames = platformNames;
  record.parseOutput = &parseOutput;
  record.deliverResult = &deliverResult;
  HostContextBlock block;
  for (int i = 0; i < 16; ++i)
    block.bytes[i] = uint8_t(i);
  exports.initialise(&record, block);
  std::fprintf(gOut, "Initialise: status=%d pluginVersion=%d", record.status, record.pluginVersion);
  if (record.status == 1)
    std::fprintf(gOut, " platformName=%s platformDefine=%s capabilityFlags=0x%x",
                 record.platformName, record.platformDefine, unsigned(record.capabilityFlags));
  else
    std::fprintf(gOut, " platformName[0]=0x%02x capabilityFlags=0x%x",
                 unsigned(uint8_t(record.platformName[0])), unsigned(record.capabilityFlags));
  std::fprintf(gOut, "\n");
  return record.status == 1;
}

// Counts the parseOutput calls of one compilation that came after another
// compilation's: none when compilations ran one after the other.
int interleavedCompilations() {
  int interleaved = 0;
  for (size_t i = 1; i < gCallOrder.size(); ++i)
    for (size_t j = 0; j + 1 < i; ++j)
      if (gCallOrder[j] == gCallOrder[i] && gCallOrder[i - 1] != gCallOrder[i])
        ++interleaved;
  return interleaved;
}

void compileAll(const Exports &exports, const Options &options,
                std::vector<Compilation> &compilations) {
  if (options.compute) {
    Compilation &compilation = compilations.at(0);
    size_t before = compilation.request.errors.size();
    exports.invokeCompute(&compilation.request);
    std::fprintf(gOut, "InvokeComputeCompiler: errors %zu -> %zu\n", before,
                 compilation.request.errors.size());
  }
  auto compile = [&](size_t i) { exports.invokeCompiler(&compilations[i].request); };
#ifndef _WIN32
  // An engine thread that takes the end of every child it can.
  std::atomic<bool> compiling{true};
  std::thread reaper;
  if (options.sigchld == "reap")
    reaper = std::thread([&] {
      while (compiling) {
        int status;
        if (waitpid(-1, &status, WNOHANG) <= 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
#endif
  if (options.threads) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < compilations.size(); ++i)
      threads.emplace_back(compile, i);
    for (std::thread &thread : threads)
      thread.join();
    std::fprintf(gOut, "interleaved compilations: %d\n", interleavedCompilations());
  } else {
    for (size_t i = 0; i < compilations.size(); ++i)
      compile(i);
  }
#ifndef _WIN32
  compiling = false;
  if (reaper.joinable())
    reaper.join();
#endif
  for (size_t i = 0; i < compilations.size(); ++i)
    printResult(options.shaders[i], compilations[i]);
}

} // namespace

int hostMain(int argc, char **argv) {
  Options options = parseOptions(argc, argv);
  if (options.plugin.empty())
    return usage();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!options.temp.empty())
    setTemporaryDirectory(options.temp);
#ifndef _WIN32
  if (options.sigchld == "ignore")
    std::signal(SIGCHLD, SIG_IGN);
  if (options.closedStreams) {
    int report = fcntl(1, F_DUPFD_CLOEXEC, 10);
    gOut = report >= 0 ? fdopen(report, "w") : nullptr;
    if (!gOut) {
      std::fprintf(stderr, "plughost: cannot keep the standard output\n");
      return 2;
    }
    std::setvbuf(gOut, nullptr, _IONBF, 0);
    for (int fd = 0; fd <= 2; ++fd)
      close(fd);
  }
  if (options.engineJob) {
    std::fprintf(stderr, "plughost: -engine-job is a Windows option\n");
    return 2;
  }
#else
  if (!options.sigchld.empty() || options.closedStreams) {
    std::fprintf(stderr, "plughost: -sigchld and -closed-streams are POSIX options\n");
    return 2;
  }
  if (options.engineJob) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job || !AssignProcessToJobObject(job, GetCurrentProcess())) {
      std::fprintf(stderr, "plughost: cannot run in a job: %s\n", loaderError().c_str());
      return 2;
    }
  }
#endif

  void *library = loadLibrary(options.plugin);
  if (!library) {
    std::fprintf(stderr, "plughost: cannot load %s: %s\n", options.plugin.c_str(),
                 loaderError().c_str());
    return 2;
  }
  Exports exports = findExports(library);
  if (!exports.initialise || !exports.invokeCompiler || !exports.invokeCompute ||
      !exports.releaseShader || !exports.shutdown) {
    std::fprintf(stderr, "plughost: %s lacks an export\n", options.plugin.c_str());
    return 2;
  }
  if (options.selftest)
    return runSelfChecks(exports, options);
  if (!initialisePlugin(exports, options))
    return 1;

  // Shader paths are read before any change of directory.
  std::vector<Compilation> compilations(options.shaders.size());
  std::vector<std::string> sources(options.shaders.size());
  for (size_t i = 0; i < options.shaders.size(); ++i) {
    if (!readFile(options.shaders[i], sources[i])) {
      std::fprintf(stderr, "plughost: cannot read %s\n", options.shaders[i].c_str());
      return 2;
    }
    setUp(compilations[i], options, options.shaders[i], sources[i]);
  }
  if (!options.directory.empty() && !changeDirectory(options.directory)) {
    std::fprintf(stderr, "plughost: cannot change to %s\n", options.directory.c_str());
    return 2;
  }
  compileAll(exports, options, compilations);
  if (!options.record.empty() && !writeRecords(options.record, options, compilations)) {
    std::fprintf(stderr, "plughost: cannot write %s\n", options.record.c_str());
    return 2;
  }

  exports.releaseShader();
  exports.shutdown();
  unloadLibrary(library);
  return 0;
}
