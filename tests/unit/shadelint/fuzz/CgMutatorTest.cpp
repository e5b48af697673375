// The check fuzzer's token-level mutator: its mutants must stay programs
// that get through the front end, else the fuzzer spends its time on the
// parser's first error again and again.
#include "CgMutator.h"
#include "CheckRun.h"

#include "support/Allocator.h"
#include "support/ThreadSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;

namespace {

struct Shader {
  const char *name;
  const char *profile;
  const char *text;
};

const Shader kShaders[] = {
    {"fragment", "orv_fp_hxt4",
     "uniform float4 tint;\n"
     "half4 main(float2 uv : TEXCOORD0, half4 diffuse : COLOR0,\n"
     "           uniform sampler2D baseTexture) : COLOR\n"
     "{\n"
     "  half4 base = tex2D(baseTexture, uv);\n"
     "  float4 sum = 0;\n"
     "  float2 shift = uv.yx * 0.5;\n"
     "  for (int i = 0; i < 3; i++) {\n"
     "    sum.xy += uv * i - tint.zw + shift;\n"
     "    if (sum.x > 0.5) sum.w = 2.0;\n"
     "  }\n"
     "  base.rgb = lerp(base.rgb, diffuse.rgb, (half)0.25);\n"
     "  return half4(base.rgb * (half3)sum.xyz, base.a);\n"
     "}\n"},
    {"vertex", "orv_vp_hxt4",
     "struct Out { float4 position : POSITION; float2 uv : TEXCOORD0; half4 colour : COLOR0; };\n"
     "Out main(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,\n"
     "         uniform float4x4 mvp, uniform float3 light, uniform half4 ambient)\n"
     "{\n"
     "  Out o;\n"
     "  o.position = mul(mvp, position);\n"
     "  float3 n = normalize(normal);\n"
     "  half lambert = (half)saturate(dot(n, -light));\n"
     "  o.uv = uv * 2.0 + 1.0;\n"
     "  o.colour = ambient + lambert;\n"
     "  return o;\n"
     "}\n"},
};

// The check installs its own interface language, as the driver does; the
// test runner's goes back in place afterwards.
class LanguageHandedToTheCheck {
public:
  LanguageHandedToTheCheck() { setCurrentLanguage(LanguageNone); }
  ~LanguageHandedToTheCheck() { setCurrentLanguage(LanguageEnglish); }
};

bool reaches(const Shader &shader, const std::string &text) {
  AllocatorContext context;
  AllocatorContextScope scope(context);
  LanguageHandedToTheCheck language;
  return fuzz::runCheck({"shadelint", "-profile", shader.profile, fuzz::kMainName}, text);
}

int balance(const std::string &text, char open, char close) {
  int depth = 0;
  for (char c : text)
    depth += c == open ? 1 : c == close ? -1 : 0;
  return depth;
}

void expectProgram(const std::string &text) {
  EXPECT_EQ(balance(text, '(', ')'), 0) << text;
  EXPECT_EQ(balance(text, '{', '}'), 0) << text;
}

TEST(CgMutatorTest, MutantsDifferKeepBracketsAndMostlyReachThePipeline) {
  constexpr unsigned kMutants = 40;
  for (const Shader &shader : kShaders) {
    SCOPED_TRACE(shader.name);
    ASSERT_TRUE(reaches(shader, shader.text));
    unsigned reached = 0;
    for (unsigned seed = 0; seed < kMutants; ++seed) {
      std::string text = shader.text;
      fuzz::CgMutator mutator(seed);
      ASSERT_TRUE(mutator.mutate(text, 4096)) << "seed " << seed;
      EXPECT_NE(text, shader.text) << "seed " << seed;
      EXPECT_LE(text.size(), 4096u);
      expectProgram(text);
      reached += reaches(shader, text) ? 1 : 0;
    }
    // A fixed sequence of seeds, so the count is the same on every run.
    EXPECT_GE(reached, kMutants * 3 / 4);
  }
}

// Each operation on its own: one that mangles its text (a lost ';', a range
// off by a token) shows here even where the mix above hides it.
TEST(CgMutatorTest, EveryOperationMostlyKeepsAProgram) {
  constexpr unsigned kSeeds = 8;
  for (int operation = 0; operation < fuzz::CgMutator::OperationCount; ++operation) {
    SCOPED_TRACE("operation " + std::to_string(operation));
    unsigned applied = 0, reached = 0;
    for (const Shader &shader : kShaders)
      for (unsigned seed = 0; seed < kSeeds; ++seed) {
        std::string text = shader.text;
        fuzz::CgMutator mutator(seed);
        if (!mutator.apply(fuzz::CgMutator::Operation(operation), text))
          continue;
        ++applied;
        expectProgram(text);
        reached += reaches(shader, text) ? 1 : 0;
      }
    EXPECT_GE(applied, kSeeds);
    EXPECT_GE(reached * 2, applied);
  }
}

// The statement operations take whole statements, ';' included: with one
// statement that is neither a declaration nor a return, what they may make
// is known exactly.
TEST(CgMutatorTest, StatementOperationsMoveWholeStatements) {
  const std::string head = "float4 main(float4 p : POSITION) : POSITION {\n  float4 a = p;\n  ";
  const std::string statement = "a = a * 2.0;";
  const std::string tail = "\n  return a;\n}\n";
  struct Case {
    fuzz::CgMutator::Operation operation;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      {fuzz::CgMutator::EditStatement, {"", statement + " " + statement}},
      {fuzz::CgMutator::WrapStatement,
       {"{ " + statement + " }", "if (true) { " + statement + " }",
        "if (false) { " + statement + " }",
        "if (true) { " + statement + " } else { " + statement + " }",
        "if (false) { " + statement + " } else { " + statement + " }",
        "for (int fz = 0; fz < 3; fz++) { " + statement + " }",
        "for (int fz = 0; fz < 4; ++fz) { if (fz == 2) break; " + statement + " }",
        "while (false) { " + statement + " }", "do { " + statement + " } while (false);",
        "if (a.x > 0.5) { " + statement + " }",
        "if (a.x > 0.5) { " + statement + " } else { " + statement + " }"}},
  };
  for (const Case &test : cases)
    for (unsigned seed = 0; seed < 16; ++seed) {
      std::string text = head + statement + tail;
      fuzz::CgMutator mutator(seed);
      ASSERT_TRUE(mutator.apply(test.operation, text));
      bool known = false;
      for (const std::string &outcome : test.outcomes)
        known = known || text == head + outcome + tail;
      EXPECT_TRUE(known) << text;
    }
}

TEST(CgMutatorTest, LeavesTheTextAloneWhenNothingFits) {
  for (const char *text : {"", "   \n", "// only a comment\n"}) {
    std::string mutated = text;
    fuzz::CgMutator mutator(1);
    EXPECT_FALSE(mutator.mutate(mutated, 4096));
    EXPECT_EQ(mutated, text);
  }
}

TEST(CgMutatorTest, NeverGrowsPastTheLimit) {
  const std::string text = kShaders[0].text;
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::string mutated = text;
    fuzz::CgMutator mutator(seed);
    if (mutator.mutate(mutated, text.size()))
      EXPECT_LE(mutated.size(), text.size());
    else
      EXPECT_EQ(mutated, text);
  }
}

} // namespace
