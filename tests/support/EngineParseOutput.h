#pragma once

#include "plugin/EngineRecords.h"

#include <string>

// The engine's reading of the output the plug-in hands it: every line that
// holds the marker is an entry, its text after the marker, its place before.
inline void insertEntriesAsTheEngineDoes(const std::string &text, const std::string &marker,
                                         bool isWarning, int32_t api,
                                         kld::ShaderDiagnosticSet &errors) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    size_t at = line.find(marker);
    if (at != std::string::npos)
      errors.insert(kld::ShaderDiagnostic(line.substr(at + marker.size()), line.substr(0, at), 0,
                                          isWarning, api));
    start = end + 1;
  }
}
