#pragma once

#include <optional>
#include <string>
#include <vector>

// The same-program step: whether the text the plug-in delivered is the
// program the checker passed. The checker runs in this process, on the
// shader as the check read it (the prelude, "#line 1", the source without a
// byte-order mark, with the request's include folders and defines) and on
// the delivered text, with the same options; the two must give the same
// tokens once preprocessed (-E -P, each directive on a line of its own), the
// same verdict, and the same IR from IR generation. __FILE__ of the shader
// names it as the engine does.
namespace sameprogram {

// One compile that delivered a text, as the engine asked for it.
struct DeliveredCompile {
  // The file the shader was read from, where there is one.
  std::string shaderFile;
  // The shader's source as the engine handed it over.
  std::string source;
  // The engine's name of the shader (for __FILE__).
  std::string path;
  int programType = 1;
  std::string entry = "main";
  std::vector<std::string> includeDirectories;
  // NAME=VALUE
  std::vector<std::string> defines;
  // The prepared text that was packed.
  std::string delivered;
  // Why the packed text does not decode to a prepared text, when it does not.
  std::string fault;
};

// The prepared text of a packed text; nothing, and why in `fault`, when its
// sections, Base64, compressed stream, lengths or MD5 line are not as the
// plug-in writes them, or a line ends in a CR.
std::optional<std::string> unpack(const std::string &packed, std::string &fault);

// What differs between the checked program and the delivered one; empty
// when they are the same program. The runs' files go to `work`, a folder of
// this compile's own, kept for whoever looks into a difference.
std::string difference(const DeliveredCompile &compile, const std::string &work);

// The compiles that delivered a text of those plughost recorded (-record
// FILE) in the file.
std::vector<DeliveredCompile> readRecords(const std::string &path);

} // namespace sameprogram
