#pragma once

// Evaluates the exact part of a generated program a second way, from the
// generator's own record of it (CgProgram.h), with the language's rules
// written here once and nothing of the front end, IR generation or the IR
// interpreter: floats rounded to fp32 at every operation; frac keeps its
// sign (x - trunc(x)); a quotient of two constants is the fp32 quotient of
// the two fp32 literals. Arguments are evaluated left to right, each where
// it stands: an in argument's value, and the place an out or inout argument
// names, its indices included. The callee gets copies: an inout one taken
// after every argument is evaluated, an out one unwritten; after the call
// each out and inout copy is written back, in argument order, to the place
// its argument named.

#include "CgProgram.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace shadelint::fuzz::program {

class SecondEvaluation {
public:
  // `input` gives component `within` of a uniform or varying; `uniformInt`
  // the value of the uniform int bound `n`.
  using InputSource = std::function<float(const std::string &name, unsigned within)>;

  SecondEvaluation(const Program &program, InputSource input)
      : program_(program), input_(std::move(input)) {}

  // The exact variable's value at the end, and its magnified form
  // frac(frac(x) * 4e6), which shows a difference in the last bit but loses
  // one in the few bits of a sum of literals.
  struct Result {
    float value;
    float magnified;
  };
  Result run() {
    statics_ = program_.statics;
    frames_.assign(1, {});
    execute(program_.entry);
    float x = value(program_.exactVariable)[0];
    return {x, frac(float(frac(x) * 4.0e6f))};
  }

private:
  // A place resolved where its argument stood: a variable and the flat
  // component offsets it names.
  struct Resolved {
    Values *storage;
    std::vector<unsigned> offsets;
  };

  static float frac(float x) { return x - std::trunc(x); }

  static void fault(const std::string &what) {
    throw std::logic_error("second evaluation: " + what);
  }

  Values &value(const std::string &name) {
    Storage &frame = frames_.back();
    if (auto found = frame.find(name); found != frame.end())
      return found->second;
    if (auto found = statics_.find(name); found != statics_.end())
      return found->second;
    fault("'" + name + "' is not declared");
    return statics_.begin()->second;
  }

  Resolved resolve(const Place &place) {
    unsigned offset = place.offset;
    for (const auto &[index, stride] : place.indices) {
      float i = scalar(evaluate(*index));
      offset += unsigned(i) * stride;
    }
    Resolved resolved{&value(place.variable), {}};
    if (place.components.empty())
      for (unsigned k = 0; k < place.width; ++k)
        resolved.offsets.push_back(offset + k);
    for (unsigned c : place.components)
      resolved.offsets.push_back(offset + c);
    for (unsigned at : resolved.offsets)
      if (at >= resolved.storage->size())
        fault(place.text + " lies outside its variable");
    return resolved;
  }

  static Values load(const Resolved &place) {
    Values out;
    for (unsigned at : place.offsets)
      out.push_back((*place.storage)[at]);
    return out;
  }

  static void store(const Resolved &place, const Values &values) {
    if (values.size() != place.offsets.size())
      fault("a store of " + std::to_string(values.size()) + " components into " +
            std::to_string(place.offsets.size()));
    for (size_t k = 0; k < values.size(); ++k)
      (*place.storage)[place.offsets[k]] = values[k];
  }

  static float scalar(const Values &values) {
    if (values.size() != 1)
      fault("a scalar of " + std::to_string(values.size()) + " components");
    return values[0];
  }

  // Componentwise, a scalar operand standing for every component.
  template <typename Operation>
  static Values componentwise(const Values &a, const Values &b, Operation operation) {
    size_t n = std::max(a.size(), b.size());
    if ((a.size() != n && a.size() != 1) || (b.size() != n && b.size() != 1))
      fault("operands of different widths");
    Values out(n);
    for (size_t k = 0; k < n; ++k)
      out[k] = operation(a[a.size() == 1 ? 0 : k], b[b.size() == 1 ? 0 : k]);
    return out;
  }

  Values evaluate(const Expr &expr) {
    using Kind = Expr::Kind;
    switch (expr.kind) {
    case Kind::Number:
      return {float(expr.number)};
    case Kind::Input: {
      Values out;
      for (unsigned c : expr.components)
        out.push_back(input_(expr.text, c));
      return out;
    }
    case Kind::Read:
      return load(resolve(*expr.place));
    case Kind::PostIncrement: {
      Resolved place = resolve(*expr.place);
      Values old = load(place);
      Values updated = old;
      for (float &x : updated)
        x = x + 1.0f;
      store(place, updated);
      return old;
    }
    case Kind::Construct: {
      Values out;
      for (const ExprRef &operand : expr.operands)
        for (float x : evaluate(*operand))
          out.push_back(x);
      return out;
    }
    case Kind::Binary: {
      Values a = evaluate(*expr.operands[0]);
      Values b = evaluate(*expr.operands[1]);
      if (expr.text == " + ")
        return componentwise(a, b, [](float x, float y) { return x + y; });
      if (expr.text == " - ")
        return componentwise(a, b, [](float x, float y) { return x - y; });
      if (expr.text == " * ")
        return componentwise(a, b, [](float x, float y) { return x * y; });
      fault("operator '" + expr.text + "'");
      return {};
    }
    case Kind::Compare: {
      float a = scalar(evaluate(*expr.operands[0]));
      float b = scalar(evaluate(*expr.operands[1]));
      const std::string &op = expr.text;
      bool holds = op == " < "    ? a < b
                   : op == " > "  ? a > b
                   : op == " <= " ? a <= b
                   : op == " >= " ? a >= b
                   : op == " == " ? a == b
                   : op == " != " ? a != b
                                  : (fault("comparison '" + op + "'"), false);
      return {holds ? 1.0f : 0.0f};
    }
    case Kind::Select: {
      // Both arms are evaluated (they have no side effects) and one is
      // chosen.
      float condition = scalar(evaluate(*expr.operands[0]));
      Values a = evaluate(*expr.operands[1]);
      Values b = evaluate(*expr.operands[2]);
      return condition != 0.0f ? a : b;
    }
    case Kind::Function:
      return function(expr);
    case Kind::Quotient:
      return {float(expr.operands[0]->number) / float(expr.operands[1]->number)};
    case Kind::ToFloat:
      return evaluate(*expr.operands[0]);
    case Kind::Call:
      return call(expr);
    }
    fault("an expression of an unknown kind");
    return {};
  }

  Values function(const Expr &expr) {
    const std::string &name = expr.text;
    Values a = evaluate(*expr.operands[0]);
    if (name == "frac" || name == "floor" || name == "abs") {
      for (float &x : a)
        x = name == "frac" ? frac(x) : name == "floor" ? std::floor(x) : std::fabs(x);
      return a;
    }
    Values b = evaluate(*expr.operands[1]);
    if (name == "min")
      return componentwise(a, b, [](float x, float y) { return x < y ? x : y; });
    if (name == "max")
      return componentwise(a, b, [](float x, float y) { return x > y ? x : y; });
    if (name == "dot") {
      if (a.size() != b.size())
        fault("dot of different widths");
      float sum = a[0] * b[0];
      for (size_t k = 1; k < a.size(); ++k)
        sum = sum + a[k] * b[k];
      return {sum};
    }
    fault("function '" + name + "'");
    return {};
  }

  Values call(const Expr &expr) {
    const Helper &helper = *expr.helper;
    if (helper.parameters.size() != expr.operands.size())
      fault(helper.name + " given " + std::to_string(expr.operands.size()) + " arguments");
    // Left to right, each where it stands.
    std::vector<Values> values(expr.operands.size());
    std::vector<Resolved> places(expr.operands.size());
    for (size_t i = 0; i < expr.operands.size(); ++i) {
      const Parameter &parameter = helper.parameters[i];
      const Expr &argument = *expr.operands[i];
      if (parameter.direction == Direction::In) {
        values[i] = evaluate(argument);
        continue;
      }
      if (argument.kind != Expr::Kind::Read)
        fault("an out argument that names no place");
      places[i] = resolve(*argument.place);
    }
    // The copies, after every argument.
    Storage copies;
    for (size_t i = 0; i < expr.operands.size(); ++i) {
      const Parameter &parameter = helper.parameters[i];
      Values copy = parameter.direction == Direction::In      ? values[i]
                    : parameter.direction == Direction::Inout ? load(places[i])
                                                              : Values(parameter.size, kUnwritten);
      if (copy.size() != parameter.size)
        fault(helper.name + "'s " + parameter.name + " given " + std::to_string(copy.size()) +
              " components");
      copies[parameter.name] = copy;
    }
    Values result = helper.body(copies, statics_);
    for (size_t i = 0; i < expr.operands.size(); ++i)
      if (helper.parameters[i].direction != Direction::In)
        store(places[i], copies[helper.parameters[i].name]);
    return result;
  }

  void assign(const Stmt &statement) {
    Resolved place = resolve(*statement.place);
    const std::string &op = statement.text;
    if (op == " = ") {
      store(place, evaluate(*statement.value));
      return;
    }
    // The target's value is read before the operand is evaluated.
    Values old = load(place);
    Values operand = evaluate(*statement.value);
    Values updated =
        op == " += "   ? componentwise(old, operand, [](float x, float y) { return x + y; })
        : op == " -= " ? componentwise(old, operand, [](float x, float y) { return x - y; })
        : op == " *= " ? componentwise(old, operand, [](float x, float y) { return x * y; })
                       : (fault("assignment '" + op + "'"), Values());
    store(place, updated);
  }

  void execute(const std::vector<Stmt> &statements) {
    for (const Stmt &statement : statements)
      execute(statement);
  }

  void execute(const Stmt &statement) {
    using Kind = Stmt::Kind;
    switch (statement.kind) {
    case Kind::Declare:
      frames_.back()[statement.variable] =
          statement.value ? evaluate(*statement.value) : Values(statement.size, kUnwritten);
      if (frames_.back()[statement.variable].size() != statement.size)
        fault(statement.variable + " initialised with another width");
      return;
    case Kind::Assign:
      assign(statement);
      return;
    case Kind::Evaluate:
      evaluate(*statement.value);
      return;
    case Kind::Text:
      return;
    case Kind::If:
      if (scalar(evaluate(*statement.value)) != 0.0f)
        execute(statement.body);
      else
        execute(statement.otherwise);
      return;
    case Kind::For: {
      unsigned bound = statement.uniformBound ? unsigned(input_("n", 0)) : statement.bound;
      Storage &frame = frames_.back();
      for (unsigned i = 0; i < bound; ++i) {
        frame[statement.variable] = {float(i)};
        execute(statement.body);
      }
      return;
    }
    }
  }

  static constexpr float kUnwritten = std::numeric_limits<float>::quiet_NaN();

  const Program &program_;
  InputSource input_;
  Storage statics_;
  std::vector<Storage> frames_;
};

} // namespace shadelint::fuzz::program
