#pragma once

// Turns fuzzer bytes into a well-formed Cg program, so that every input gets
// through the front end and exercises the pipeline: helpers with in, out and
// inout parameters, statics, arrays read with constant and dynamic indices,
// loops with constant and uniform bounds, branches on uniforms and varyings,
// discard, matrices and mul, swizzled products (often reading a component
// again after a later one, as .xzx does), swizzles and write masks, texture
// reads, half, fixed and float values and the built-in functions. The bytes
// steer every choice; once they run out every choice is the first one, so
// any input, the empty one included, gives a program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shadelint::fuzz {

class CgGenerator {
public:
  CgGenerator(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool vertex() const { return vertex_; }

  std::string program() {
    vertex_ = choose(4) == 0;
    text_.clear();
    text_ += "uniform float4 u0;\nuniform float4 u1;\nuniform half4 uh;\nuniform int n;\n"
             "uniform float4x4 m;\nuniform float3x3 m3;\nuniform sampler2D tex0;\n"
             "uniform samplerCUBE cube0;\n";
    text_ += "static float4 s0 = float4(0.25, 0.5, 0.75, 1.0);\nstatic float s1 = 2.0;\n";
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
      if (variable.kind == kind && variable.writable)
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
    unsigned choice = depth == 0 ? choose(3) : choose(17);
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
    }
    return expression(kind, 0);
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

  void line(const std::string &text) { text_ += std::string(indent_ * 2, ' ') + text + "\n"; }

  void declare(Kind kind, unsigned depth) {
    std::string name = fresh();
    line(std::string(typeName(kind)) + " " + name + " = " + expression(kind, depth) + ";");
    scope_.push_back({name, kind, true});
  }

  void statement(unsigned depth) {
    Kind kind = Kind(choose(KindCount));
    switch (depth == 0 ? choose(2) : choose(11)) {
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
      block(depth - 1);
      if (choose(2)) {
        line("} else {");
        block(depth - 1);
      }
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
        // A dynamic index, within bounds: the loop counter of a loop no
        // longer than the array.
        const std::string &array = arrays_[choose(unsigned(arrays_.size()))];
        if (bound != "n") {
          const Variable *target = pickWritable(Float4);
          if (target)
            line(target->name + " += " + array + "[" + index + " % 3];");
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
    default:
      line("s0 = " + expression(Float4, 1) + ";");
      return;
    }
  }

  void block(unsigned depth) {
    ++indent_;
    size_t scope = scope_.size(), arrays = arrays_.size();
    unsigned count = 1 + choose(3);
    for (unsigned i = 0; i < count; ++i)
      statement(depth);
    scope_.resize(scope);
    arrays_.resize(arrays);
    --indent_;
  }

  void helper(unsigned h) {
    text_ += "float2 helper" + std::to_string(h) + "(in float4 a, out float4 b, inout float c) {\n";
    scope_ = {{"a", Float4, true}, {"c", Float, true}};
    arrays_.clear();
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
    ++indent_;
    line("float4 r = " + expression(Float4, 2) + ";");
    line("float acc = " + expression(Float, 1) + ";");
    scope_.push_back({"r", Float4, true});
    scope_.push_back({"acc", Float, true});
    --indent_;
    block(2);
    ++indent_;
    if (vertex_) {
      line("position = mul(m, v0) + r * 0.0625;");
      line("colour = r * acc;");
    } else {
      line("return r * acc + " + expression(Float4, 1) + ";");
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
  std::string text_;
};

} // namespace shadelint::fuzz
