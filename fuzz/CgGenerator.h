#pragma once

// Turns fuzzer bytes into a well-formed Cg program, so that every input gets
// through the front end and exercises the pipeline: helpers with in, out and
// inout parameters, statics, arrays read with constant and dynamic indices,
// loops with constant and uniform bounds, branches on uniforms and varyings,
// discard, matrices and mul, swizzled products (often reading a component
// again after a later one, as .xzx does), swizzles and write masks, texture
// reads, half, fixed and float values and the built-in functions.
//
// Besides, the shapes that have hidden faults: out and inout arguments
// given a static, one variable twice, swizzles of one variable and array
// elements, to helpers that also read or write the static; texture values
// widened to float after swizzles, selects, branches, loops and a helper's
// return; divisions of two constants; structs and arrays written in nested
// loops and read after other loops; a matrix initialised whole; statics
// written in parts or on one path by helpers; out parameters written in a
// counted loop. One output component (the w of the colour) is computed only
// with operations the target rounds as the language does (+, -, *, a
// quotient of constants, frac, floor, abs, min, max, selects, moves), from
// variables that are given nothing else, and magnified, frac(frac(x) * 4e6),
// so that a last-bit difference shows: `exactOutputs` names it.
//
// The bytes steer every choice; once they run out every choice is the first
// one, so any input, the empty one included, gives a program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace shadelint::fuzz {

class CgGenerator {
public:
  CgGenerator(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool vertex() const { return vertex_; }
  // The output components computed only with operations the target rounds
  // as the language does, each an output's name and a component.
  const std::vector<std::pair<std::string, size_t>> &exactOutputs() const { return exact_; }
  // The output components that read texels magnified (frac(x * 2048)),
  // which -fastprecision leaves meaningless.
  const std::vector<std::pair<std::string, size_t>> &preciseOutputs() const { return precise_; }

  std::string program() {
    vertex_ = choose(4) == 0;
    text_.clear();
    text_ += "uniform float4 u0;\nuniform float4 u1;\nuniform half4 uh;\nuniform int n;\n"
             "uniform float4x4 m;\nuniform float3x3 m3;\nuniform sampler2D tex0;\n"
             "uniform samplerCUBE cube0;\n";
    text_ += "static float4 s0 = float4(0.25, 0.5, 0.75, 1.0);\nstatic float s1 = 2.0;\n";
    // Exact statics: given only exact values.
    text_ += "static float e0 = 0.375;\nstatic float4 e1 = float4(0.5, 1.5, 2.5, 3.5);\n"
             "static float e2;\nstatic float4 g4;\n";
    text_ += "struct S { float a; int k; float w[3]; };\n";
    exactHelpers();
    shapeHelpers();
    helpers_ = choose(3);
    for (unsigned h = 0; h < helpers_; ++h) {
      callable_ = h;
      helper(h);
    }
    callable_ = helpers_;
    entry();
    return text_;
  }

private:
  enum Kind { Float, Float2, Float3, Float4, Half, Half4, Fixed4, KindCount };

  struct Variable {
    std::string name;
    Kind kind;
    bool writable;
    // Given only exact values, read by exact expressions.
    bool exact = false;
  };

  static const char *typeName(Kind kind) {
    static const char *const kNames[] = {"float", "float2", "float3", "float4",
                                         "half",  "half4",  "fixed4"};
    return kNames[kind];
  }
  static unsigned width(Kind kind) {
    static const unsigned kWidths[] = {1, 2, 3, 4, 1, 4, 4};
    return kWidths[kind];
  }
  // The float kind of a width.
  static Kind floatOf(unsigned n) { return n == 1 ? Float : Kind(Float + n - 1); }

  unsigned byte() { return position_ < size_ ? data_[position_++] : 0; }
  unsigned choose(unsigned n) { return n ? byte() % n : 0; }

  std::string literal() {
    static const char *const kLiterals[] = {"0.5", "1.0", "2.0",   "0.25",
                                            "0.0", "3.0", "0.125", "-1.0"};
    return kLiterals[choose(8)];
  }

  std::string fresh() { return "t" + std::to_string(next_++); }

  // A variable of the kind, else null.
  const Variable *pick(Kind kind) {
    std::vector<const Variable *> fitting;
    for (const Variable &variable : scope_)
      if (variable.kind == kind)
        fitting.push_back(&variable);
    return fitting.empty() ? nullptr : fitting[choose(unsigned(fitting.size()))];
  }
  const Variable *pickWritable(Kind kind) {
    std::vector<const Variable *> fitting;
    for (const Variable &variable : scope_)
      if (variable.kind == kind && variable.writable && !variable.exact)
        fitting.push_back(&variable);
    return fitting.empty() ? nullptr : fitting[choose(unsigned(fitting.size()))];
  }
  const Variable *pickExact(Kind kind, bool writable) {
    std::vector<const Variable *> fitting;
    for (const Variable &variable : scope_)
      if (variable.kind == kind && variable.exact && (variable.writable || !writable))
        fitting.push_back(&variable);
    return fitting.empty() ? nullptr : fitting[choose(unsigned(fitting.size()))];
  }

  std::string swizzle(unsigned n) {
    static const char kLetters[] = "xyzw";
    std::string out = ".";
    for (unsigned i = 0; i < n; ++i)
      out += kLetters[choose(4)];
    return out;
  }

  // A swizzle of n components of a value of `from` components: half the time
  // one that reads its first component again after a later one (.xzx, .yzy,
  // .xyzx), else any.
  std::string swizzleOf(unsigned n, unsigned from) {
    static const char kLetters[] = "xyzw";
    std::string out = ".";
    if (n >= 3 && choose(2)) {
      unsigned first = choose(from - 1);
      unsigned later = first + 1 + choose(from - 1 - first);
      std::string letters = {kLetters[first], kLetters[later], kLetters[first]};
      if (n == 4)
        letters.insert(choose(2) ? letters.end() : letters.end() - 1, kLetters[choose(from)]);
      return out + letters;
    }
    for (unsigned i = 0; i < n; ++i)
      out += kLetters[choose(from)];
    return out;
  }

  // A swizzle of a matrix product of either order, float3x3 or float4x4.
  std::string swizzledProduct(Kind kind, unsigned depth) {
    unsigned choice = choose(4);
    unsigned from = choice % 2 ? 4 : 3;
    std::string matrix = from == 4 ? "m" : "m3";
    std::string vector = expression(floatOf(from), depth - 1);
    std::string product =
        choice < 2 ? "mul(" + matrix + ", " + vector + ")" : "mul(" + vector + ", " + matrix + ")";
    return "(" + std::string(typeName(kind)) + ")(" + product + swizzleOf(width(kind), from) + ")";
  }

  // An expression of the kind, no deeper than `depth`.
  std::string expression(Kind kind, unsigned depth) {
    unsigned n = width(kind);
    bool isFloat = kind <= Float4;
    unsigned choice = depth == 0 ? choose(3) : choose(18);
    switch (choice) {
    case 0:
      if (const Variable *variable = pick(kind))
        return variable->name;
      [[fallthrough]];
    case 1:
      if (n == 1)
        return kind == Half ? "(half)" + literal() : literal();
      return std::string(typeName(kind)) + "(" + literal() + ")";
    case 2:
      // A swizzle of a four-component value.
      return "(" + std::string(typeName(kind)) + ")(" + (choose(2) ? "u0" : "s0") + swizzle(n) +
             ")";
    case 3:
    case 4: {
      static const char *const kOperators[] = {" + ", " - ", " * "};
      return "(" + expression(kind, depth - 1) + kOperators[choose(3)] +
             expression(kind, depth - 1) + ")";
    }
    case 5: {
      static const char *const kUnary[] = {"abs", "frac", "floor", "saturate",
                                           "sin", "cos",  "exp2"};
      return std::string(kUnary[choose(7)]) + "(" + expression(kind, depth - 1) + ")";
    }
    case 6: {
      static const char *const kBinary[] = {"min", "max", "step"};
      return std::string(kBinary[choose(3)]) + "(" + expression(kind, depth - 1) + ", " +
             expression(kind, depth - 1) + ")";
    }
    case 7:
      return "lerp(" + expression(kind, depth - 1) + ", " + expression(kind, depth - 1) + ", " +
             expression(kind, depth - 1) + ")";
    case 8:
      if (n == 1)
        return (kind == Half ? "(half)" : "") + std::string("dot(") +
               expression(Float3, depth - 1) + ", " + expression(Float3, depth - 1) + ")";
      if (n >= 2 && isFloat)
        return "normalize(" + expression(kind, depth - 1) + " + " + typeName(kind) + "(0.5))";
      break;
    case 9:
      // A texture read, swizzled to the width.
      if (choose(3) == 0)
        return "(" + std::string(typeName(kind)) + ")texCUBE(cube0, " +
               expression(Float3, depth - 1) + ")" + swizzle(n);
      return "(" + std::string(typeName(kind)) + ")tex2D(tex0, " + expression(Float2, depth - 1) +
             ")" + swizzle(n);
    case 10:
      if (n == 4)
        return "(" + std::string(typeName(kind)) + ")mul(m, " + expression(Float4, depth - 1) + ")";
      if (n == 3)
        return "(" + std::string(typeName(kind)) + ")mul(m3, " + expression(Float3, depth - 1) +
               ")";
      break;
    case 11:
      // A choice on a uniform or a varying.
      return "(" + condition(depth - 1) + " ? " + expression(kind, depth - 1) + " : " +
             expression(kind, depth - 1) + ")";
    case 12:
      // Another kind of the same width, converted.
      if (n == 4)
        return "(" + std::string(typeName(kind)) + ")" +
               expression(choose(3) == 0 ? Half4
                          : choose(2)    ? Fixed4
                                         : Float4,
                          depth - 1);
      return "(" + std::string(typeName(kind)) + ")" + expression(floatOf(n), depth - 1);
    case 13:
      if (n == 1)
        return (kind == Half ? "(half)" : "") + std::string("length(") +
               expression(Float2, depth - 1) + ")";
      break;
    case 14:
      if (n == 1)
        return std::string(kind == Half ? "(half)" : "") + "(float)n";
      break;
    case 15:
      if (n == 1)
        return (kind == Half ? "(half)" : "") + std::string("sqrt(abs(") +
               expression(Float, depth - 1) + ") + 0.25)";
      break;
    case 16:
      return swizzledProduct(kind, depth);
    case 17:
      // A quotient of two constants, scaled as the kind.
      if (isFloat)
        return "(" + expression(kind, depth - 1) + " * " + quotient() + ")";
      break;
    }
    return expression(kind, 0);
  }

  // A quotient of two constants that fp32 does not hold exactly.
  std::string quotient() {
    static const char *const kNumerators[] = {"1017.0", "7.0",  "100.0", "355.0",
                                              "2.0",    "22.0", "0.3",   "5.0"};
    static const char *const kDenominators[] = {"13.0", "3.0",  "7.0", "113.0",
                                                "9.0",  "11.0", "0.7", "6.0"};
    return std::string("(") + kNumerators[choose(8)] + " / " + kDenominators[choose(8)] + ")";
  }

  // A float computed only with operations the target rounds as the
  // language does, from literals, the uniforms and varyings, and exact
  // variables. No deeper than `depth`.
  std::string exact(unsigned depth) {
    switch (depth == 0 ? choose(4) : choose(12)) {
    case 0:
      if (const Variable *variable = pickExact(Float, false))
        return variable->name;
      [[fallthrough]];
    case 1:
      return literal();
    case 2: {
      std::string source = exactVectorSource();
      return source + swizzle(1);
    }
    case 3:
      return quotient();
    case 4:
    case 5: {
      static const char *const kOperators[] = {" + ", " - ", " * "};
      return "(" + exact(depth - 1) + kOperators[choose(3)] + exact(depth - 1) + ")";
    }
    case 6: {
      static const char *const kUnary[] = {"frac", "floor", "abs"};
      return std::string(kUnary[choose(3)]) + "(" + exact(depth - 1) + ")";
    }
    case 7: {
      static const char *const kBinary[] = {"min", "max"};
      return std::string(kBinary[choose(2)]) + "(" + exact(depth - 1) + ", " + exact(depth - 1) +
             ")";
    }
    case 8:
      return "(" + exactCondition(depth - 1) + " ? " + exact(depth - 1) + " : " + exact(depth - 1) +
             ")";
    case 9:
      if (!exactArrays_.empty())
        return exactArrays_[choose(unsigned(exactArrays_.size()))] + "[" +
               std::to_string(choose(4)) + "]";
      return "e0";
    case 10:
      return choose(2) ? "e0" : "e1" + swizzle(1);
    default:
      return "(" + exact(depth - 1) + " * " + quotient() + ")";
    }
  }

  // A float4 whose components are exact: a uniform, a varying, an exact
  // static or variable.
  std::string exactVectorSource() {
    if (const Variable *variable = pickExact(Float4, false); variable && choose(2))
      return variable->name;
    static const char *const kSources[] = {"u0", "u1", "e1", "v0", "v1"};
    return kSources[choose(inEntry_ ? 5 : 3)];
  }

  std::string exactCondition(unsigned depth) {
    static const char *const kComparisons[] = {" < ", " > ", " <= ", " >= ", " != "};
    return exact(depth) + kComparisons[choose(5)] + exact(depth);
  }

  std::string condition(unsigned depth) {
    static const char *const kComparisons[] = {" < ", " > ", " <= ", " >= ", " == ", " != "};
    std::string left;
    switch (choose(4)) {
    case 0:
      left = "u0" + swizzle(1);
      break;
    case 1:
      // A varying in the entry, a parameter in a helper.
      if (const Variable *variable = pick(Float4))
        left = variable->name + swizzle(1);
      else
        left = "u1.x";
      break;
    case 2:
      left = "(float)n";
      break;
    default:
      left = expression(Float, depth);
    }
    return left + kComparisons[choose(6)] + expression(Float, depth);
  }

  // Helpers whose every value is exact, with out and inout parameters; a
  // call gives them statics, one variable twice, swizzles and array
  // elements (see exactCall). Each body differs in its literals.
  void exactHelpers() {
    text_ += "void io(inout float a, inout float b) { a += " + literal() + "; b *= " + literal() +
             "; }\n";
    text_ +=
        "void oo(out float a, out float b) { a = " + literal() + "; b = " + literal() + "; }\n";
    // Reads the static it may be given.
    text_ += "void rs(inout float a) { a = " + literal() + "; a += e0; }\n";
    // Writes the static it may be given, then reads it.
    text_ += "void ws(inout float a, float b) { e0 = b; a += e0 * " + literal() + "; }\n";
    text_ += "void oi(out float a, inout float b) { a = b * " + literal() + "; b = a + " +
             literal() + "; }\n";
    text_ += "float4 iv(inout float4 v, out float w) { v.yz = v.zy * " + literal() +
             "; w = v.x - v.w; return v * " + quotient() + "; }\n";
  }

  // Helpers of the shapes whose warnings have depended on the level, and a
  // kept helper returning half read from a texture.
  void shapeHelpers() {
    text_ += "void setXY(float2 v) { g4.xy = v; }\nvoid setZW(float2 v) { g4.zw = v; }\n"
             "void both(inout float c, bool w) { if (w) e2 = c; else c = e2; }\n"
             "static float e3;\nvoid onePath(float x) { if (x > 0.5) e3 = x; }\n"
             "void loopOut(out float r) { for (int i = 0; i < 3; i++) r = (float)i * " +
             literal() +
             "; }\n"
             "half texelY(float2 uv) { return tex2D(tex0, uv).y; }\n";
  }

  // An lvalue of exact storage: a variable, the static, a component of a
  // vector or an array element; null when none is in scope.
  std::string exactPlace() {
    switch (choose(4)) {
    case 0:
      if (const Variable *variable = pickExact(Float, true))
        return variable->name;
      break;
    case 1:
      if (const Variable *variable = pickExact(Float4, true))
        return variable->name + swizzle(1);
      break;
    case 2:
      if (!exactArrays_.empty()) {
        std::string index = std::to_string(choose(4));
        if (const Variable *counter = pickCounter(); counter && choose(2))
          index = "(" + counter->name + " > 3 ? 3 : " + counter->name + ")";
        return exactArrays_[choose(unsigned(exactArrays_.size()))] + "[" + index + "]";
      }
      break;
    }
    return "e0";
  }

  const Variable *pickCounter() {
    std::vector<const Variable *> fitting;
    for (const Variable &variable : scope_)
      if (variable.kind == KindCount)
        fitting.push_back(&variable);
    return fitting.empty() ? nullptr : fitting[choose(unsigned(fitting.size()))];
  }

  // Two places for a helper's two out or inout parameters: often the same.
  std::pair<std::string, std::string> twoPlaces() {
    std::string first = exactPlace();
    return {first, choose(2) ? first : exactPlace()};
  }

  // A statement on exact values; only where every enclosing condition is
  // exact too.
  void exactStatement(unsigned depth) {
    const Variable *sum = pickExact(Float, true);
    std::string into = sum ? sum->name : "ex";
    switch (choose(12)) {
    case 0: {
      std::string name = fresh();
      line("float " + name + " = " + exact(2) + ";");
      scope_.push_back({name, Float, true, true});
      return;
    }
    case 1: {
      std::string name = fresh();
      line("float4 " + name + " = float4(" + exact(1) + ", " + exact(1) + ", " + exact(1) + ", " +
           exact(1) + ");");
      scope_.push_back({name, Float4, true, true});
      return;
    }
    case 2: {
      static const char *const kAssign[] = {" = ", " += ", " *= ", " -= "};
      line(exactPlace() + kAssign[choose(4)] + exact(2) + ";");
      return;
    }
    case 3: {
      auto [a, b] = twoPlaces();
      line(std::string(choose(2) ? "io(" : "oo(") + a + ", " + b + ");");
      line(into + " += " + a + " - " + b + ";");
      return;
    }
    case 4: {
      std::string a = exactPlace();
      if (choose(2))
        line("rs(" + a + ");");
      else
        line("ws(" + a + ", " + exact(1) + ");");
      line(into + " += " + a + " + e0;");
      return;
    }
    case 5: {
      auto [a, b] = twoPlaces();
      line("oi(" + a + ", " + b + ");");
      line(into + " += " + a + " * " + b + ";");
      return;
    }
    case 6: {
      const Variable *vector = pickExact(Float4, true);
      if (!vector)
        return exactStatement(depth);
      std::string w = exactPlace();
      line(into + " += dot(iv(" + vector->name + ", " + w + "), float4(1.0, 0.0, 0.0, 0.0)) + " +
           w + ";");
      return;
    }
    case 7: {
      // An array written in nested loops, read after another loop.
      std::string name = fresh();
      std::string i = fresh(), j = fresh();
      line("float " + name + "[4];");
      line("for (int " + i + " = 0; " + i + " < 2; " + i + "++) {");
      ++indent_;
      line("for (int " + j + " = 0; " + j + " < 2; " + j + "++)");
      line("  " + name + "[" + i + " * 2 + " + j + "] = " + exact(1) + " + (float)" + j + ";");
      --indent_;
      line("}");
      std::string k = fresh();
      line("for (int " + k + " = 0; " + k + " < " + (choose(2) ? "3" : "n") + "; " + k + "++) " +
           into + " += 0.5;");
      line(into + " += " + name + "[3] - " + name + "[" + std::to_string(choose(3)) + "];");
      exactArrays_.push_back(name);
      return;
    }
    case 8: {
      // A struct whose parts are written in nested loops; one part is
      // never written, read where no input set goes.
      std::string name = fresh();
      std::string i = fresh(), j = fresh();
      line("S " + name + ";");
      line("for (int " + i + " = 0; " + i + " < 3; " + i + "++) {");
      ++indent_;
      line("for (int " + j + " = 0; " + j + " < 4; " + j + "++)");
      line("  " + name + ".k = " + j + ";");
      line(name + ".a = " + exact(1) + ";");
      --indent_;
      line("}");
      line(into + " += " + name + ".a + (float)" + name + ".k;");
      line("if (u0.x > 100.0) " + into + " += " + name + ".w[2];");
      return;
    }
    case 9: {
      // A matrix initialised whole, read after empty loops.
      std::string name = fresh();
      line("float3x2 " + name + " = float3x2(" + exact(0) + ", " + exact(0) + ", " + exact(0) +
           ", " + exact(0) + ", " + exact(0) + ", " + exact(0) + ");");
      for (unsigned loops = 1 + choose(2); loops > 0; --loops) {
        std::string k = fresh();
        line("for (int " + k + " = 0; " + k + " < " + std::to_string(1 + choose(3)) + "; " + k +
             "++) {}");
      }
      line(into + " += " + name + "._m21 + " + name + "[0].y;");
      return;
    }
    case 10: {
      // A static written in parts by two helpers, and one that helpers set
      // or read by a flag.
      line("setXY(float2(" + exact(1) + ", " + exact(1) + "));");
      line("setZW(float2(" + exact(1) + ", " + exact(1) + "));");
      line(into + " += g4.x - g4.w;");
      std::string a = exactPlace(), b = exactPlace();
      line("both(" + a + ", true);");
      line("both(" + b + ", false);");
      line(into + " += " + b + ";");
      return;
    }
    default: {
      // A static written on one path of a helper, an out parameter
      // written in a counted loop.
      std::string x = fresh();
      line("float " + x + " = " + exact(1) + ";");
      line("onePath(" + x + ");");
      line("if (" + x + " > 0.5) " + into + " += e3;");
      std::string r = fresh();
      line("float " + r + ";");
      line("loopOut(" + r + ");");
      line(into + " += " + r + ";");
      return;
    }
    }
  }

  // A texture value widened to float after moves: swizzles, a select, a
  // branch, a loop, a helper's return. frac(x * 2048) is 0 for a value read
  // in half and a fraction for one read in float.
  void textureStatement(unsigned depth) {
    std::string into = "tx";
    std::string uv = expression(Float2, 1);
    switch (choose(6)) {
    case 0: {
      std::string name = fresh();
      line("half3 " + name + " = tex2D(tex0, " + uv + ").rgb;");
      line("float " + fresh() + " = " + name + ".r;");
      line(into + " += frac((float)" + name + ".g * 2048.0);");
      return;
    }
    case 1:
      line(into + " += frac(tex2D(tex0, " + uv + ").xy.x * 2048.0);");
      return;
    case 2: {
      std::string name = fresh();
      line("half4 " + name + " = tex2D(tex0, " + uv + ").ywyy;");
      line(into + " += (float)(int)((float)" + name + ".x * 3.0) + frac((float)" + name +
           ".z * 2048.0);");
      return;
    }
    case 3: {
      std::string name = fresh();
      line("half4 " + name + " = tex2D(tex0, " + uv + ");");
      line(into + " += frac((" + condition(depth) + " ? " + name + ".x : " + name +
           ".z) * 2048.0);");
      return;
    }
    case 4:
      line(into + " += frac(texelY(" + uv + ") * 2048.0);");
      return;
    default: {
      std::string name = fresh(), i = fresh();
      line("half " + name + " = tex2D(tex0, " + uv + ").x;");
      line("for (int " + i + " = 0; " + i + " < " + std::to_string(1 + choose(3)) + "; " + i +
           "++) {");
      line("  if (" + condition(0) + ") " + name + " = tex2D(tex0, " + expression(Float2, 0) +
           ").x;");
      line("}");
      line(into + " += frac(" + name + " * 2048.0);");
      return;
    }
    }
  }

  void line(const std::string &text) { text_ += std::string(indent_ * 2, ' ') + text + "\n"; }

  void declare(Kind kind, unsigned depth) {
    std::string name = fresh();
    line(std::string(typeName(kind)) + " " + name + " = " + expression(kind, depth) + ";");
    scope_.push_back({name, kind, true});
  }

  void statement(unsigned depth) {
    Kind kind = Kind(choose(KindCount));
    unsigned choice = depth == 0 ? choose(2) : choose(16);
    if (choice >= 11 && choice <= 13 && exactContext_)
      return exactStatement(depth);
    if (choice == 14 && inEntry_)
      return textureStatement(depth);
    if (choice == 15 && exactContext_) {
      // A branch on an exact condition, in which exact statements may go.
      line("if (" + exactCondition(1) + ") {");
      block(depth - 1);
      if (choose(2)) {
        line("} else {");
        block(depth - 1);
      }
      line("}");
      return;
    }
    switch (choice) {
    case 0:
      declare(kind, 2);
      return;
    case 1:
    case 2: {
      const Variable *target = pickWritable(kind);
      if (!target)
        return declare(kind, 2);
      unsigned n = width(kind);
      if (n >= 2 && choose(2)) {
        // A write mask: distinct components in order.
        static const char *const kMasks[] = {".x", ".y", ".xy", ".xz", ".yw", ".xyz", ".w", ".zw"};
        std::string mask = kMasks[choose(8)];
        bool fits = true;
        for (char c : mask.substr(1))
          fits = fits && unsigned(std::string("xyzw").find(c)) < n;
        if (fits) {
          Kind part = kind <= Float4     ? floatOf(unsigned(mask.size() - 1))
                      : mask.size() == 2 ? Half
                                         : floatOf(unsigned(mask.size() - 1));
          line(target->name + mask + " = " + "(" + typeName(part) + ")(" + expression(part, 2) +
               ");");
          return;
        }
      }
      static const char *const kAssign[] = {" = ", " += ", " *= ", " -= "};
      line(target->name + kAssign[choose(4)] + expression(kind, 2) + ";");
      return;
    }
    case 3:
    case 4: {
      line("if (" + condition(1) + ") {");
      bool wasExact = exactContext_;
      exactContext_ = false;
      block(depth - 1);
      if (choose(2)) {
        line("} else {");
        block(depth - 1);
      }
      exactContext_ = wasExact;
      line("}");
      return;
    }
    case 5:
    case 6: {
      std::string index = fresh();
      std::string bound = choose(2) ? std::to_string(1 + choose(4)) : "n";
      line("for (int " + index + " = 0; " + index + " < " + bound + "; " + index + "++) {");
      ++indent_;
      scope_.push_back({index, KindCount, false});
      if (choose(2) && !arrays_.empty()) {
        // A dynamic index, within bounds: the loop counter, at most the
        // last element (a remainder of an integer is refused below -O3).
        const std::string &array = arrays_[choose(unsigned(arrays_.size()))];
        if (bound != "n") {
          const Variable *target = pickWritable(Float4);
          if (target)
            line(target->name + " += " + array + "[" + index + " > 2 ? 2 : " + index + "];");
        }
      }
      --indent_;
      block(depth - 1);
      scope_.pop_back();
      line("}");
      return;
    }
    case 7: {
      std::string name = fresh();
      line("float4 " + name + "[3] = {" + expression(Float4, 1) + ", " + expression(Float4, 1) +
           ", " + expression(Float4, 1) + "};");
      arrays_.push_back(name);
      const Variable *target = pickWritable(Float4);
      if (target)
        line(target->name + " += " + name + "[" + std::to_string(choose(3)) + "];");
      return;
    }
    case 8:
      if (!vertex_) {
        line("if (" + condition(1) + ") discard;");
        return;
      }
      return declare(kind, 1);
    case 9:
      if (callable_ > 0) {
        const Variable *target = pickWritable(Float4);
        const Variable *inout = pickWritable(Float);
        if (target && inout) {
          std::string out = fresh();
          line("float4 " + out + ";");
          line(target->name + ".xy = helper" + std::to_string(choose(callable_)) + "(" +
               expression(Float4, 1) + ", " + out + ", " + inout->name + ");");
          line(target->name + " += " + out + ";");
          return;
        }
      }
      return declare(kind, 1);
    case 10:
      line("s0 = " + expression(Float4, 1) + ";");
      return;
    default:
      return declare(kind, 1);
    }
  }

  void block(unsigned depth) {
    ++indent_;
    size_t scope = scope_.size(), arrays = arrays_.size(), exactArrays = exactArrays_.size();
    unsigned count = 1 + choose(3);
    for (unsigned i = 0; i < count; ++i)
      statement(depth);
    scope_.resize(scope);
    arrays_.resize(arrays);
    exactArrays_.resize(exactArrays);
    --indent_;
  }

  void helper(unsigned h) {
    text_ += "float2 helper" + std::to_string(h) + "(in float4 a, out float4 b, inout float c) {\n";
    scope_ = {{"a", Float4, true}, {"c", Float, true}};
    arrays_.clear();
    exactArrays_.clear();
    exactContext_ = false;
    inEntry_ = false;
    ++indent_;
    line("b = " + expression(Float4, 2) + ";");
    scope_.push_back({"b", Float4, true});
    --indent_;
    block(1);
    ++indent_;
    line("c = " + expression(Float, 2) + ";");
    line("return " + expression(Float2, 2) + ";");
    --indent_;
    text_ += "}\n";
  }

  void entry() {
    if (vertex_)
      text_ += "void main(float4 v0 : POSITION, float4 v1 : TEXCOORD0, half4 c0 : COLOR0,\n"
               "          out float4 position : POSITION, out float4 colour : COLOR0) {\n";
    else
      text_ += "float4 main(float4 v0 : TEXCOORD0, float4 v1 : TEXCOORD1, half4 c0 : COLOR0) "
               ": COLOR {\n";
    scope_ = {{"v0", Float4, false},
              {"v1", Float4, false},
              {"c0", Half4, false},
              {"uh", Half4, false},
              {"u1", Float4, false}};
    arrays_.clear();
    exactArrays_.clear();
    inEntry_ = true;
    exactContext_ = false;
    ++indent_;
    line("float4 r = " + expression(Float4, 2) + ";");
    line("float acc = " + expression(Float, 1) + ";");
    scope_.push_back({"r", Float4, true});
    scope_.push_back({"acc", Float, true});
    exactContext_ = true;
    line("float ex = " + exact(1) + ";");
    scope_.push_back({"ex", Float, true, true});
    // Texels widened to float after moves, magnified: given nothing else.
    line("float tx = 0.0;");
    --indent_;
    block(2);
    ++indent_;
    // The exact value, magnified: a last-bit difference moves it by 0.5.
    std::string magnified = "frac(frac(ex) * 4.0e6)";
    if (vertex_) {
      line("position = mul(m, v0) + r * 0.0625;");
      line("colour = float4((r * acc).xy, tx, " + magnified + ");");
      exact_ = {{"colour", 3}};
      precise_ = {{"colour", 2}};
    } else {
      line("return float4((r * acc + " + expression(Float4, 1) + ").xy, tx, " + magnified + ");");
      exact_ = {{"main", 3}};
      precise_ = {{"main", 2}};
    }
    --indent_;
    text_ += "}\n";
  }

  const uint8_t *data_;
  size_t size_;
  size_t position_ = 0;
  bool vertex_ = false;
  unsigned helpers_ = 0;
  unsigned callable_ = 0; // helpers defined before the current function
  unsigned next_ = 0;
  unsigned indent_ = 0;
  std::vector<Variable> scope_;
  std::vector<std::string> arrays_;
  std::vector<std::string> exactArrays_;
  // Every enclosing condition is exact; in the entry.
  bool exactContext_ = false;
  bool inEntry_ = false;
  std::string text_;
  std::vector<std::pair<std::string, size_t>> exact_;
  std::vector<std::pair<std::string, size_t>> precise_;
};

} // namespace shadelint::fuzz
