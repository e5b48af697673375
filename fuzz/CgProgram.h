#pragma once

// The generator's own record of the part of a program that it can evaluate
// a second way (SecondEvaluation.h): the exact statements, the loops and
// branches around them, and the helpers they call. Expressions and places
// print themselves, so the text the checker reads and the record the second
// evaluation reads are one.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shadelint::fuzz::program {

struct Expr;
struct Place;
using ExprRef = std::shared_ptr<const Expr>;
using PlaceRef = std::shared_ptr<const Place>;
// Every value is a list of components; an int is a whole float.
using Values = std::vector<float>;

// Storage a helper's body may name: its parameters (by name) and the
// statics.
using Storage = std::map<std::string, Values>;

enum class Direction { In, Out, Inout };

struct Parameter {
  std::string name;
  Direction direction;
  unsigned size; // components, flat
};

// A helper: its text, and what its body does to its parameters' copies and
// the statics, returning its value (empty for void).
struct Helper {
  std::string name;
  std::vector<Parameter> parameters;
  std::string text;
  std::function<Values(Storage &parameters, Storage &statics)> body;
};

// An lvalue: a variable, then indices (each an int expression times the
// components an element holds) added to a constant offset, then the
// components selected from there (none: `width` in a row).
struct Place {
  std::string variable;
  std::vector<std::pair<ExprRef, unsigned>> indices;
  unsigned offset = 0;
  std::vector<unsigned> components;
  unsigned width = 1;
  std::string text;
};

struct Expr {
  enum class Kind {
    Number,        // `number`, spelt `text`
    Input,         // uniform or varying `text`, its `components`
    Read,          // `place`
    Construct,     // `text` (a type) of the operands' components
    Binary,        // operands[0] `text` operands[1]: " + ", " - ", " * "
    Function,      // `text`(operands): frac, floor, abs, min, max, dot
    Select,        // operands[0] ? operands[1] : operands[2]
    Compare,       // operands[0] `text` operands[1]
    Quotient,      // a quotient of the two Number operands
    ToFloat,       // (float) of an int
    Call,          // `helper` with `operands` (an out or inout one is a Read)
    PostIncrement, // `place`++
  };
  Kind kind;
  std::string text;
  double number = 0;
  std::vector<unsigned> components;
  PlaceRef place;
  std::vector<ExprRef> operands;
  const Helper *helper = nullptr;
};

struct Stmt {
  enum class Kind {
    Declare,  // `text` (type and name), `variable` of `size`, `value` or none
    Assign,   // `place` `text` `value`: " = ", " += ", " -= ", " *= "
    Evaluate, // `value`;
    If,       // if (`value`) body else otherwise
    For,      // for (int `variable` = 0; `variable` < bound; ...) body
    Text,     // `text`, which nothing evaluated reads (a sampler's binding)
  };
  Kind kind = Kind::Evaluate;
  std::string text;
  std::string variable;
  unsigned size = 1;
  ExprRef value;
  PlaceRef place;
  std::vector<Stmt> body;
  std::vector<Stmt> otherwise;
  bool hasElse = false;
  // For: a constant bound, or the uniform int `n` when `uniformBound`.
  unsigned bound = 0;
  bool uniformBound = false;
};

// What the second evaluation needs: the statics with their initial values
// (an unwritten static is NaN), the entry's statements it follows, and
// the variable the exact output magnifies.
struct Program {
  Storage statics;
  std::vector<Stmt> entry;
  std::string exactVariable;
};

// --- Building and printing --------------------------------------------------

inline std::string print(const Expr &expr);

inline ExprRef number(const std::string &spelling) {
  auto expr = std::make_shared<Expr>();
  expr->kind = Expr::Kind::Number;
  expr->text = spelling;
  expr->number = std::stod(spelling);
  return expr;
}

inline ExprRef integer(unsigned value) { return number(std::to_string(value)); }

inline ExprRef input(const std::string &name, std::vector<unsigned> components) {
  auto expr = std::make_shared<Expr>();
  expr->kind = Expr::Kind::Input;
  expr->text = name;
  expr->components = std::move(components);
  return expr;
}

// An expression on a place: its value, or its value before an increment.
inline ExprRef onPlace(Expr::Kind kind, PlaceRef place) {
  auto expr = std::make_shared<Expr>();
  expr->kind = kind;
  expr->place = std::move(place);
  return expr;
}

inline ExprRef read(PlaceRef place) { return onPlace(Expr::Kind::Read, std::move(place)); }

inline ExprRef make(Expr::Kind kind, std::string text, std::vector<ExprRef> operands) {
  auto expr = std::make_shared<Expr>();
  expr->kind = kind;
  expr->text = std::move(text);
  expr->operands = std::move(operands);
  return expr;
}

inline ExprRef call(const Helper &helper, std::vector<ExprRef> arguments) {
  auto expr = make(Expr::Kind::Call, helper.name, std::move(arguments));
  std::const_pointer_cast<Expr>(expr)->helper = &helper;
  return expr;
}

inline ExprRef postIncrement(PlaceRef place) {
  return onPlace(Expr::Kind::PostIncrement, std::move(place));
}

// A place of `width` components at `offset` of the variable, spelt `text`.
inline PlaceRef place(const std::string &variable, const std::string &text, unsigned offset = 0,
                      unsigned width = 1) {
  auto result = std::make_shared<Place>();
  result->variable = variable;
  result->text = text;
  result->offset = offset;
  result->width = width;
  return result;
}

inline std::string letters(const std::vector<unsigned> &components) {
  std::string out;
  for (unsigned c : components)
    out += "xyzw"[c];
  return out;
}

inline std::string print(const Expr &expr) {
  using Kind = Expr::Kind;
  auto operand = [&](size_t i) { return print(*expr.operands[i]); };
  switch (expr.kind) {
  case Kind::Number:
    return expr.text;
  case Kind::Input:
    return expr.text + "." + letters(expr.components);
  case Kind::Read:
    return expr.place->text;
  case Kind::PostIncrement:
    return expr.place->text + "++";
  case Kind::Construct:
  case Kind::Function:
  case Kind::Call: {
    std::string out = expr.text + "(";
    for (size_t i = 0; i < expr.operands.size(); ++i)
      out += (i ? ", " : "") + operand(i);
    return out + ")";
  }
  case Kind::Binary:
  case Kind::Compare:
    return "(" + operand(0) + expr.text + operand(1) + ")";
  case Kind::Select:
    return "(" + operand(0) + " ? " + operand(1) + " : " + operand(2) + ")";
  case Kind::Quotient:
    return "(" + operand(0) + " / " + operand(1) + ")";
  case Kind::ToFloat:
    return "(float)" + operand(0);
  }
  return "";
}

} // namespace shadelint::fuzz::program
