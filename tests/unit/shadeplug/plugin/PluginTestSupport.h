#pragma once

#include "plugin/CompilerTools.h"
#include "plugin/EngineRecords.h"
#include "plugin/PluginState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace shadeplugtest {

namespace fs = std::filesystem;

#ifdef _WIN32
inline const char *const kExe = ".exe";
#else
inline const char *const kExe = "";
#endif

// One parseOutput call as the engine saw it.
struct ParseCall {
  std::string output;
  bool isWarning;
  std::string marker;
  std::string entryName;
  int32_t parseArgument;
  int32_t api;
  int32_t reserved;
};

// Plays the engine for the compile road: a plug-in directory with the checker
// beside it, a TEMP directory of its own, a kept plug-in record and a
// request.
class PluginFixture : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Puts `program` of the build (shadelint or checker-standin) where the
  // plug-in looks for the checker.
  void installChecker(const std::string &program);
  void setSource(const std::string &source);
  void setEnvironment(const char *name, const char *value);
  std::vector<std::string> temporaryFiles() const;

  static std::vector<ParseCall> &calls();
  static std::vector<std::string> &deliveries();

  fs::path root;
  fs::path temp;
  kld::ShaderPluginRecord record{};
  kld::SharedShaderInput input{};
  kld::ShaderCompileRequest request{};
  std::string savedPluginDirectory;
  std::vector<std::pair<std::string, std::string>> savedEnvironment;
};

// The directory of the test program: the build's programs are there.
std::string buildBinDirectory();

} // namespace shadeplugtest
