#include "packing/MacroCycles.h"

#include <gtest/gtest.h>

using namespace kld;

namespace {

// A macro whose expansion may come back to itself is found however it
// comes back: at once, through others, through a paste that may make any
// name, wherever the texts define them.
TEST(MacroCyclesTest, AMacroThatMayComeBackToItselfIsFound) {
  struct Case {
    const char *text;
    const char *macro;
  } cases[] = {
      {"#define dot(x,y) saturate(dot(x,y))\n", "dot"},
      {"#define A (A)\n", "A"},
      {"#define a(x) b(x)\n#define b(x) c(x)\n#define c(x) a(x)\n", "a"},
      {"#define CAT(a,b) a##b\n#define X CAT(X,Y)\n", "CAT"},
      {"#if 0\n#define f(x) f(x)\n#endif\n", "f"},
      {"  #  define \\\n  g(x) (g)\n", "g"},
      // Not cycles: a name that is no macro, a parameter of another's name
      // that refers to nothing, one macro using another.
      {"#define f(x) x\n#define g(y) f(y)\n", ""},
      {"#define saturate(x) clamp(x, 0, 1)\n", ""},
      {"// #define f(x) f(x)\n/* #define g g */\n", ""},
      {"#define f \"f\"\n", ""},
  };
  for (const Case &c : cases) {
    MacroCycles cycles;
    cycles.addDefinitions(c.text);
    std::string found = cycles.recursiveMacro();
    if (*c.macro)
      EXPECT_FALSE(found.empty()) << c.text;
    else
      EXPECT_EQ(found, "") << c.text;
  }
}

TEST(MacroCyclesTest, DefinitionsOfEveryTextCount) {
  MacroCycles cycles;
  cycles.addDefinition("QUALITY", "shade(2)");
  cycles.addDefinitions("#define shade(v) level(v)\n");
  EXPECT_EQ(cycles.recursiveMacro(), "");
  cycles.addDefinitions("#define level(v) QUALITY\n");
  EXPECT_FALSE(cycles.recursiveMacro().empty());
}

} // namespace
