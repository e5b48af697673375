#pragma once

// The records that the engine's batch shader compiler and the plug-in share.
// The engine lays them out and owns them; the plug-in reads and changes them
// in place, so both sides must be built with the same compiler and standard
// library. Offsets are those of the engine's 64-bit build.

#include "runtime/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

static_assert(sizeof(void *) == 8, "the engine records are those of a 64-bit engine");

namespace kld {

// The engine's string: the standard string and the memory label it was made
// with (40 bytes).
class EngineString {
public:
  EngineString() = default;
  EngineString(const char *text) : m_String(text) {}
  EngineString(std::string text) : m_String(std::move(text)) {}

  const std::string &str() const { return m_String; }
  std::string &str() { return m_String; }
  const char *c_str() const { return m_String.c_str(); }
  size_t size() const { return m_String.size(); }
  bool empty() const { return m_String.empty(); }
  bool operator<(const EngineString &other) const { return m_String < other.m_String; }
  bool operator==(const EngineString &other) const { return m_String == other.m_String; }

private:
  std::string m_String;
  mirel::MemLabelId m_Label = mirel::kMemDefault;
};

// The engine's vector: the standard vector and its memory label (32 bytes).
template <typename T> class EngineVector {
public:
  EngineVector() = default;
  EngineVector(std::initializer_list<T> items) : m_Items(items) {}

  const std::vector<T> &items() const { return m_Items; }
  std::vector<T> &items() { return m_Items; }
  size_t size() const { return m_Items.size(); }
  typename std::vector<T>::const_iterator begin() const { return m_Items.begin(); }
  typename std::vector<T>::const_iterator end() const { return m_Items.end(); }
  const T &operator[](size_t i) const { return m_Items[i]; }
  void push_back(T item) { m_Items.push_back(std::move(item)); }

private:
  std::vector<T> m_Items;
  mirel::MemLabelId m_Label = mirel::kMemDefault;
};

static_assert(sizeof(EngineString) == 40);
static_assert(sizeof(EngineVector<EngineString>) == 32);

// A user macro: name, then value (80 bytes).
using ShaderDefine = std::pair<EngineString, EngineString>;
static_assert(sizeof(ShaderDefine) == 80);

enum ShaderCompilerPlatform : int32_t { kShaderCompPlatformKLD = 13 };
enum ShaderProgramType : int32_t { kProgramVertex = 0, kProgramFragment = 1, kProgramSurface = 5 };
inline constexpr int kProgramTypeCount = 6;

struct ShaderDiagnostic {
  ShaderDiagnostic(const std::string &message, const std::string &file, int32_t line,
                   bool isWarning, int32_t platform)
      : message(message), file(file), line(line), isWarning(isWarning), platform(platform) {}

  EngineString message;
  EngineString file;
  int32_t line;
  bool isWarning;
  int32_t platform;

  // The engine's order: file, line, platform, warning flag, message.
  bool operator<(const ShaderDiagnostic &other) const {
    if (!(file == other.file))
      return file < other.file;
    if (line != other.line)
      return line < other.line;
    if (platform != other.platform)
      return platform < other.platform;
    if (isWarning != other.isWarning)
      return !isWarning;
    return message < other.message;
  }
};

// The engine's diagnostic set of one compile: ordered, without duplicates.
class ShaderDiagnosticSet {
public:
  void insert(const ShaderDiagnostic &diagnostic) { m_Entries.insert(diagnostic); }
  void clear() { m_Entries.clear(); }
  bool HasErrorsOrWarnings() const { return !m_Entries.empty(); }
  std::vector<ShaderDiagnostic> GetErrors() const {
    return std::vector<ShaderDiagnostic>(m_Entries.begin(), m_Entries.end());
  }
  size_t size() const { return m_Entries.size(); }
  std::set<ShaderDiagnostic>::const_iterator begin() const { return m_Entries.begin(); }
  std::set<ShaderDiagnostic>::const_iterator end() const { return m_Entries.end(); }

private:
  std::set<ShaderDiagnostic> m_Entries;
};

// The shader program being compiled.
struct SharedShaderInput {
  EngineString entryNames[kProgramTypeCount];    // 0x000, by program type
  uint8_t engineReserved0[8];                    // 0x0F0
  EngineString source;                           // 0x0F8
  int32_t parseArgument;                         // 0x120
  int32_t programType;                           // 0x124
  EngineVector<EngineString> includeDirectories; // 0x128, in search order
  EngineString sourcePath;                       // 0x148
};

// Where the engine keeps the delivered result; the plug-in only passes its
// address back.
struct ShaderResultTarget {
  EngineString text;
};

struct ShaderCompileRequest {
  SharedShaderInput *global;          // 0x00
  EngineVector<ShaderDefine> defines; // 0x08
  int32_t api;                        // 0x28
  uint8_t engineReserved0[0x1C];      // 0x2C
  ShaderResultTarget resultTarget;    // 0x48
  ShaderDiagnosticSet errors;         // 0x70
};

using ParseOutputFunction = bool (*)(EngineString &output, bool isWarning, EngineString &marker,
                                     EngineString &entryName, int32_t parseArgument, int32_t api,
                                     ShaderDiagnosticSet *errors, int32_t reserved);
using DeliverResultFunction = void (*)(ShaderResultTarget *target, const char *text,
                                       uint64_t length);

struct ShaderPluginRecord {
  int32_t interfaceVersion;            // 0x000
  int32_t pluginVersion;               // 0x004
  int32_t status;                      // 0x008
  int32_t capabilityFlags;             // 0x00C
  int32_t platformNameCount;           // 0x010
  uint8_t engineReserved0[4];          // 0x014
  const char *const *platformNames;    // 0x018
  uint8_t engineReserved1[10];         // 0x020
  char platformName[256];              // 0x02A
  char platformDefine[256];            // 0x12A
  uint8_t engineReserved2[6];          // 0x22A
  ParseOutputFunction parseOutput;     // 0x230
  uint8_t engineReserved3[0x18];       // 0x238
  DeliverResultFunction deliverResult; // 0x250
};

struct HostContextBlock {
  uint8_t bytes[16];
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
// The records hold the standard library's types, which are not standard
// layout, yet their offsets are fixed by the engine.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(ShaderPluginRecord, interfaceVersion) == 0x000);
static_assert(offsetof(ShaderPluginRecord, pluginVersion) == 0x004);
static_assert(offsetof(ShaderPluginRecord, status) == 0x008);
static_assert(offsetof(ShaderPluginRecord, capabilityFlags) == 0x00C);
static_assert(offsetof(ShaderPluginRecord, platformNameCount) == 0x010);
static_assert(offsetof(ShaderPluginRecord, platformNames) == 0x018);
static_assert(offsetof(ShaderPluginRecord, platformName) == 0x02A);
static_assert(offsetof(ShaderPluginRecord, platformDefine) == 0x12A);
static_assert(offsetof(ShaderPluginRecord, parseOutput) == 0x230);
static_assert(offsetof(ShaderPluginRecord, deliverResult) == 0x250);
static_assert(sizeof(HostContextBlock) == 16);
static_assert(offsetof(ShaderCompileRequest, global) == 0x00);
static_assert(offsetof(ShaderCompileRequest, defines) == 0x08);
static_assert(offsetof(ShaderCompileRequest, api) == 0x28);
static_assert(offsetof(ShaderCompileRequest, resultTarget) == 0x48);
static_assert(offsetof(ShaderCompileRequest, errors) == 0x70);
static_assert(offsetof(SharedShaderInput, entryNames) == 0x000);
static_assert(offsetof(SharedShaderInput, source) == 0x0F8);
static_assert(offsetof(SharedShaderInput, parseArgument) == 0x120);
static_assert(offsetof(SharedShaderInput, programType) == 0x124);
static_assert(offsetof(SharedShaderInput, includeDirectories) == 0x128);
static_assert(offsetof(SharedShaderInput, sourcePath) == 0x148);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

} // namespace kld
