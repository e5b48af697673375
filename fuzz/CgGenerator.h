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
// counted loop; an out or inout argument that is a component of an element
// whose index the call or an earlier argument changes; a variable given
// whole to one parameter and by a part (a swizzle, a matrix element, a
// row's element, an array element's component, a member's component) to an
// earlier one; a struct holding a sampler given twice; in arguments beside
// arguments that write. One output component (the w of the colour) is
// computed only with operations the target rounds as the language does (+,
// -, *, a quotient of constants, frac, floor, abs, min, max, selects, moves),
// from variables that are given nothing else; it is output as it is (the
// y of the colour, where a coarse difference shows) and magnified, frac(frac(x)
// * 4e6), so that a last-bit difference shows (the w): `exactOutputs` names
// both. The
// generator records that part as it writes it (`record`, CgProgram.h), so
// that it can be evaluated a second way (SecondEvaluation.h).
//
// The bytes steer every choice; once they run out every choice is the first
// one, so any input, the empty one included, gives a program.

#include "CgProgram.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shadelint::fuzz {

class CgGenerator {
public:
  CgGenerator(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool vertex() const { return vertex_; }
  // The output components computed only with operations the target rounds
  // as the language does, each an output's name and a component: the exact
  // variable, then its magnified form.
  const std::vector<std::pair<std::string, size_t>> &exactOutputs() const { return exact_; }
  // The output components that read texels magnified (frac(x * 2048)),
  // which -fastprecision leaves meaningless.
  const std::vector<std::pair<std::string, size_t>> &preciseOutputs() const { return precise_; }

  // The generator's record of the exact part, for the second evaluation.
  const program::Program &record() const { return program_; }

  std::string program() {
    vertex_ = choose(4) == 0;
    text_.clear();
    program_ = {};
    record_ = nullptr;
    text_ += "uniform float4 u0;\nuniform float4 u1;\nuniform half4 uh;\nuniform int n;\n"
             "uniform float4x4 m;\nuniform float3x3 m3;\nuniform sampler2D tex0;\n"
             "uniform samplerCUBE cube0;\n";
    text_ += "static float4 s0 = float4(0.25, 0.5, 0.75, 1.0);\nstatic float s1 = 2.0;\n";
    // Exact statics: given only exact values.
    text_ += "static float e0 = 0.375;\nstatic float4 e1 = float4(0.5, 1.5, 2.5, 3.5);\n"
             "static float e2;\nstatic float4 g4;\nstatic float e3;\n"
             "static float4 gw = float4(0.0, 0.0, 0.0, 0.0);\nstatic float e4 = 0.5;\n";
    constexpr float kUnwritten = std::numeric_limits<float>::quiet_NaN();
    program_.statics = {
        {"e0", {0.375f}},     {"e1", {0.5f, 1.5f, 2.5f, 3.5f}},
        {"e2", {kUnwritten}}, {"g4", {kUnwritten, kUnwritten, kUnwritten, kUnwritten}},
        {"e3", {kUnwritten}}, {"gw", {0.0f, 0.0f, 0.0f, 0.0f}},
        {"e4", {0.5f}}};
    program_.exactVariable = "ex";
    text_ += "struct S { float a; int k; float w[3]; };\nstruct P { float4 v; float s; };\n"
             "struct T { sampler2D t; float k; };\n";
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
  std::string quotient() { return program::print(*quotientExpr()); }

  // --- The exact part, recorded for the second evaluation -----------------

  using ExprRef = program::ExprRef;
  using PlaceRef = program::PlaceRef;
  using EKind = program::Expr::Kind;
  using SKind = program::Stmt::Kind;

  ExprRef literalExpr() { return program::number(literal()); }

  // A quotient of two constants that fp32 does not hold exactly.
  ExprRef quotientExpr() {
    static const char *const kNumerators[] = {"1017.0", "7.0",  "100.0", "355.0",
                                              "2.0",    "22.0", "0.3",   "5.0"};
    static const char *const kDenominators[] = {"13.0", "3.0",  "7.0", "113.0",
                                                "9.0",  "11.0", "0.7", "6.0"};
    ExprRef numerator = program::number(kNumerators[choose(8)]);
    return program::make(EKind::Quotient, "",
                         {numerator, program::number(kDenominators[choose(8)])});
  }

  static ExprRef binary(ExprRef a, const char *op, ExprRef b) {
    return program::make(EKind::Binary, op, {std::move(a), std::move(b)});
  }
  static ExprRef readOf(const std::string &name, unsigned size = 1) {
    return program::read(program::place(name, name, 0, size));
  }
  static ExprRef component(const std::string &name, unsigned c) {
    return program::read(program::place(name, name + "." + "xyzw"[c], c));
  }
  static ExprRef boolean(bool value) {
    auto expr = std::make_shared<program::Expr>();
    expr->kind = EKind::Number;
    expr->text = value ? "true" : "false";
    expr->number = value ? 1 : 0;
    return expr;
  }
  ExprRef construct(const std::string &type, unsigned count, unsigned depth) {
    std::vector<ExprRef> operands;
    for (unsigned i = 0; i < count; ++i)
      operands.push_back(exact(depth));
    return program::make(EKind::Construct, type, operands);
  }
  ExprRef literalConstruct(const std::string &type, unsigned count) {
    std::vector<ExprRef> operands;
    for (unsigned i = 0; i < count; ++i)
      operands.push_back(literalExpr());
    return program::make(EKind::Construct, type, operands);
  }
  // The components of a place's variable added up, in order.
  static ExprRef sumOf(const std::vector<ExprRef> &terms) {
    ExprRef sum = terms[0];
    for (size_t i = 1; i < terms.size(); ++i)
      sum = binary(sum, " + ", terms[i]);
    return sum;
  }

  // A float computed only with operations the target rounds as the
  // language does, from literals, the uniforms and varyings, and exact
  // variables. No deeper than `depth`.
  ExprRef exact(unsigned depth) {
    switch (depth == 0 ? choose(4) : choose(12)) {
    case 0:
      if (const Variable *variable = pickExact(Float, false))
        return readOf(variable->name);
      [[fallthrough]];
    case 1:
      return literalExpr();
    case 2:
      return exactComponent();
    case 3:
      return quotientExpr();
    case 4:
    case 5: {
      static const char *const kOperators[] = {" + ", " - ", " * "};
      ExprRef left = exact(depth - 1);
      const char *op = kOperators[choose(3)];
      return binary(left, op, exact(depth - 1));
    }
    case 6: {
      static const char *const kUnary[] = {"frac", "floor", "abs"};
      const char *name = kUnary[choose(3)];
      return program::make(EKind::Function, name, {exact(depth - 1)});
    }
    case 7: {
      static const char *const kBinary[] = {"min", "max"};
      const char *name = kBinary[choose(2)];
      ExprRef left = exact(depth - 1);
      return program::make(EKind::Function, name, {left, exact(depth - 1)});
    }
    case 8: {
      ExprRef condition = exactCondition(depth - 1);
      ExprRef left = exact(depth - 1);
      return program::make(EKind::Select, "", {condition, left, exact(depth - 1)});
    }
    case 9:
      if (!exactArrays_.empty()) {
        const std::string &array = exactArrays_[choose(unsigned(exactArrays_.size()))];
        unsigned c = choose(4);
        return program::read(program::place(array, array + "[" + std::to_string(c) + "]", c));
      }
      return readOf("e0");
    case 10:
      return choose(2) ? readOf("e0") : component("e1", choose(4));
    default: {
      ExprRef left = exact(depth - 1);
      return binary(left, " * ", quotientExpr());
    }
    }
  }

  // A component of a float4 whose components are exact: a uniform, a
  // varying, an exact static or variable.
  ExprRef exactComponent() {
    if (const Variable *variable = pickExact(Float4, false); variable && choose(2))
      return component(variable->name, choose(4));
    static const char *const kSources[] = {"u0", "u1", "e1", "v0", "v1"};
    std::string source = kSources[choose(inEntry_ ? 5 : 3)];
    unsigned c = choose(4);
    if (source == "e1")
      return component(source, c);
    return program::input(source, {c});
  }

  ExprRef exactCondition(unsigned depth) {
    static const char *const kComparisons[] = {" < ", " > ", " <= ", " >= ", " != "};
    ExprRef left = exact(depth);
    const char *op = kComparisons[choose(5)];
    return program::make(EKind::Compare, op, {left, exact(depth)});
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

  // A helper of the exact part: its text, written here, and what its body
  // does, for the second evaluation.
  const program::Helper &
  addHelper(const std::string &name, std::vector<program::Parameter> parameters,
            const std::string &text,
            std::function<program::Values(program::Storage &, program::Storage &)> body) {
    text_ += text;
    exactHelpers_.push_back({name, std::move(parameters), text, std::move(body)});
    return exactHelpers_.back();
  }
  const program::Helper &helperNamed(const std::string &name) const {
    for (const program::Helper &helper : exactHelpers_)
      if (helper.name == name)
        return helper;
    return exactHelpers_.front();
  }

  // Helpers whose every value is exact, with out and inout parameters; a
  // call gives them statics, one variable twice, swizzles and array
  // elements, a component of an element whose index the call changes, a
  // variable whole and by a part, a struct holding a sampler twice, and in
  // arguments beside arguments that write. Each body differs in its
  // literals.
  void exactHelpers() {
    using program::Direction;
    using program::Storage;
    using program::Values;
    exactHelpers_.clear();
    // Each literal is drawn once, for the text and the body alike.
    auto draw = [this](float &value) {
      std::string spelling = literal();
      value = std::stof(spelling);
      return spelling;
    };
    // A literal plus 8, which no drawn literal equals: where a whole
    // variable and a part of it are given, or an argument writes what
    // another reads, the values differ, so that the order of the writes
    // shows.
    auto shifted = [this](float &value) {
      value = std::stof(literal()) + 8.0f;
      return std::to_string(value);
    };
    float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    {
      std::string l1 = draw(a), l2 = draw(b);
      addHelper("io", {{"a", Direction::Inout, 1}, {"b", Direction::Inout, 1}},
                "void io(inout float a, inout float b) { a += " + l1 + "; b *= " + l2 + "; }\n",
                [a, b](Storage &p, Storage &) {
                  p["a"][0] = p["a"][0] + a;
                  p["b"][0] = p["b"][0] * b;
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = draw(b);
      addHelper("oo", {{"a", Direction::Out, 1}, {"b", Direction::Out, 1}},
                "void oo(out float a, out float b) { a = " + l1 + "; b = " + l2 + "; }\n",
                [a, b](Storage &p, Storage &) {
                  p["a"][0] = a;
                  p["b"][0] = b;
                  return Values{};
                });
    }
    {
      // Reads the static it may be given.
      std::string l1 = draw(a);
      addHelper("rs", {{"a", Direction::Inout, 1}},
                "void rs(inout float a) { a = " + l1 + "; a += e0; }\n",
                [a](Storage &p, Storage &s) {
                  p["a"][0] = a;
                  p["a"][0] = p["a"][0] + s["e0"][0];
                  return Values{};
                });
    }
    {
      // Writes the static it may be given, then reads it.
      std::string l1 = draw(a);
      addHelper("ws", {{"a", Direction::Inout, 1}, {"b", Direction::In, 1}},
                "void ws(inout float a, float b) { e0 = b; a += e0 * " + l1 + "; }\n",
                [a](Storage &p, Storage &s) {
                  s["e0"][0] = p["b"][0];
                  p["a"][0] = p["a"][0] + s["e0"][0] * a;
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = draw(b);
      addHelper("oi", {{"a", Direction::Out, 1}, {"b", Direction::Inout, 1}},
                "void oi(out float a, inout float b) { a = b * " + l1 + "; b = a + " + l2 + "; }\n",
                [a, b](Storage &p, Storage &) {
                  p["a"][0] = p["b"][0] * a;
                  p["b"][0] = p["a"][0] + b;
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a);
      ExprRef q = quotientExpr();
      float quotient = float(q->operands[0]->number) / float(q->operands[1]->number);
      addHelper("iv", {{"v", Direction::Inout, 4}, {"w", Direction::Out, 1}},
                "float4 iv(inout float4 v, out float w) { v.yz = v.zy * " + l1 +
                    "; w = v.x - v.w; return v * " + program::print(*q) + "; }\n",
                [a, quotient](Storage &p, Storage &) {
                  Values &v = p["v"];
                  float y = v[2] * a, z = v[1] * a;
                  v[1] = y;
                  v[2] = z;
                  p["w"][0] = v[0] - v[3];
                  return Values{v[0] * quotient, v[1] * quotient, v[2] * quotient, v[3] * quotient};
                });
    }
    addHelper("setXY", {{"v", Direction::In, 2}}, "void setXY(float2 v) { g4.xy = v; }\n",
              [](Storage &p, Storage &s) {
                s["g4"][0] = p["v"][0];
                s["g4"][1] = p["v"][1];
                return Values{};
              });
    addHelper("setZW", {{"v", Direction::In, 2}}, "void setZW(float2 v) { g4.zw = v; }\n",
              [](Storage &p, Storage &s) {
                s["g4"][2] = p["v"][0];
                s["g4"][3] = p["v"][1];
                return Values{};
              });
    addHelper("both", {{"c", Direction::Inout, 1}, {"w", Direction::In, 1}},
              "void both(inout float c, bool w) { if (w) e2 = c; else c = e2; }\n",
              [](Storage &p, Storage &s) {
                if (p["w"][0] != 0)
                  s["e2"][0] = p["c"][0];
                else
                  p["c"][0] = s["e2"][0];
                return Values{};
              });
    addHelper("onePath", {{"x", Direction::In, 1}},
              "void onePath(float x) { if (x > 0.5) e3 = x; }\n", [](Storage &p, Storage &s) {
                if (p["x"][0] > 0.5f)
                  s["e3"][0] = p["x"][0];
                return Values{};
              });
    {
      std::string l1 = draw(a);
      addHelper("loopOut", {{"r", Direction::Out, 1}},
                "void loopOut(out float r) { for (int i = 0; i < 3; i++) r = (float)i * " + l1 +
                    "; }\n",
                [a](Storage &p, Storage &) {
                  for (int i = 0; i < 3; ++i)
                    p["r"][0] = float(i) * a;
                  return Values{};
                });
    }
    {
      std::string l1 = shifted(a);
      unsigned k = choose(3);
      ojIndex_ = k;
      addHelper("oj", {{"a", Direction::Out, 1}, {"j", Direction::Out, 1}},
                "void oj(out float a, out int j) { a = " + l1 + "; j = " + std::to_string(k) +
                    "; }\n",
                [a, k](Storage &p, Storage &) {
                  p["a"][0] = a;
                  p["j"][0] = float(k);
                  return Values{};
                });
    }
    {
      std::string l1 = shifted(a);
      addHelper("hj", {{"a", Direction::Inout, 1}, {"j", Direction::Inout, 1}},
                "void hj(inout float a, inout int j) { a += " + l1 + "; j = 2 - j; }\n",
                [a](Storage &p, Storage &) {
                  p["a"][0] = p["a"][0] + a;
                  p["j"][0] = 2.0f - p["j"][0];
                  return Values{};
                });
    }
    {
      std::string l1 = shifted(a);
      addHelper("gk", {{"k", Direction::In, 1}, {"a", Direction::Out, 1}},
                "void gk(int k, out float a) { a = " + l1 + " + (float)k; }\n",
                [a](Storage &p, Storage &) {
                  p["a"][0] = a + p["k"][0];
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = draw(b), l3 = shifted(c), l4 = shifted(d), l5 = shifted(e),
                  l6 = shifted(f);
      addHelper("o2", {{"a", Direction::Out, 2}, {"b", Direction::Out, 4}},
                "void o2(out float2 a, out float4 b) { a = float2(" + l1 + ", " + l2 +
                    "); b = float4(" + l3 + ", " + l4 + ", " + l5 + ", " + l6 + "); }\n",
                [a, b, c, d, e, f](Storage &p, Storage &) {
                  p["a"] = {a, b};
                  p["b"] = {c, d, e, f};
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = shifted(b);
      addHelper("io2", {{"a", Direction::Inout, 2}, {"b", Direction::Inout, 4}},
                "void io2(inout float2 a, inout float4 b) { a *= " + l1 + "; b += " + l2 + "; }\n",
                [a, b](Storage &p, Storage &) {
                  for (float &x : p["a"])
                    x = x * a;
                  for (float &x : p["b"])
                    x = x + b;
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = shifted(b), l3 = shifted(c), l4 = shifted(d), l5 = shifted(e);
      addHelper("om", {{"a", Direction::Out, 1}, {"b", Direction::Out, 4}},
                "void om(out float a, out float2x2 b) { a = " + l1 + "; b = float2x2(" + l2 + ", " +
                    l3 + ", " + l4 + ", " + l5 + "); }\n",
                [a, b, c, d, e](Storage &p, Storage &) {
                  p["a"][0] = a;
                  p["b"] = {b, c, d, e};
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = shifted(b), l3 = shifted(c);
      addHelper("or2", {{"a", Direction::Out, 1}, {"b", Direction::Out, 2}},
                "void or2(out float a, out float2 b) { a = " + l1 + "; b = float2(" + l2 + ", " +
                    l3 + "); }\n",
                [a, b, c](Storage &p, Storage &) {
                  p["a"][0] = a;
                  p["b"] = {b, c};
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = shifted(b), l3 = shifted(c), l4 = shifted(d), l5 = shifted(e);
      addHelper("oa", {{"a", Direction::Out, 1}, {"b", Direction::Out, 8}},
                "void oa(out float a, out float4 b[2]) { a = " + l1 + "; b[0] = float4(" + l2 +
                    ", " + l3 + ", " + l4 + ", " + l5 + "); b[1] = b[0]; }\n",
                [a, b, c, d, e](Storage &p, Storage &) {
                  p["a"][0] = a;
                  p["b"] = {b, c, d, e, b, c, d, e};
                  return Values{};
                });
    }
    {
      std::string l1 = draw(a), l2 = shifted(b), l3 = shifted(c), l4 = shifted(d), l5 = shifted(e),
                  l6 = shifted(f);
      addHelper("op", {{"a", Direction::Out, 1}, {"b", Direction::Out, 5}},
                "void op(out float a, out P b) { a = " + l1 + "; b.v = float4(" + l2 + ", " + l3 +
                    ", " + l4 + ", " + l5 + "); b.s = " + l6 + "; }\n",
                [a, b, c, d, e, f](Storage &p, Storage &) {
                  p["a"][0] = a;
                  p["b"] = {b, c, d, e, f};
                  return Values{};
                });
    }
    {
      std::string l1 = shifted(a), l2 = draw(b);
      addHelper("ii2", {{"a", Direction::Inout, 1}, {"b", Direction::Inout, 1}},
                "void ii2(inout T a, inout T b) { a.k += " + l1 + "; b.k *= " + l2 + "; }\n",
                [a, b](Storage &p, Storage &) {
                  p["a"][0] = p["a"][0] + a;
                  p["b"][0] = p["b"][0] * b;
                  return Values{};
                });
    }
    addHelper("sete4", {{"x", Direction::In, 1}}, "float sete4(float x) { e4 = x; return 1.0; }\n",
              [](Storage &p, Storage &s) {
                s["e4"][0] = p["x"][0];
                return Values{1.0f};
              });
    {
      std::string l1 = draw(a);
      addHelper("two", {{"a", Direction::In, 1}, {"b", Direction::In, 1}},
                "float two(float a, float b) { return a * " + l1 + " + b; }\n",
                [a](Storage &p, Storage &) { return Values{p["a"][0] * a + p["b"][0]}; });
    }
    {
      std::string l1 = shifted(a);
      addHelper("bump", {{"a", Direction::Inout, 1}},
                "float bump(inout float a) { a += " + l1 + "; return a; }\n",
                [a](Storage &p, Storage &) {
                  p["a"][0] = p["a"][0] + a;
                  return Values{p["a"][0]};
                });
    }
  }

  // Helpers of the shapes whose warnings have depended on the level, and a
  // kept helper returning half read from a texture.
  void shapeHelpers() { text_ += "half texelY(float2 uv) { return tex2D(tex0, uv).y; }\n"; }

  // An lvalue of exact storage: a variable, the static, a component of a
  // vector or an array element.
  PlaceRef exactPlace() {
    switch (choose(4)) {
    case 0:
      if (const Variable *variable = pickExact(Float, true))
        return program::place(variable->name, variable->name);
      break;
    case 1:
      if (const Variable *variable = pickExact(Float4, true)) {
        unsigned c = choose(4);
        return program::place(variable->name, variable->name + "." + "xyzw"[c], c);
      }
      break;
    case 2:
      if (!exactArrays_.empty()) {
        const std::string &array = exactArrays_[choose(unsigned(exactArrays_.size()))];
        if (const Variable *counter = pickCounter(); counter && choose(2)) {
          // At most the last element.
          ExprRef index = program::make(
              EKind::Select, "",
              {program::make(EKind::Compare, " > ", {readOf(counter->name), program::integer(3)}),
               program::integer(3), readOf(counter->name)});
          auto place = std::make_shared<program::Place>();
          place->variable = array;
          place->indices.push_back({index, 1});
          place->text = array + "[" + program::print(*index) + "]";
          return place;
        }
        unsigned c = choose(4);
        return program::place(array, array + "[" + std::to_string(c) + "]", c);
      }
      break;
    }
    return program::place("e0", "e0");
  }

  const Variable *pickCounter() {
    std::vector<const Variable *> fitting;
    for (const Variable &variable : scope_)
      if (variable.kind == KindCount)
        fitting.push_back(&variable);
    return fitting.empty() ? nullptr : fitting[choose(unsigned(fitting.size()))];
  }

  // Two places for a helper's two out or inout parameters: often the same.
  std::pair<PlaceRef, PlaceRef> twoPlaces() {
    PlaceRef first = exactPlace();
    return {first, choose(2) ? first : exactPlace()};
  }

  // --- Statements of the exact part: written and recorded ------------------

  static std::string printStatement(const program::Stmt &statement) {
    switch (statement.kind) {
    case SKind::Declare:
      return statement.text + (statement.value ? " = " + program::print(*statement.value) : "") +
             ";";
    case SKind::Assign:
      return statement.place->text + statement.text + program::print(*statement.value) + ";";
    case SKind::Evaluate:
      return program::print(*statement.value) + ";";
    case SKind::Text:
      return statement.text;
    default:
      return "";
    }
  }

  void emit(program::Stmt statement) {
    if (statement.kind == SKind::If) {
      line("if (" + program::print(*statement.value) + ") {");
      emitBody(statement.body);
      if (statement.hasElse) {
        line("} else {");
        emitBody(statement.otherwise);
      }
      line("}");
    } else if (statement.kind == SKind::For) {
      const std::string &i = statement.variable;
      std::string bound = statement.uniformBound ? "n" : std::to_string(statement.bound);
      line("for (int " + i + " = 0; " + i + " < " + bound + "; " + i + "++) {");
      emitBody(statement.body);
      line("}");
    } else {
      line(printStatement(statement));
    }
    if (record_)
      record_->push_back(std::move(statement));
  }

  void emitBody(const std::vector<program::Stmt> &body) {
    std::vector<program::Stmt> *outer = record_;
    record_ = nullptr;
    ++indent_;
    for (const program::Stmt &statement : body)
      emit(statement);
    --indent_;
    record_ = outer;
  }

  static program::Stmt declare(const std::string &text, const std::string &name, unsigned size,
                               ExprRef value = nullptr) {
    program::Stmt statement;
    statement.kind = SKind::Declare;
    statement.text = text;
    statement.variable = name;
    statement.size = size;
    statement.value = std::move(value);
    return statement;
  }
  static program::Stmt assign(PlaceRef place, const char *op, ExprRef value) {
    program::Stmt statement;
    statement.kind = SKind::Assign;
    statement.place = std::move(place);
    statement.text = op;
    statement.value = std::move(value);
    return statement;
  }
  static program::Stmt evaluate(ExprRef value) {
    program::Stmt statement;
    statement.kind = SKind::Evaluate;
    statement.value = std::move(value);
    return statement;
  }
  static program::Stmt text(const std::string &line) {
    program::Stmt statement;
    statement.kind = SKind::Text;
    statement.text = line;
    return statement;
  }
  static program::Stmt loop(const std::string &counter, unsigned bound, bool uniform,
                            std::vector<program::Stmt> body) {
    program::Stmt statement;
    statement.kind = SKind::For;
    statement.variable = counter;
    statement.bound = bound;
    statement.uniformBound = uniform;
    statement.body = std::move(body);
    return statement;
  }
  static program::Stmt branch(ExprRef condition, std::vector<program::Stmt> body) {
    program::Stmt statement;
    statement.kind = SKind::If;
    statement.value = std::move(condition);
    statement.body = std::move(body);
    return statement;
  }

  // A statement on exact values; only where every enclosing condition is
  // exact too.
  void exactStatement(unsigned depth) {
    const Variable *sum = pickExact(Float, true);
    PlaceRef into = program::place(sum ? sum->name : "ex", sum ? sum->name : "ex");
    switch (choose(16)) {
    case 0: {
      std::string name = fresh();
      emit(declare("float " + name, name, 1, exact(2)));
      scope_.push_back({name, Float, true, true});
      return;
    }
    case 1: {
      std::string name = fresh();
      emit(declare("float4 " + name, name, 4, construct("float4", 4, 1)));
      scope_.push_back({name, Float4, true, true});
      return;
    }
    case 2: {
      static const char *const kAssign[] = {" = ", " += ", " *= ", " -= "};
      PlaceRef target = exactPlace();
      const char *op = kAssign[choose(4)];
      emit(assign(target, op, exact(2)));
      return;
    }
    case 3: {
      auto [a, b] = twoPlaces();
      emit(evaluate(program::call(helperNamed(choose(2) ? "io" : "oo"),
                                  {program::read(a), program::read(b)})));
      emit(assign(into, " += ", binary(program::read(a), " - ", program::read(b))));
      return;
    }
    case 4: {
      PlaceRef a = exactPlace();
      if (choose(2))
        emit(evaluate(program::call(helperNamed("rs"), {program::read(a)})));
      else
        emit(evaluate(program::call(helperNamed("ws"), {program::read(a), exact(1)})));
      emit(assign(into, " += ", binary(program::read(a), " + ", readOf("e0"))));
      return;
    }
    case 5: {
      auto [a, b] = twoPlaces();
      emit(evaluate(program::call(helperNamed("oi"), {program::read(a), program::read(b)})));
      emit(assign(into, " += ", binary(program::read(a), " * ", program::read(b))));
      return;
    }
    case 6: {
      const Variable *vector = pickExact(Float4, true);
      if (!vector)
        return exactStatement(depth);
      PlaceRef w = exactPlace();
      ExprRef product = program::make(
          EKind::Function, "dot",
          {program::call(helperNamed("iv"), {readOf(vector->name, 4), program::read(w)}),
           program::make(EKind::Construct, "float4",
                         {program::number("1.0"), program::number("0.0"), program::number("0.0"),
                          program::number("0.0")})});
      emit(assign(into, " += ", binary(product, " + ", program::read(w))));
      return;
    }
    case 7: {
      // An array written in nested loops, read after another loop.
      std::string name = fresh();
      std::string i = fresh(), j = fresh();
      emit(declare("float " + name + "[4]", name, 4));
      ExprRef index = binary(binary(readOf(i), " * ", program::integer(2)), " + ", readOf(j));
      auto element = std::make_shared<program::Place>();
      element->variable = name;
      element->indices.push_back({index, 1});
      element->text = name + "[" + program::print(*index) + "]";
      ExprRef value = binary(exact(1), " + ", program::make(EKind::ToFloat, "", {readOf(j)}));
      emit(loop(i, 2, false, {loop(j, 2, false, {assign(element, " = ", value)})}));
      std::string k = fresh();
      bool uniform = choose(2) == 0;
      emit(loop(k, 3, uniform, {assign(into, " += ", program::number("0.5"))}));
      unsigned c = choose(3);
      emit(assign(
          into, " += ",
          binary(program::read(program::place(name, name + "[3]", 3)), " - ",
                 program::read(program::place(name, name + "[" + std::to_string(c) + "]", c)))));
      exactArrays_.push_back(name);
      return;
    }
    case 8: {
      // A struct whose parts are written in nested loops; one part is
      // never written, read where no input set goes.
      std::string name = fresh();
      std::string i = fresh(), j = fresh();
      emit(declare("S " + name, name, 5));
      PlaceRef a = program::place(name, name + ".a", 0);
      PlaceRef k = program::place(name, name + ".k", 1);
      emit(loop(i, 3, false,
                {loop(j, 4, false, {assign(k, " = ", readOf(j))}), assign(a, " = ", exact(1))}));
      emit(assign(
          into, " += ",
          binary(program::read(a), " + ", program::make(EKind::ToFloat, "", {program::read(k)}))));
      emit(branch(program::make(EKind::Compare, " > ",
                                {program::input("u0", {0}), program::number("100.0")}),
                  {assign(into, " += ", program::read(program::place(name, name + ".w[2]", 4)))}));
      return;
    }
    case 9: {
      // A matrix initialised whole, read after empty loops.
      std::string name = fresh();
      emit(declare("float3x2 " + name, name, 6, construct("float3x2", 6, 0)));
      for (unsigned loops = 1 + choose(2); loops > 0; --loops)
        emit(loop(fresh(), 1 + choose(3), false, {}));
      emit(assign(into, " += ",
                  binary(program::read(program::place(name, name + "._m21", 5)), " + ",
                         program::read(program::place(name, name + "[0].y", 1)))));
      return;
    }
    case 10: {
      // A static written in parts by two helpers, and one that helpers set
      // or read by a flag.
      emit(evaluate(program::call(helperNamed("setXY"), {construct("float2", 2, 1)})));
      emit(evaluate(program::call(helperNamed("setZW"), {construct("float2", 2, 1)})));
      emit(assign(into, " += ", binary(component("g4", 0), " - ", component("g4", 3))));
      PlaceRef a = exactPlace(), b = exactPlace();
      emit(evaluate(program::call(helperNamed("both"), {program::read(a), boolean(true)})));
      emit(evaluate(program::call(helperNamed("both"), {program::read(b), boolean(false)})));
      emit(assign(into, " += ", program::read(b)));
      return;
    }
    case 11: {
      // A static written on one path of a helper, an out parameter
      // written in a counted loop.
      std::string x = fresh();
      emit(declare("float " + x, x, 1, exact(1)));
      emit(evaluate(program::call(helperNamed("onePath"), {readOf(x)})));
      emit(branch(program::make(EKind::Compare, " > ", {readOf(x), program::number("0.5")}),
                  {assign(into, " += ", readOf("e3"))}));
      std::string r = fresh();
      emit(declare("float " + r, r, 1));
      emit(evaluate(program::call(helperNamed("loopOut"), {readOf(r)})));
      emit(assign(into, " += ", readOf(r)));
      return;
    }
    case 12:
      return indexChangedByTheCall(into);
    case 13:
      return wholeAndPart(into);
    case 14:
      if (!vertex_) {
        // A struct holding a sampler, given to two inout parameters.
        std::string name = fresh();
        emit(declare("T " + name, name, 1));
        emit(text(name + ".t = tex0;"));
        PlaceRef k = program::place(name, name + ".k", 0);
        emit(assign(k, " = ", exact(1)));
        PlaceRef whole = program::place(name, name, 0, 1);
        emit(evaluate(
            program::call(helperNamed("ii2"), {program::read(whole), program::read(whole)})));
        emit(assign(into, " += ", program::read(k)));
        return;
      }
      [[fallthrough]];
    default:
      return inBesideWrites(into);
    }
  }

  // An out or inout argument that is a component of an array element whose
  // index the same call, or an earlier argument, changes.
  void indexChangedByTheCall(const PlaceRef &into) {
    std::string name = fresh(), j = fresh();
    emit(declare("float4 " + name + "[3]", name, 12));
    for (unsigned e = 0; e < 3; ++e)
      emit(assign(program::place(name, name + "[" + std::to_string(e) + "]", e * 4, 4), " = ",
                  construct("float4", 4, 0)));
    // The index the call (oj, hj) or an earlier argument (gk's j++) sets
    // differs from the one the argument names.
    unsigned shape = choose(3);
    unsigned first = shape == 0   ? (ojIndex_ + 1 + choose(2)) % 3
                     : shape == 1 ? 2 * choose(2)
                                  : choose(2);
    emit(declare("int " + j, j, 1, program::integer(first)));
    unsigned c = choose(4);
    auto element = std::make_shared<program::Place>();
    element->variable = name;
    element->indices.push_back({readOf(j), 4});
    element->components = {c};
    element->text = name + "[" + j + "]." + "xyzw"[c];
    PlaceRef counter = program::place(j, j);
    if (shape == 2)
      emit(evaluate(program::call(helperNamed("gk"),
                                  {program::postIncrement(counter), program::read(element)})));
    else
      emit(evaluate(program::call(helperNamed(shape ? "hj" : "oj"),
                                  {program::read(element), program::read(counter)})));
    // Weighted, so that which element was written shows in the sum.
    std::vector<ExprRef> terms;
    for (unsigned e = 0; e < 3; ++e)
      terms.push_back(
          binary(program::read(program::place(
                     name, name + "[" + std::to_string(e) + "]." + "xyzw"[c], e * 4 + c)),
                 " * ", program::number(std::to_string(1u << e) + ".0")));
    terms.push_back(program::make(EKind::ToFloat, "", {readOf(j)}));
    emit(assign(into, " += ", sumOf(terms)));
  }

  // A variable given whole to one out or inout parameter and by a part to
  // an earlier one: a swizzle, a matrix element, a matrix row's element, an
  // array element's component, a member's component.
  void wholeAndPart(const PlaceRef &into) {
    std::string name = fresh();
    unsigned size = 4;
    bool matrix = false;
    PlaceRef part, whole;
    const char *helper = "o2";
    switch (choose(6)) {
    case 0:
    case 1: {
      bool isStatic = choose(2);
      if (isStatic) {
        name = "gw";
      } else {
        emit(declare("float4 " + name, name, 4, construct("float4", 4, 0)));
      }
      unsigned first = choose(3), second = first + 1 + choose(3 - first);
      auto swizzled = std::make_shared<program::Place>();
      swizzled->variable = name;
      swizzled->components = {first, second};
      swizzled->text = name + "." + "xyzw"[first] + "xyzw"[second];
      part = swizzled;
      whole = program::place(name, name, 0, 4);
      helper = choose(2) ? "o2" : "io2";
      break;
    }
    case 2: {
      emit(declare("float2x2 " + name, name, 4, construct("float2x2", 4, 0)));
      matrix = true;
      unsigned row = choose(2), column = choose(2);
      part = program::place(name, name + "[" + std::to_string(row) + "]." + "xy"[column],
                            row * 2 + column);
      whole = program::place(name, name, 0, 4);
      helper = "om";
      break;
    }
    case 3: {
      std::string row = fresh();
      emit(declare("float2x2 " + name, name, 4, construct("float2x2", 4, 0)));
      matrix = true;
      emit(declare("int " + row, row, 1, program::integer(choose(2))));
      auto element = std::make_shared<program::Place>();
      element->variable = name;
      element->indices = {{readOf(row), 2}, {readOf(row), 1}};
      element->text = name + "[" + row + "][" + row + "]";
      auto vector = std::make_shared<program::Place>();
      vector->variable = name;
      vector->indices = {{readOf(row), 2}};
      vector->width = 2;
      vector->text = name + "[" + row + "]";
      part = element;
      whole = vector;
      helper = "or2";
      break;
    }
    case 4: {
      size = 8;
      emit(declare("float4 " + name + "[2]", name, 8));
      emit(assign(program::place(name, name + "[0]", 0, 4), " = ", construct("float4", 4, 0)));
      emit(assign(program::place(name, name + "[1]", 4, 4), " = ", construct("float4", 4, 0)));
      unsigned e = choose(2), c = choose(4);
      part = program::place(name, name + "[" + std::to_string(e) + "]." + "xyzw"[c], e * 4 + c);
      whole = program::place(name, name, 0, 8);
      helper = "oa";
      break;
    }
    default: {
      size = 5;
      emit(declare("P " + name, name, 5));
      emit(assign(program::place(name, name + ".v", 0, 4), " = ", construct("float4", 4, 0)));
      emit(assign(program::place(name, name + ".s", 4), " = ", exact(0)));
      unsigned c = choose(4);
      part = program::place(name, name + ".v." + "xyzw"[c], c);
      whole = program::place(name, name, 0, 5);
      helper = "op";
      break;
    }
    }
    emit(evaluate(program::call(helperNamed(helper), {program::read(part), program::read(whole)})));
    std::vector<ExprRef> terms;
    for (unsigned k = 0; k < size; ++k)
      terms.push_back(
          program::read(program::place(name, componentSpelling(name, size, matrix, k), k)));
    emit(assign(into, " += ", sumOf(terms)));
  }

  // How flat component `k` of the variables `wholeAndPart` makes is spelt:
  // a float4, a float2x2, a float4[2] or a P.
  static std::string componentSpelling(const std::string &name, unsigned size, bool matrix,
                                       unsigned k) {
    if (matrix)
      return name + "[" + std::to_string(k / 2) + "][" + std::to_string(k % 2) + "]";
    if (size == 8)
      return name + "[" + std::to_string(k / 4) + "]." + "xyzw"[k % 4];
    if (size == 5)
      return k < 4 ? name + ".v." + "xyzw"[k] : name + ".s";
    return name + "." + "xyzw"[k];
  }

  // In arguments beside arguments that write: each is read where it
  // stands, left to right.
  void inBesideWrites(const PlaceRef &into) {
    const program::Helper &two = helperNamed("two");
    switch (choose(3)) {
    case 0:
    case 1: {
      emit(assign(program::place("e4", "e4"), " = ", exact(1)));
      ExprRef first =
          choose(2) ? readOf("e4") : binary(readOf("e4"), " + ", program::number("0.0"));
      emit(assign(into, " += ",
                  program::call(two, {first, program::call(helperNamed("sete4"), {exact(1)})})));
      return;
    }
    default: {
      std::string x = fresh();
      emit(declare("float " + x, x, 1, exact(1)));
      emit(
          assign(into, " += ",
                 program::call(two, {readOf(x), program::call(helperNamed("bump"), {readOf(x)})})));
      emit(assign(into, " += ", readOf(x)));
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
      program::Stmt node = branch(exactCondition(1), {});
      line("if (" + program::print(*node.value) + ") {");
      std::vector<program::Stmt> *outer = record_;
      record_ = outer ? &node.body : nullptr;
      block(depth - 1);
      if (choose(2)) {
        line("} else {");
        node.hasElse = true;
        record_ = outer ? &node.otherwise : nullptr;
        block(depth - 1);
      }
      record_ = outer;
      line("}");
      if (record_)
        record_->push_back(std::move(node));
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
      std::vector<program::Stmt> *outer = record_;
      exactContext_ = false;
      record_ = nullptr;
      block(depth - 1);
      if (choose(2)) {
        line("} else {");
        block(depth - 1);
      }
      exactContext_ = wasExact;
      record_ = outer;
      line("}");
      return;
    }
    case 5:
    case 6: {
      std::string index = fresh();
      bool uniform = choose(2) == 0;
      program::Stmt node = loop(index, uniform ? 0 : 1 + choose(4), uniform, {});
      std::string bound = uniform ? "n" : std::to_string(node.bound);
      line("for (int " + index + " = 0; " + index + " < " + bound + "; " + index + "++) {");
      std::vector<program::Stmt> *outer = record_;
      record_ = outer ? &node.body : nullptr;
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
      record_ = outer;
      if (record_)
        record_->push_back(std::move(node));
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
    record_ = &program_.entry;
    emit(declare("float ex", "ex", 1, exact(1)));
    scope_.push_back({"ex", Float, true, true});
    // Texels widened to float after moves, magnified: given nothing else.
    line("float tx = 0.0;");
    --indent_;
    block(2);
    ++indent_;
    record_ = nullptr;
    // The exact value, magnified: a last-bit difference moves it by 0.5.
    std::string magnified = "frac(frac(ex) * 4.0e6)";
    if (vertex_) {
      line("position = mul(m, v0) + r * 0.0625;");
      line("colour = float4((r * acc).x, ex, tx, " + magnified + ");");
      exact_ = {{"colour", 1}, {"colour", 3}};
      precise_ = {{"colour", 2}};
    } else {
      line("return float4((r * acc + " + expression(Float4, 1) + ").x, ex, tx, " + magnified +
           ");");
      exact_ = {{"main", 1}, {"main", 3}};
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
  // The exact part: its helpers (a deque, so calls may point at them), its
  // record, and where the exact statements written now go (none outside
  // the entry's exact context).
  std::deque<program::Helper> exactHelpers_;
  unsigned ojIndex_ = 0; // the index oj sets
  program::Program program_;
  std::vector<program::Stmt> *record_ = nullptr;
};

} // namespace shadelint::fuzz
