#pragma once

#include "plugin/EngineRecords.h"
#include "runtime/Mutex.h"

#include <string>

// The plug-in's globals, set up when the library is loaded.
namespace kld {

// The engine's record, kept once an Initialise call accepted it.
extern ShaderPluginRecord *pluginRecord;
extern HostContextBlock hostContext;
// The directory of the plug-in's own file.
extern std::string pluginDirectory;
// Serialises whole compilations.
extern mirel::Mutex compileMutex;
// The narrowing lerp overloads put in front of every shader.
extern const std::string ShaderPrelude;

// The directory of the module that holds `address` (no trailing separator);
// prints "dllpath = %s\n", or "error = %s\n" when the system cannot say.
std::string moduleDirectory(const void *address);

} // namespace kld
