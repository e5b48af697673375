#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The plug-in's compile road on shaders that nobody chose: each input
// steers a generator of shaders that hold what the checker and the packing
// preprocessor read differently (directives at the ends of lines and files,
// headers without a final line feed, line continuations with every line end,
// characters beyond ASCII that the checker ignores, byte-order marks, lines
// ended by CR alone, __LINE__ and __FILE__, a macro that calls its own
// name), packs each through the plug-in with the real checker and packing
// preprocessor as its children, and holds every delivered text to the
// program that was checked (the same-program step: tokens, verdict, IR).
namespace pluginfuzz {

// A shader and what comes with it.
struct GeneratedShader {
  std::string source;
  // Header names (relative to the one include folder) and texts.
  std::vector<std::pair<std::string, std::string>> headers;
  // NAME=VALUE
  std::vector<std::string> defines;
  int programType = 1;
};

GeneratedShader generateShader(const uint8_t *data, size_t size);

// How the runs so far went.
struct Figures {
  size_t sources = 0;
  size_t delivered = 0;
  size_t refused = 0;
  size_t differing = 0;
  // Compiles that took the packing preprocessor's whole time.
  size_t waited = 0;
};

// The plug-in's folder with its programs, the checker beside it, TEMP and
// an include folder, all under `work`; the programs come from `binDirectory`.
class Road {
public:
  Road(const std::string &binDirectory, const std::string &work);
  // Compiles the shader as the engine would and judges what was delivered;
  // false, with the finding in `finding`, when a delivered text is another
  // program than the one checked or the compile waited for the packing
  // preprocessor's limit.
  bool run(const GeneratedShader &shader, std::string &finding);
  const Figures &figures() const { return m_Figures; }
  // What the engine was told of the last compile that delivered nothing.
  const std::string &lastRefusal() const { return m_LastRefusal; }

private:
  std::string m_Work;
  Figures m_Figures;
  std::string m_LastRefusal;
};

// "sources: N, delivered: N, refused: N, differing: N, waited for the
// packing preprocessor: N"
std::string figuresText(const Figures &figures);

} // namespace pluginfuzz
