#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

// The kit's preprocessor ends the expansion of a macro that comes back to
// itself only while nothing but names comes between: with a parenthesis in
// the way (a function-like macro that calls its own name, as in
// "#define dot(x,y) saturate(dot(x,y))") it expands for ever. These are the
// macros a job defines, as far as whether one may come back to itself.
namespace kld {

class MacroCycles {
public:
  // Every #define of the text counts, in a skipped conditional too, and no
  // #undef takes one away: a cycle found may be none the kit would meet,
  // never the other way round.
  void addDefinitions(std::string_view text);
  void addDefinition(const std::string &name, std::string_view body);
  // A macro whose expansion may come back to itself, or nothing.
  std::string recursiveMacro() const;

private:
  // The names each macro's body holds, and the macros whose body pastes
  // ("##"), which may make any name.
  std::map<std::string, std::set<std::string>> m_Names;
  std::set<std::string> m_Pasting;
};

} // namespace kld
