#pragma once

#include "plugin/EngineRecords.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mirel {
class SpookyHash;
}

// Expands the quoted include directives of a shader text in place, framing
// each included text with #line directives, and hashes the distinct included
// texts.
namespace kld {

using IncludeReader = bool (*)(const std::string &path, std::string &text);

void ProcessIncludes(std::string &text, const std::vector<std::string> &includeDirectories,
                     ShaderDiagnosticSet &errors, int32_t platform);
void hashIncludes(const std::string &text, const std::vector<std::string> &includeDirectories,
                  ShaderDiagnosticSet &errors, uint32_t hash[4], int32_t platform);
void expandIncludes(std::string &text, const std::vector<std::string> &includeDirectories,
                    IncludeReader reader, ShaderDiagnosticSet &errors, uint32_t *hash,
                    int32_t platform);
bool expandIncludeSpelling(const std::string &spelling, const std::string &parentName,
                           std::string &text, int32_t depth,
                           const std::vector<std::string> &includeDirectories,
                           std::set<std::string> &included, IncludeReader reader,
                           ShaderDiagnosticSet &errors, mirel::SpookyHash &hash, int32_t platform);

} // namespace kld
