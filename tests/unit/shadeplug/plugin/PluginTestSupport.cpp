/*
 * Plays the engine for the plug-in tests: two callbacks store what they are handed, and a fixture
 * builds a scratch directory tree and a filled request before a test runs. SetUp hands the
 * callbacks over through the global plug-in record, and tests read the stored calls back through
 * the static accessors. The stores are file-wide because the callbacks are plain functions that
 * get no fixture pointer, so SetUp has to empty them. TearDown puts back the globals and the
 * environment, then deletes the tree.
 */
#include "PluginTestSupport.h"

#include "EngineParseOutput.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace kld;

namespace shadeplugtest {

namespace {

std::vector<ParseCall> gCalls;
std::vector<std::string> gDeliveries;

bool recordParse(EngineString &output, bool isWarning, EngineString &marker,
                 EngineString &entryName, int32_t parseArgument, int32_t api,
                 ShaderDiagnosticSet *errors, int32_t reserved) {
  ParseCall call{output.str(),  isWarning, marker.str(), entryName.str(),
                 parseArgument, api,       reserved};
  insertEntriesAsTheEngineDoes(output.str(), marker.str(), isWarning, api, *errors);
  gCalls.push_back(call);
  return true;
}

void recordDelivery(ShaderResultTarget *target, const char *text, uint64_t length) {
  // The length is explicit, so a NUL inside the text is kept and no terminator is needed.
  target->text.str().assign(text, size_t(length));
  gDeliveries.push_back(std::string(text, size_t(length)));
}

} // namespace

std::vector<ParseCall> &PluginFixture::calls() { return gCalls; }

std::vector<std::string> &PluginFixture::deliveries() { return gDeliveries; }

std::string buildBinDirectory() {
  // The address of this static lies inside the test program, which gives moduleDirectory something
  // to locate the program by.
  static int marker;
  static std::string directory = moduleDirectory(&marker);
  return directory;
}

void PluginFixture::setEnvironment(const char *name, const char *value) {
  const char *old = std::getenv(name);
  // The old value is copied before the change below, which may invalidate the pointer from getenv.
  // An unset variable is saved as an empty string, so TearDown removes a variable that was either
  // unset or empty.
  savedEnvironment.emplace_back(name, old ? old : "");
#ifdef _WIN32
  // SetEnvironmentVariableA does not update the C runtime's own copy, which getenv reads, so the
  // second call is needed too.
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

void PluginFixture::SetUp() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps two runs of the suite (two build trees) apart.
#ifdef _WIN32
  const int processId = _getpid();
#else
  const int processId = static_cast<int>(getpid());
#endif
  root = fs::path(testing::TempDir()) / (std::string("shadeplug-") + std::to_string(processId) +
                                         "-" + info->test_suite_name() + "-" + info->name());
  // A tree left by an earlier process with the same id would make the copies below throw, since
  // copy_file refuses an existing target by default.
  fs::remove_all(root);
  fs::create_directories(root / "Editor");
  fs::create_directories(root / "Tools" / "Cg");
  temp = root / "temp";
  fs::create_directories(temp);
  setEnvironment("TEMP", temp.string().c_str());

  savedPluginDirectory = pluginDirectory;
  pluginDirectory = (root / "Editor").string();
  calls().clear();
  deliveries().clear();

  // The plug-in packs through its packing preprocessor beside it, and on
  // POSIX watches each child with the watcher beside it.
  fs::copy_file(fs::path(buildBinDirectory()) / (std::string("shadeprep") + kExe),
                root / "Editor" / (std::string("shadeprep") + kExe));
#ifndef _WIN32
  fs::copy_file(fs::path(buildBinDirectory()) / "shadewatch", root / "Editor" / "shadewatch");
#endif

  std::strcpy(record.platformName, "kld");
  std::strcpy(record.platformDefine, "SHADER_API_HXT4");
  record.parseOutput = &recordParse;
  record.deliverResult = &recordDelivery;
  // The record is a member of the fixture, so TearDown must clear this pointer before the fixture
  // is destroyed.
  pluginRecord = &record;

  for (int i = 0; i < kProgramTypeCount; ++i)
    input.entryNames[i] = EngineString("entry" + std::to_string(i));
  input.parseArgument = 5;
  input.programType = kProgramFragment;
  input.sourcePath = EngineString("Assets/Shaders/water.cg");
  request.global = &input;
  request.api = kShaderCompPlatformKLD;
}

void PluginFixture::TearDown() {
  pluginRecord = nullptr;
  pluginDirectory = savedPluginDirectory;
  // Undoing runs backwards so that a variable set twice ends on its first saved value: if a test
  // sets TEMP again after SetUp, the scratch path comes back first and the original last.
  for (auto it = savedEnvironment.rbegin(); it != savedEnvironment.rend(); ++it) {
#ifdef _WIN32
    SetEnvironmentVariableA(it->first.c_str(), it->second.empty() ? nullptr : it->second.c_str());
    _putenv_s(it->first.c_str(), it->second.c_str());
#else
    if (it->second.empty())
      unsetenv(it->first.c_str());
    else
      setenv(it->first.c_str(), it->second.c_str(), 1);
#endif
  }
  // The error_code overload reports a failed removal here instead of throwing out of TearDown.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void PluginFixture::installChecker(const std::string &program) {
  fs::path source = fs::path(buildBinDirectory()) / (program + kExe);
  // The target name is fixed whichever program is installed, and a second call replaces the first
  // program.
  fs::path target = root / "Tools" / "Cg" / (std::string("shadelint") + kExe);
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

void PluginFixture::setSource(const std::string &source) { input.source = EngineString(source); }

std::vector<std::string> PluginFixture::temporaryFiles() const {
  std::vector<std::string> names;
  // Directory iteration has no specified order, so a caller expecting several names must not rely
  // on their sequence.
  for (const fs::directory_entry &entry : fs::directory_iterator(temp))
    names.push_back(entry.path().filename().string());
  return names;
}

} // namespace shadeplugtest
