/*
 * Turns the text dump of a shader module back into IR objects and, in the other direction, writes
 * the "; fact" lines for details the dump does not show. Reading goes front to back over lines cut
 * up in advance: header, facts, storage, then functions. Functions are first collected as text and
 * then built in layers, from functions and blocks through edges to instructions with unfilled
 * operand slots. Operands are filled in only after that, because the text may name a value before
 * defining it, and the call check and pointer address spaces come last. The steps share one map
 * from id to value, and the first error leaves as a ReadFailure that readModuleText turns into an
 * error record.
 */
#include "ir/IrReader.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BlockEdgeEnds.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"
#include "support/StringOutputStream.h"
#include "target/IntrinsicRecord.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace shadelint {

// Named rather than anonymous: the reader class below is a friend of the
// value classes, so it cannot live in an anonymous namespace, and its members
// use these types.
namespace irtext {

// Ends the read at the first error; caught where the read starts.
struct ReadFailure {
  // Line and column both count from 1.
  uint32_t line;
  uint32_t column;
  std::string message;
};

// One line of the text, without its line end.
struct TextLine {
  uint32_t number = 0;
  std::string_view text;
};

// '\r' counts as blank, so a carriage return left inside a line does not become part of a token.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A position in one line.
class Cursor {
public:
  // The line is held by reference, not copied, so it must outlive the cursor. Cursors kept in
  // BlockText rely on this: they point at elements of the reader's lines_, which no longer changes
  // once splitLines has run.
  Cursor(const TextLine &line, size_t position = 0) : line_(line), position_(position) {}

  [[noreturn]] void fail(const std::string &message) const { failAt(position_, message); }
  [[noreturn]] void failAt(size_t position, const std::string &message) const {
    // Positions count from 0 and reported columns from 1, so an error at the first character has
    // column 1.
    throw ReadFailure{line_.number, uint32_t(position + 1), message};
  }

  size_t position() const { return position_; }
  void setPosition(size_t position) { position_ = position; }
  bool atEnd() const { return position_ >= line_.text.size(); }
  // Past the end this gives '\0', which is no digit, blank or letter, so loops that test peek()
  // stop at the line's end without a check of their own.
  char peek() const { return atEnd() ? '\0' : line_.text[position_]; }
  std::string_view rest() const {
    // setPosition accepts any position, and substr throws on a start beyond the size, so the start
    // is held to the line's length.
    return line_.text.substr(std::min(position_, line_.text.size()));
  }
  uint32_t lineNumber() const { return line_.number; }

  void skipBlanks() {
    while (!atEnd() && isBlank(peek()))
      ++position_;
  }
  bool restIsBlank() const {
    for (char c : rest())
      if (!isBlank(c))
        return false;
    return true;
  }
  // Consumes the text only on a match; after a failed accept the cursor has not moved, which lets
  // callers try one alternative after another. It matches bare prefixes, so where one word starts
  // another the longer must be tried first.
  bool accept(std::string_view text) {
    if (rest().substr(0, text.size()) != text)
      return false;
    position_ += text.size();
    return true;
  }
  void expect(std::string_view text) {
    if (!accept(text))
      fail("expected '" + std::string(text) + "'");
  }
  // Reads decimal digits and fails when there are none. The limit of 0xFFFFFFF is tested after
  // each digit, so value is at most 268435455 before the next multiplication and the 64-bit
  // arithmetic cannot wrap. The result also fits an int32_t, which callers that cast it depend on.
  uint32_t readUnsigned(const char *what) {
    size_t start = position_;
    uint64_t value = 0;
    while (isDigit(peek())) {
      value = value * 10 + uint64_t(peek() - '0');
      if (value > 0xFFFFFFF)
        failAt(start, std::string(what) + " is too large");
      ++position_;
    }
    if (position_ == start)
      fail(std::string("expected ") + what);
    return uint32_t(value);
  }
  // A quoted name: 'text'.
  std::string_view readQuoted() {
    expect("'");
    size_t start = position_;
    size_t end = line_.text.find('\'', start);
    if (end == std::string_view::npos)
      fail("the name has no closing quote");
    position_ = end + 1;
    return line_.text.substr(start, end - start);
  }
  // Letters, digits and '_'.
  std::string_view readWord() {
    size_t start = position_;
    while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_'))
      ++position_;
    return line_.text.substr(start, position_ - start);
  }
  void expectLineEnd() {
    if (!restIsBlank())
      fail("unexpected text at the end of the line");
  }

private:
  const TextLine &line_;
  size_t position_;
};

// The line is kept so that a second definition of the same id can say where the first one stands.
struct Definition {
  Value *value;
  uint32_t line;
};

// An operand as written: a reference to be resolved once every value exists,
// a constant, or an empty slot.
struct OperandText {
  enum Kind { Reference, Literal, Empty } kind = Empty;
  // id is meaningful for a Reference and constant for a Literal. Line and column are kept because
  // the operand is resolved long after its cursor is gone, and an error must still point at it.
  uint32_t id = 0;
  Value *constant = nullptr;
  uint32_t line = 0;
  uint32_t column = 0;
};

struct BlockText {
  uint32_t id = 0;
  TextLine line;
  std::string name;
  bool hasName = false;
  // -1 means that the text gives no hint; otherwise this is the index into the list of hint
  // suffixes, which is cast to UnrollHint as it stands.
  int32_t unrollHint = -1;
  // Each edge keeps the cursor at its "block:" so that the later edge checks can report the exact
  // name they refuse. The order is the order of the text, duplicates included.
  std::vector<std::pair<uint32_t, Cursor>> predecessors;
  std::vector<std::pair<uint32_t, Cursor>> successors;
  std::vector<TextLine> instructions;
  BasicBlock *block = nullptr;
};

struct FunctionText {
  TextLine line;
  std::string name;
  std::vector<TextLine> arguments;
  // Runs parallel to arguments: bindingsOf[i] holds the binding lines that followed arguments[i],
  // so both vectors must grow together.
  std::vector<std::vector<TextLine>> bindingsOf;
  std::vector<BlockText> blocks;
  Function *function = nullptr;
};

const char kRulerEquals = '=';
constexpr std::string_view kFactPrefix = "; fact ";
const char kRulerDash = '-';

bool isRuler(std::string_view text, char c) {
  size_t n = 0;
  for (char x : text) {
    if (isBlank(x))
      continue;
    if (x != c)
      return false;
    ++n;
  }
  // Blanks between the characters are allowed, so "- - -" is a ruler, while "-->" is not because
  // of its '>'.
  return n >= 3;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

} // namespace irtext

using namespace irtext;

// Friend of the value classes: sets the ids the text gives.
class IrReader {
public:
  // The lines are views into the given text, so the text has to stay alive for as long as the
  // reader works. The settings are held by reference as well.
  IrReader(std::string_view text, const IrReadSettings &settings) : settings_(settings) {
    splitLines(text);
  }

  ModuleRef read();

private:
  void splitLines(std::string_view text);
  const TextLine *nextLine();
  const TextLine &requireLine(const char *what);
  [[noreturn]] void failAtEnd(const std::string &message) const;

  void readHeader();
  void readStorage();
  void readFunctions();
  void buildFunctions(std::vector<FunctionText> &functions);
  void checkEdgeCounts(const FunctionText &text) const;
  void checkCallsAreNotRecursive() const;
  void buildInstruction(const TextLine &line, BasicBlock *block);
  Value *resolve(const OperandText &operand, const Instruction *user) const;
  void resolveOperands();
  void fixPointerSpaces();

  // Facts the dump leaves out, from "; fact" lines.
  void readFacts();
  const Type *factType(uint32_t id, const Type *printed, AddressSpace space);
  ConstantBuffer *createBuffer(uint32_t id, int32_t index, const Cursor &at);

  // Types.
  const Type *readType(Cursor &cursor);
  const Type *readTypeInSpace(Cursor &cursor, AddressSpace space);
  const Type *readPointerType(Cursor &cursor, AddressSpace space, const char *what);

  // Values.
  void define(Value *value, uint32_t id, const Cursor &at);
  uint32_t readId(Cursor &cursor);
  OperandText readOperand(Cursor &cursor);
  Value *readConstant(Cursor &cursor);
  const char *internName(std::string_view name);
  void readBinding(const TextLine &line, Value *owner, BindingKind plainKind);

  const IrReadSettings &settings_;
  std::vector<TextLine> lines_;
  // Index of the next line to hand out; reading moves it forward only.
  size_t next_ = 0;
  ModuleRef module_;
  // Blocks, buffers, storage, arguments and instructions share this one id space, so "block:7" and
  // "%7" in the same text clash.
  std::map<uint32_t, Definition> values_;
  std::map<std::string, Function *> functionsByName_;
  struct PendingOperands {
    Instruction *instruction;
    std::vector<OperandText> operands;
  };
  // Operand i of an entry goes into slot i of its instruction once every value has been defined.
  std::vector<PendingOperands> pending_;
  struct CombinedPredicate {
    CompareInstruction *compare;
    CombineOperator op;
    OperandText predicate;
  };
  // The predicate that a CMP combines with is not one of its two ordinary operands as read, so it
  // waits in a list of its own.
  std::vector<CombinedPredicate> combined_;
  // The GETELEMPTR instructions, whose address space can only be settled when their bases are
  // known.
  std::vector<Instruction *> addresses_;
  // Each CALL with where its callee is named.
  struct CallText {
    CallInstruction *call;
    uint32_t line;
    uint32_t column;
  };
  std::vector<CallText> calls_;
  std::vector<TextLine> factLines_;
  struct BufferFact {
    int32_t registerClass, readwrite;
    bool strip, symbols;
  };
  // Facts are taken out of this map and the next as they are used, so what remains after reading
  // is a fact that no value claimed.
  std::map<uint32_t, BufferFact> bufferFacts_;
  std::map<uint32_t, const Type *> typeFacts_;
  // Unlike the two maps above, entries stay here after use: they serve both to refuse a second
  // fact about an id and to place errors found later.
  std::map<uint32_t, uint32_t> factLineOf_;
  uint32_t maxId_ = 0;
};

void IrReader::splitLines(std::string_view text) {
  uint32_t number = 0;
  size_t start = 0;
  // The comparison includes equality so that an empty text, or one ending in a newline, goes
  // through once more with an empty last line, which is then dropped like other blank lines.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    ++number;
    // Only the test for blank and comment lines uses the trimmed text. The line is stored with its
    // leading blanks, as otherwise reported columns would be off by the indentation.
    std::string_view body = trimmed(line);
    bool comment = body.substr(0, 2) == "//" || (!body.empty() && body.front() == ';');
    if (!body.empty() && !comment)
      lines_.push_back({number, line});
    // A fact line starts with ';' and so counts as a comment: it stays out of lines_ and out of
    // the id scan below, and is collected separately for readFacts.
    if (body.substr(0, kFactPrefix.size()) == kFactPrefix)
      factLines_.push_back({number, line});
    // The highest id decides where the ids of unprinted values begin.
    for (size_t i = 0; i < line.size() && !comment; ++i) {
      // The scan does not tell ids from names, so a '%' and digits inside a quoted name can raise
      // maxId_ too. That is harmless, since maxId_ only has to be no lower than the real ids.
      bool value = line[i] == '%';
      bool block = line.substr(i, 6) == "block:";
      if (!value && !block)
        continue;
      size_t j = i + (value ? 1 : 6);
      uint64_t id = 0;
      // Stops once the number passes 0xFFFFFFF, before 64 bits could overflow. Such a number does
      // not count towards maxId_; readUnsigned refuses it when it is read as an id.
      while (j < line.size() && isDigit(line[j]) && id <= 0xFFFFFFF)
        id = id * 10 + uint64_t(line[j++] - '0');
      if (id <= 0xFFFFFFF && id > maxId_)
        maxId_ = uint32_t(id);
    }
    // The last line has no newline after it; leaving here keeps start from moving beyond the text.
    if (end == text.size())
      break;
    start = end + 1;
  }
}

const TextLine *IrReader::nextLine() { return next_ < lines_.size() ? &lines_[next_++] : nullptr; }

// For places where the grammar needs another line. The reference stays valid throughout the read
// because lines_ is complete before the first call.
const TextLine &IrReader::requireLine(const char *what) {
  const TextLine *line = nextLine();
  if (!line)
    failAtEnd(std::string("the text ends before ") + what);
  return *line;
}

void IrReader::failAtEnd(const std::string &message) const {
  uint32_t last = lines_.empty() ? 1 : lines_.back().number;
  throw ReadFailure{last, 1, message};
}

const char *IrReader::internName(std::string_view name) {
  // The view is not null-terminated, so it is copied into a string before its characters are
  // passed on as a C string.
  std::string text(name);
  return module_->intern(text.c_str());
}

// Records the value under the id the text gives and overwrites the id it got on creation. emplace
// leaves an existing entry alone, so on a duplicate the message can still name the first line.
// Each value must pass through here, or operands cannot find it.
void IrReader::define(Value *value, uint32_t id, const Cursor &at) {
  auto [entry, added] = values_.emplace(id, Definition{value, at.lineNumber()});
  if (!added)
    at.fail("%" + std::to_string(id) + " is defined twice (first on line " +
            std::to_string(entry->second.line) + ")");
  value->id_ = id;
}

uint32_t IrReader::readId(Cursor &cursor) {
  cursor.expect("%");
  return cursor.readUnsigned("a value id");
}

// --- header ------------------------------------------------------------------

void IrReader::readHeader() {
  // Blank lines and comments are already gone, so the parts of the header are simply consecutive
  // lines in a fixed order.
  const TextLine &ruler = requireLine("the header");
  if (!isRuler(ruler.text, kRulerEquals))
    Cursor(ruler).fail("expected the '=' ruler that starts a module dump");
  const TextLine &title = requireLine("the header");
  if (trimmed(title.text) != "Platform agnostic CFG (SSA form)")
    Cursor(title).fail("expected 'Platform agnostic CFG (SSA form)'");
  const TextLine &target = requireLine("the header");
  Cursor targetCursor(target);
  targetCursor.skipBlanks();
  // Only the label is required; the text after it is not compared, as the module's target comes
  // from the settings.
  targetCursor.expect("Target: ");
  const TextLine &profile = requireLine("the header");
  Cursor profileCursor(profile);
  profileCursor.skipBlanks();
  profileCursor.expect("Profile: ");
  std::string_view name = trimmed(profileCursor.rest());
  // Instructions and bindings are read according to the profile in the settings, so a text for
  // another one is refused here. Past this check settings_.profile is not null, which
  // buildFunctions relies on.
  if (!settings_.profile || name != settings_.profile->name)
    profileCursor.fail("the IR is for profile '" + std::string(name) + "', not '" +
                       std::string(settings_.profile ? settings_.profile->name : "") + "'");
  const TextLine &dash = requireLine("the header");
  if (!isRuler(dash.text, kRulerDash))
    Cursor(dash).fail("expected the '-' ruler after the header");
}

// --- types -------------------------------------------------------------------

const Type *IrReader::readType(Cursor &cursor) {
  // Recursive descent over one type. The cursor ends right after the type, and what may follow is
  // up to the caller. Pointers come out in the local address space because the text does not show
  // the space; callers move them with withAddressSpace.
  const Type *type = nullptr;
  size_t start = cursor.position();
  if (cursor.accept("*")) {
    // The pointee takes the array suffixes: "*4/fp32[3]" points at an array.
    return getPointerType(readType(cursor), AddressSpaceLocal);
  }
  if (cursor.accept("void")) {
    type = getVoidType();
  } else if (cursor.accept("pred")) {
    type = getPredType();
  } else if (cursor.accept("sampler")) {
    // Longest name first: "1Darray" before "1D".
    int32_t found = -1;
    size_t foundLength = 0;
    for (int32_t d = SamplerDimAbstract; d <= SamplerDimBuf; ++d) {
      std::string_view dimension = samplerDimensionName(SamplerDimension(d));
      // A match replaces an earlier one only if it is longer, so the order of the enumeration does
      // not matter. The cursor moves once, after the loop, by the length of the winner.
      if (cursor.rest().substr(0, dimension.size()) == dimension &&
          dimension.size() > foundLength) {
        found = d;
        foundLength = dimension.size();
      }
    }
    if (found < 0)
      cursor.fail("unknown sampler dimension");
    cursor.setPosition(cursor.position() + foundLength);
    type = getSamplerType(SamplerDimension(found));
  } else if (cursor.accept("struct {")) {
    std::vector<const Type *> members;
    std::vector<const char *> names;
    while (!cursor.accept("}")) {
      if (!members.empty())
        cursor.expect(", ");
      // A member name ("x: 4/fp32") comes only from a fact line or a
      // hand-written text: the dump shows none.
      size_t memberAt = cursor.position();
      // Whether a word is a member name shows only at the ": " after it. For "4/fp32" readWord
      // takes "4", the ": " is missing, and the cursor goes back to read the whole as a type.
      std::string_view name = cursor.readWord();
      if (name.empty() || !cursor.accept(": ")) {
        name = {};
        cursor.setPosition(memberAt);
      }
      names.push_back(internName(name));
      members.push_back(readType(cursor));
      // Without this check a struct that breaks off after a member would be reported as lacking ",
      // " rather than its closing brace.
      if (cursor.atEnd())
        cursor.fail("the struct type has no closing '}'");
    }
    type = getStructType(uint32_t(members.size()), members.data(), names.data());
  } else if (isDigit(cursor.peek())) {
    uint32_t count = cursor.readUnsigned("a component count");
    if (count < 1 || count > 4)
      cursor.failAt(start, "a vector has 1 to 4 components");
    cursor.expect("/");
    size_t wordAt = cursor.position();
    std::string_view word = cursor.readWord();
    int32_t element = -1;
    // The names come from elementTypeName, the same function constants are matched with, so types
    // and constants agree on spelling.
    for (int32_t e = ElementBool; e < ElementInvalid; ++e)
      if (word == elementTypeName(ElementType(e)))
        element = e;
    if (element < 0)
      cursor.failAt(wordAt, "unknown element type '" + std::string(word) + "'");
    type = getVectorType(ElementType(element), count);
  } else {
    cursor.fail("expected a type");
  }
  // Suffixes apply from left to right, so the first is the innermost: "4/fp32[3][2]" is an array
  // of 2 arrays of 3 vectors. writeNamedType writes lengths in the same order, and the two must
  // stay in step.
  while (cursor.peek() == '[') {
    cursor.expect("[");
    uint32_t count = cursor.readUnsigned("an array length");
    cursor.expect("]");
    type = getArrayType(count, type);
  }
  return type;
}

const Type *IrReader::readTypeInSpace(Cursor &cursor, AddressSpace space) {
  const Type *type = readType(cursor);
  // readType already yields the local space, so only another space needs a conversion.
  return space == AddressSpaceLocal ? type : type->withAddressSpace(space);
}

const Type *IrReader::readPointerType(Cursor &cursor, AddressSpace space, const char *what) {
  // The start is kept because the type can only be judged after it has been read, while the error
  // should point at its first character.
  size_t start = cursor.position();
  const Type *type = readTypeInSpace(cursor, space);
  if (!type->isPointer())
    cursor.failAt(start, std::string(what) + " has a pointer type");
  return type;
}

// --- constants and operands ----------------------------------------------------

Value *IrReader::readConstant(Cursor &cursor) {
  size_t start = cursor.position();
  std::string_view word = cursor.readWord();
  int32_t element = -1;
  for (int32_t e = ElementBool; e < ElementInvalid; ++e)
    if (word == elementTypeName(ElementType(e)))
      element = e;
  if (element < 0 || !cursor.accept("{"))
    cursor.failAt(start, "expected an operand");
  bool isFloat = isFloatElement(ElementType(element));
  // The range check below works in int64_t, where the limits of a 64-bit element could not be
  // computed by these shifts, and the setters are given 32-bit values.
  if (element == ElementInt64 || element == ElementUint64)
    cursor.failAt(start, "64-bit integer constants are not supported");
  FixedInt ints[4];
  ConstantValue reals[4];
  uint32_t count = 0;
  while (!cursor.accept("}")) {
    if (count)
      cursor.expect(", ");
    // Tested before the component is stored, as ints and reals have room for four.
    if (count == 4)
      cursor.fail("a constant has at most four components");
    size_t at = cursor.position();
    std::string_view rest = cursor.rest();
    size_t length = 0;
    // A component runs up to the next ',' or '}'. The cursor is moved past it first, so errors
    // inside it use the saved position.
    while (length < rest.size() && rest[length] != ',' && rest[length] != '}')
      ++length;
    std::string_view text = rest.substr(0, length);
    cursor.setPosition(at + length);
    if (isFloat) {
      double value = 0;
      // In "inf.0" the only digit is the final one, at index 4 of 5 characters, so ".0" is cut off
      // and "inf" is parsed. In "1.0" the first digit is at index 0 and the text stays whole.
      std::string number(text);
      // Infinities and NaN print with ".0" after them.
      if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0 &&
          number.find_first_of("0123456789") == number.size() - 1)
        number.resize(number.size() - 2);
      std::from_chars_result parsed =
          std::from_chars(number.data(), number.data() + number.size(), value);
      // Parsing must use up the whole component: "1.5x" stops at the 'x' and is refused, as is a
      // value out of range.
      if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
        cursor.failAt(at, "expected a real number");
      reals[count] = ConstantValue::fromDouble(floatFormatOfElement(ElementType(element)), value);
    } else {
      int64_t value = 0;
      std::from_chars_result parsed =
          std::from_chars(text.data(), text.data() + text.size(), value);
      if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        cursor.failAt(at, "expected an integer");
      // For an element of 16 bits the limits are -32768 to 32767 if signed and 0 to 65535 if
      // unsigned. Values outside are refused, as silently wrapping them would change the constant.
      uint32_t bits = integerElementBits(ElementType(element));
      int64_t low = isSignedElement(ElementType(element)) ? -(int64_t(1) << (bits - 1)) : 0;
      int64_t high = isSignedElement(ElementType(element)) ? (int64_t(1) << (bits - 1)) - 1
                                                           : (int64_t(1) << bits) - 1;
      if (value < low || value > high)
        cursor.failAt(at, "the integer does not fit its element type");
      if (isSignedElement(ElementType(element)))
        ints[count].setSigned(bits, uint32_t(value));
      else
        ints[count].setUnsigned(bits, uint32_t(value));
    }
    ++count;
    if (cursor.atEnd())
      cursor.fail("the constant has no closing '}'");
  }
  if (count == 0)
    cursor.failAt(start, "a constant without components");
  if (isFloat)
    return getFloatConstant(module_.get(), reals, count);
  return getIntConstant(module_.get(), ints, count);
}

// Classifies an operand without looking its id up, so it may name a value defined further down.
// INVALID leaves the slot null.
OperandText IrReader::readOperand(Cursor &cursor) {
  OperandText operand;
  operand.line = cursor.lineNumber();
  operand.column = uint32_t(cursor.position() + 1);
  if (cursor.peek() == '%') {
    operand.kind = OperandText::Reference;
    operand.id = readId(cursor);
  } else if (cursor.accept("INVALID")) {
    operand.kind = OperandText::Empty;
  } else {
    operand.kind = OperandText::Literal;
    operand.constant = readConstant(cursor);
  }
  return operand;
}

// --- storage -----------------------------------------------------------------

void IrReader::readBinding(const TextLine &line, Value *owner, BindingKind plainKind) {
  Cursor cursor(line);
  cursor.skipBlanks();
  std::string_view name = cursor.readQuoted();
  cursor.expect(" - ");
  std::string_view text = trimmed(cursor.rest());
  size_t at = cursor.position();
  bool dead = false;
  // Cuts a suffix off text and tells whether it was there. Text that consists of the suffix alone
  // is left as it is, so something remains to be read as the binding.
  auto dropSuffix = [&](std::string_view suffix) {
    if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
      text.remove_suffix(suffix.size());
      return true;
    }
    return false;
  };
  // "_dead" is the outermost suffix and must go first; the others would not be found at the end
  // while it is still there.
  dead = dropSuffix("_dead");
  BindingKind kind = plainKind;
  bool textureUnit = text.substr(0, 8) == "texUnit:";
  if (textureUnit)
    kind = BindingTextureUnit;
  // One list holds bindings of a single kind, so a later binding of another kind is refused
  // instead of being mixed in.
  BindingAnnotation *list = bindingListOf(owner);
  if (!list)
    list = BindingAnnotation::create(owner, kind);
  else if (list->bindingKind() != kind)
    cursor.fail("the binding's kind differs from the value's other bindings");
  const char *interned = internName(name);
  BindingEntry *entry = nullptr;
  if (textureUnit) {
    std::string_view unit = text.substr(8);
    // A unit written "implicit" keeps this marker; otherwise the rest of the text must be a number
    // through to its end.
    int32_t number = TextureUnitBinding::kImplicit;
    if (unit != "implicit") {
      uint32_t value = 0;
      std::from_chars_result parsed =
          std::from_chars(unit.data(), unit.data() + unit.size(), value);
      if (parsed.ec != std::errc() || parsed.ptr != unit.data() + unit.size())
        cursor.failAt(at + 8, "expected a texture unit or 'implicit'");
      number = int32_t(value);
    }
    entry = TextureUnitBinding::create(list, number, interned, SourceLocation{});
  } else {
    // The order mirrors the text: "NAME3_lowprec_centroid" loses "_centroid", then "_lowprec",
    // which leaves "NAME3". Swapping the two lines would miss "_lowprec". Both are looked for on
    // varyings only.
    bool centroid = kind == BindingVarying && dropSuffix("_centroid");
    bool lowprec = kind == BindingVarying && dropSuffix("_lowprec");
    // Walks back over the trailing digits: for "NAME3" digits ends at 4, giving the name "NAME"
    // and index 3. With no digit at the end the binding is refused.
    size_t digits = text.size();
    while (digits > 0 && isDigit(text[digits - 1]))
      --digits;
    if (digits == text.size())
      cursor.failAt(at, "a binding ends in its semantic's index");
    std::string_view semanticName = text.substr(0, digits);
    uint32_t index = 0;
    std::from_chars(text.data() + digits, text.data() + text.size(), index);
    const char *(*nameOf)(int32_t) = kind == BindingAttribute ? attributeSemanticName
                                     : kind == BindingVarying ? varyingSemanticName
                                                              : fragmentOutputSemanticName;
    // The number of semantics in each kind's name function; it bounds the loop, so it has to match
    // the function chosen above.
    int32_t count = kind == BindingAttribute ? 18 : kind == BindingVarying ? 12 : 3;
    int32_t semantic = -1;
    for (int32_t s = 0; s < count; ++s)
      if (semanticName == nameOf(s))
        semantic = s;
    if (semantic < 0)
      cursor.failAt(at, "unknown semantic '" + std::string(semanticName) + "' for this binding");
    if (kind == BindingAttribute)
      entry = AttributeBinding::create(list, semantic, int32_t(index), 0, SourceLocation{},
                                       interned, SourceLocation{});
    else if (kind == BindingVarying)
      entry = VaryingBinding::create(list, semantic, int32_t(index), 0, SourceLocation{}, lowprec,
                                     centroid, interned, SourceLocation{});
    else
      entry = FragmentOutputBinding::create(list, semantic, int32_t(index), 0, SourceLocation{},
                                            interned, SourceLocation{});
  }
  entry->setDead(dead);
}

void IrReader::readStorage() {
  // The buffer that following constants belong to. A sampler or temp line clears it, so the
  // constants of a buffer must come before either.
  ConstantBuffer *buffer = nullptr;
  // The constant or sampler that a following binding line applies to. Buffers and temps clear it,
  // so a stray binding is refused rather than attached to an earlier value.
  Value *bindable = nullptr;
  bool defaultSeen = false;
  // Module::create may already have made a buffer. It is either taken over by the text's "default"
  // line or erased at the end.
  ConstantBuffer *created = module_->constantBuffers().first();
  while (true) {
    // Running out of lines is an error here; the loop is left only at the '-' ruler.
    const TextLine &line = requireLine("the storage's closing ruler");
    if (isRuler(line.text, kRulerDash))
      break;
    Cursor cursor(line);
    cursor.skipBlanks();
    if (cursor.peek() == '\'') {
      if (!bindable)
        cursor.fail("a binding belongs to a constant or a sampler");
      readBinding(line, bindable, BindingTextureUnit);
      continue;
    }
    uint32_t id = readId(cursor);
    if (cursor.accept(" constant buffer: ")) {
      int32_t index = 0;
      if (cursor.accept("default"))
        index = BufferDefault;
      else if (cursor.accept("literal"))
        index = BufferLiteral;
      else
        index = int32_t(cursor.readUnsigned("a buffer index"));
      cursor.expectLineEnd();
      if (index == BufferDefault && !defaultSeen && created) {
        // The module made it; it keeps its place when it comes first.
        if (module_->constantBuffers().first() == created && created->members().empty() &&
            values_.empty()) {
          buffer = created;
        } else {
          cursor.fail("the default buffer must come first");
        }
        defaultSeen = true;
        if (auto fact = bufferFacts_.find(id); fact != bufferFacts_.end()) {
          // This buffer already exists, and only its strip and symbols flags are set here. A fact
          // that asks for another register class or for writing is therefore refused.
          if (fact->second.registerClass != 0 || fact->second.readwrite != 0)
            throw ReadFailure{factLineOf_[id], 1,
                              "the default buffer has register class 0 and is not writable"};
          buffer->setStrip(fact->second.strip);
          buffer->setSymbols(fact->second.symbols);
          bufferFacts_.erase(fact);
        }
      } else {
        buffer = createBuffer(id, index, cursor);
      }
      // Both ways of getting a buffer meet here, so the module's own buffer also takes the id from
      // the text.
      define(buffer, id, cursor);
      bindable = nullptr;
    } else if (cursor.accept(" const: ")) {
      if (!buffer)
        cursor.fail("a constant outside a constant buffer");
      // The fact is looked up by the id read at the start of the line and replaces the printed
      // type before the variable is created.
      const Type *type = factType(id, readPointerType(cursor, AddressSpaceConstant, "a constant"),
                                  AddressSpaceConstant);
      cursor.expect(" - ");
      std::string_view name = cursor.readQuoted();
      cursor.expectLineEnd();
      ConstantVariable *variable =
          ConstantVariable::create(buffer, type, internName(name), SourceLocation{});
      define(variable, id, cursor);
      bindable = variable;
    } else if (cursor.accept(" sampler: ")) {
      const Type *type = factType(id, readPointerType(cursor, AddressSpaceConstant, "a sampler"),
                                  AddressSpaceConstant);
      cursor.expect(" - ");
      std::string_view name = cursor.readQuoted();
      cursor.expectLineEnd();
      Sampler *sampler = Sampler::create(module_.get(), type, internName(name), SourceLocation{});
      define(sampler, id, cursor);
      bindable = sampler;
      buffer = nullptr;
    } else if (cursor.accept(" temp: ")) {
      const Type *type = factType(id, readPointerType(cursor, AddressSpaceLocal, "a temporary"),
                                  AddressSpaceLocal);
      cursor.expect(" - ");
      std::string_view name = cursor.readQuoted();
      cursor.expectLineEnd();
      Temp *temp = Temp::create(module_.get(), type, internName(name), SourceLocation{});
      define(temp, id, cursor);
      bindable = nullptr;
      buffer = nullptr;
    } else {
      cursor.fail("expected 'constant buffer:', 'const:', 'sampler:' or 'temp:'");
    }
  }
  // The text lists no default buffer, so the one the module made is removed; otherwise the result
  // would hold a buffer the text does not.
  if (!defaultSeen && created)
    module_->eraseConstantBuffer(created);
}

// --- functions -----------------------------------------------------------------

void IrReader::readFunctions() {
  std::vector<FunctionText> functions;
  FunctionText *function = nullptr;
  BlockText *block = nullptr;
  enum { Outside, Arguments, Body } where = Outside;
  bool ended = false;
  while (const TextLine *line = nextLine()) {
    if (isRuler(line->text, kRulerDash)) {
      ended = true;
      break;
    }
    Cursor cursor(*line);
    cursor.skipBlanks();
    if (cursor.accept("func:")) {
      functions.push_back({});
      // push_back can move the elements, so the pointer is taken anew for each function, and block
      // is cleared below so that it does not point into the previous one. The same holds for
      // blocks.
      function = &functions.back();
      function->line = *line;
      function->name = std::string(trimmed(cursor.rest()));
      if (function->name.empty())
        cursor.fail("a function without a name");
      where = Outside;
      block = nullptr;
      continue;
    }
    if (!function)
      cursor.fail("expected 'func:'");
    if (trimmed(line->text) == "arguments:") {
      where = Arguments;
      continue;
    }
    if (trimmed(line->text) == "body:") {
      where = Body;
      continue;
    }
    if (where == Arguments) {
      // "none" stands for an empty argument list and adds nothing.
      if (trimmed(line->text) == "none")
        continue;
      if (cursor.peek() == '\'') {
        if (function->arguments.empty())
          cursor.fail("a binding before any argument");
        function->bindingsOf.back().push_back(*line);
        continue;
      }
      function->arguments.push_back(*line);
      function->bindingsOf.emplace_back();
      continue;
    }
    if (where != Body)
      cursor.fail("expected 'arguments:' or 'body:'");
    if (cursor.accept("block:")) {
      function->blocks.push_back({});
      block = &function->blocks.back();
      block->line = *line;
      block->id = cursor.readUnsigned("a block id");
      std::string_view rest = cursor.rest();
      static const char *const kHints[] = {" unroll:always", " unroll:never", " unroll:default"};
      for (int32_t hint = 0; hint < 3; ++hint) {
        std::string_view suffix = kHints[hint];
        // The hint is cut off before the name is read, as it would otherwise become part of it: "
        // - loop unroll:never" leaves the name "loop" and hint 1.
        std::string_view body = rest;
        while (!body.empty() && isBlank(body.back()))
          body.remove_suffix(1);
        if (body.size() >= suffix.size() && body.substr(body.size() - suffix.size()) == suffix) {
          block->unrollHint = hint;
          rest = body.substr(0, body.size() - suffix.size());
        }
      }
      if (rest.substr(0, 3) == " - ") {
        block->hasName = true;
        block->name = std::string(trimmed(rest.substr(3)));
      } else if (!trimmed(rest).empty()) {
        cursor.fail("expected ' - ' and the block's name");
      }
      continue;
    }
    if (!block)
      cursor.fail("expected 'block:'");
    bool predecessors = cursor.accept("<--");
    if (predecessors || cursor.accept("-->")) {
      auto &list = predecessors ? block->predecessors : block->successors;
      if (!list.empty())
        cursor.fail(predecessors ? "the block's predecessors are listed twice"
                                 : "the block's successors are listed twice");
      cursor.skipBlanks();
      // A list may be empty, as in a bare "<--". From the second entry on, a comma must come
      // first.
      while (!cursor.atEnd()) {
        if (!list.empty()) {
          cursor.expect(",");
          cursor.skipBlanks();
        }
        // Copied before "block:" is consumed, so a later error about this edge points at the start
        // of its name.
        Cursor at = cursor;
        cursor.expect("block:");
        list.emplace_back(cursor.readUnsigned("a block id"), at);
        cursor.skipBlanks();
      }
      continue;
    }
    if (cursor.peek() != '%')
      cursor.fail("expected an instruction");
    block->instructions.push_back(*line);
  }
  if (!ended)
    failAtEnd("the text ends before the ruler after the functions");
  buildFunctions(functions);
}

void IrReader::buildFunctions(std::vector<FunctionText> &functions) {
  if (functions.empty())
    return;
  // The profile kind decides what bindings on arguments mean, as worked out below.
  bool vertex = settings_.profile->kind == ProfileVertex;
  // First pass: create each function with its arguments and blocks. Edges and instructions wait
  // until this has run for all functions, so that any call or block name can be looked up.
  for (FunctionText &text : functions) {
    Cursor at(text.line);
    if (functionsByName_.count(text.name))
      at.fail("function '" + text.name + "' is defined twice");
    if (text.blocks.size() < 2)
      at.fail("a function has at least its entry and exit blocks");
    // The overrides are moved into the function, so each one gets a clone or a fresh set of its
    // own.
    DiagnosticOverridesRef overrides = settings_.overrides
                                           ? cloneDiagnosticOverrides(settings_.overrides)
                                           : createDiagnosticOverrides();
    // The first function in the text becomes the entry function and the later ones called
    // functions, so their order carries meaning.
    FunctionKind kind = functionsByName_.empty() ? FunctionEntry : FunctionCalled;
    Function *function = Function::create(module_.get(), internName(text.name), kind,
                                          std::move(overrides), SourceLocation{});
    text.function = function;
    functionsByName_[text.name] = function;

    for (size_t i = 0; i < text.arguments.size(); ++i) {
      Cursor cursor(text.arguments[i]);
      cursor.skipBlanks();
      uint32_t id = readId(cursor);
      cursor.skipBlanks();
      uint32_t flags = 0;
      // "inout" must be tried before "in", which is a prefix of it.
      if (cursor.accept("inout"))
        flags = ArgumentIn | ArgumentOut;
      else if (cursor.accept("in"))
        flags = ArgumentIn;
      else if (cursor.accept("out"))
        flags = ArgumentOut;
      else
        cursor.fail("expected 'in', 'out' or 'inout'");
      cursor.skipBlanks();
      cursor.expect("arg: ");
      const Type *type = factType(id, readPointerType(cursor, AddressSpaceLocal, "an argument"),
                                  AddressSpaceLocal);
      cursor.expect(" - ");
      std::string_view name = cursor.readQuoted();
      cursor.expectLineEnd();
      if (function->hasThisArgument())
        cursor.fail("an argument after 'this'");
      Argument *argument =
          name == "this" && flags == (ArgumentIn | ArgumentOut) && i + 1 == text.arguments.size()
              ? Argument::createThis(function, type, SourceLocation{})
              : Argument::create(function, type, internName(name), flags, SourceLocation{});
      define(argument, id, cursor);
      // In a vertex profile, inputs bind to attributes and outputs to varyings; otherwise inputs
      // bind to varyings and outputs to fragment outputs. An inout argument has the input flag set
      // and so counts as an input.
      BindingKind kind = vertex ? (flags & ArgumentIn ? BindingAttribute : BindingVarying)
                                : (flags & ArgumentIn ? BindingVarying : BindingFragmentOutput);
      for (const TextLine &binding : text.bindingsOf[i])
        readBinding(binding, argument, kind);
    }

    // The function made its entry and exit blocks; the others go between.
    BasicBlock *entry = function->entryBlock();
    BasicBlock *exit = function->exitBlock();
    for (size_t i = 0; i < text.blocks.size(); ++i) {
      BlockText &block = text.blocks[i];
      Cursor cursor(block.line);
      const char *name = block.hasName ? internName(block.name) : nullptr;
      // The first block in the text takes the place of the function's own entry block and the last
      // that of its exit block. The minimum of two blocks checked above keeps these from being the
      // same one.
      if (i == 0) {
        block.block = entry;
        entry->setName(name);
      } else if (i + 1 == text.blocks.size()) {
        block.block = exit;
        exit->setName(name);
      } else {
        block.block = BasicBlock::create(function, name, SourceLocation{});
      }
      define(block.block, block.id, cursor);
      if (block.unrollHint >= 0)
        UnrollHintAnnotation::create(block.block)->setHint(UnrollHint(block.unrollHint));
    }
  }
  // Edges, as each block lists them: one side at a time, so that the text
  // says exactly what the blocks hold.
  for (FunctionText &text : functions)
    for (BlockText &block : text.blocks) {
      // The id map spans the whole module and holds more than blocks, so the value found must be a
      // block and must belong to this function.
      auto find = [&](uint32_t id, const Cursor &at) {
        auto it = values_.find(id);
        BasicBlock *found = it == values_.end() ? nullptr : dynCast<BasicBlock>(it->second.value);
        if (!found || found->parent() != text.function)
          at.fail("block:" + std::to_string(id) + " is not a block of this function");
        return found;
      };
      for (auto &[id, at] : block.predecessors)
        BlockEdgeEnds::addPredecessor(block.block, find(id, at));
      if (block.successors.size() > 2)
        block.successors[2].second.fail("a block has at most two successors");
      for (auto &[id, at] : block.successors)
        BlockEdgeEnds::addSuccessor(block.block, find(id, at));
    }
  // Since the two ends of an edge were added separately, nothing so far makes them agree. This
  // must hold before anything walks the graph.
  for (const FunctionText &text : functions)
    checkEdgeCounts(text);
  // Instructions come after the edges because a PHI is checked against its block's predecessor
  // count, and after all functions because a CALL looks up its callee.
  for (FunctionText &text : functions)
    for (BlockText &block : text.blocks)
      for (const TextLine &line : block.instructions)
        buildInstruction(line, block.block);
}

// Each edge is named as often by both of its blocks, as the blocks' edge
// lists are taken one side at a time: a name beyond what the other block
// says is refused where it stands.
void IrReader::checkEdgeCounts(const FunctionText &text) const {
  // Both maps use the key (from, to), so the two sides of one edge meet under the same key.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> successorNames, predecessorNames;
  for (const BlockText &block : text.blocks) {
    for (const auto &[id, at] : block.successors)
      ++successorNames[{block.id, id}];
    for (const auto &[id, at] : block.predecessors)
      ++predecessorNames[{id, block.id}];
  }
  auto refuse = [](const Cursor &at, uint32_t self, uint32_t other, uint32_t otherNames,
                   bool predecessor) {
    std::string here = "block:" + std::to_string(self);
    std::string there = "block:" + std::to_string(other);
    const char *side = predecessor ? "predecessor" : "successor";
    const char *otherSide = predecessor ? "successors" : "predecessors";
    if (otherNames == 0)
      at.fail(there + " does not name " + here + " among its " + otherSide);
    at.fail(here + " names " + there + " as a " + side + " more often than " + there +
            " names it among its " + otherSide + " (" + std::to_string(otherNames) + ")");
  };
  // Suppose block 3 lists successor 5 twice and block 5 lists predecessor 3 once. The predecessor
  // pass accepts it, as 1 is not above 2. In the successor pass the second mention brings named[5]
  // to 2, above 1, and is refused right there.
  for (const BlockText &block : text.blocks) {
    std::map<uint32_t, uint32_t> named;
    for (const auto &[id, at] : block.predecessors) {
      uint32_t otherNames = successorNames[{id, block.id}];
      if (++named[id] > otherNames)
        refuse(at, block.id, id, otherNames, true);
    }
  }
  for (const BlockText &block : text.blocks) {
    std::map<uint32_t, uint32_t> named;
    for (const auto &[id, at] : block.successors) {
      uint32_t otherNames = predecessorNames[{block.id, id}];
      if (++named[id] > otherNames)
        refuse(at, block.id, id, otherNames, false);
    }
  }
}

// The front end refuses recursion, and inlining a cycle of calls never
// ends: the first call, in text order, that closes a cycle is refused.
void IrReader::checkCallsAreNotRecursive() const {
  // Calls are grouped by the function that contains them: parent() of the call is its block, and
  // parent() of that is the function.
  std::map<const Function *, std::vector<const CallText *>> callsOf;
  for (const CallText &call : calls_)
    callsOf[call.call->parent()->parent()].push_back(&call);
  // OnPath marks functions whose calls are still being followed; meeting one again closes a cycle.
  // A Done function has been followed to its end, so reaching it by another route is no recursion
  // and needs no second visit.
  enum State { Unseen, OnPath, Done };
  std::map<const Function *, State> state;
  struct Frame {
    const Function *function;
    size_t next;
  };
  for (const Function *root : module_->functions()) {
    if (state[root] != Unseen)
      continue;
    // A depth-first walk with an explicit stack, so a long chain of calls does not use up the
    // native stack.
    std::vector<Frame> path{{root, 0}};
    state[root] = OnPath;
    while (!path.empty()) {
      Frame &top = path.back();
      const std::vector<const CallText *> &calls = callsOf[top.function];
      if (top.next == calls.size()) {
        state[top.function] = Done;
        path.pop_back();
        continue;
      }
      // next is advanced before the callee is pushed: push_back can move the frames, after which
      // top must not be used.
      const CallText *call = calls[top.next++];
      const Function *callee = call->call->getCalledFunction();
      if (state[callee] == Done)
        continue;
      if (state[callee] == OnPath) {
        // The path may begin with functions outside the cycle. If main calls f, f calls g and g
        // calls f, the path is main, f, g; output starts at f and reads 'f' -> 'g' -> 'f'.
        std::string cycle;
        bool inCycle = false;
        for (const Frame &frame : path) {
          inCycle = inCycle || frame.function == callee;
          if (inCycle)
            cycle += "'" + std::string(frame.function->name()) + "' -> ";
        }
        throw ReadFailure{call->line, call->column,
                          "a recursive call: " + cycle + "'" + callee->name() + "'"};
      }
      state[callee] = OnPath;
      path.push_back({callee, 0});
    }
  }
}

namespace {

// Returns -1 for an unknown mnemonic. The index in the table is the opcode's own value, so the
// caller casts it directly.
int32_t findOpcode(std::string_view mnemonic) {
  for (int32_t op = 0; op < OpcodeCount; ++op)
    if (mnemonic == kOpcodeTable[op].mnemonic)
      return op;
  return -1;
}

int32_t readCondition(Cursor &cursor) {
  std::string_view word = cursor.readWord();
  for (int32_t c = CondEq; c <= CondGe; ++c)
    if (word == conditionName(CompareCondition(c)))
      return c;
  cursor.fail("unknown condition '" + std::string(word) + "'");
}

} // namespace

// Reads "%id type 'name': MNEMONIC operands", with the name optional, and appends the instruction
// to the block. It is built with null operands or a bare operand count; the operand texts go to
// pending_ for resolveOperands. Lines must therefore be handed in in block order.
void IrReader::buildInstruction(const TextLine &line, BasicBlock *block) {
  Cursor cursor(line);
  cursor.skipBlanks();
  // Kept so that a duplicate id is reported at the id itself and not at the end of the line.
  Cursor start = cursor;
  uint32_t id = readId(cursor);
  cursor.expect(" ");
  size_t typeAt = cursor.position();
  const Type *type = factType(id, readType(cursor), AddressSpaceLocal);
  const char *name = nullptr;
  cursor.expect(" ");
  if (cursor.peek() == '\'') {
    name = internName(cursor.readQuoted());
    cursor.expect(":");
    cursor.expect(" ");
  }
  size_t mnemonicAt = cursor.position();
  IRBuilder builder = IRBuilder::atEnd(block);
  SourceLocation here{};
  std::vector<OperandText> operands;
  Instruction *instruction = nullptr;

  // Operands written the plain way: ", "-separated after one blank.
  auto readPlainOperands = [&]() {
    cursor.skipBlanks();
    if (cursor.atEnd() || cursor.peek() == ',')
      return;
    operands.push_back(readOperand(cursor));
    while (cursor.rest().substr(0, 2) == ", " && cursor.rest().substr(0, 5) != ", id:") {
      cursor.expect(", ");
      operands.push_back(readOperand(cursor));
    }
  };
  // Checks the number of operands against the opcode table. It runs before the builder call, so
  // the message can name the mnemonic and the permitted range.
  auto requireCount = [&](Opcode opcode) {
    const OpcodeInfo &info = kOpcodeTable[opcode];
    if (operands.size() < info.fewestOperands || operands.size() > info.mostOperands)
      cursor.failAt(mnemonicAt, std::string(info.mnemonic) + " takes " +
                                    std::to_string(info.fewestOperands) +
                                    (info.mostOperands == info.fewestOperands ? ""
                                     : info.mostOperands == kOperandsUnbounded
                                         ? " or more"
                                         : " to " + std::to_string(info.mostOperands)) +
                                    " operands, not " + std::to_string(operands.size()));
  };
  auto requireVectorType = [&]() {
    if (!type->isVector())
      cursor.failAt(typeAt, "the instruction's type must be a vector");
  };

  // A leading '_' marks an intrinsic of the target. It is stored by its index in the target's
  // list, and its operand count is whatever the text gives.
  if (cursor.peek() == '_') {
    cursor.expect("_");
    std::string_view opcodeName = cursor.readWord();
    const auto &intrinsics = module_->target()->intrinsics();
    uint32_t index = uint32_t(intrinsics.size());
    for (uint32_t i = 0; i < intrinsics.size(); ++i)
      if (opcodeName == intrinsics[i].opcodeName()) {
        index = i;
        break;
      }
    if (index == intrinsics.size())
      cursor.failAt(mnemonicAt, "unknown intrinsic '_" + std::string(opcodeName) + "'");
    readPlainOperands();
    instruction = builder.intrinsic(index, type, {}, here);
    instruction->setOperandCount(uint32_t(operands.size()));
  } else {
    size_t wordStart = cursor.position();
    // readWord would not do here, as it also takes '_' and would swallow the "_reinterp" suffix.
    // Capitals and digits end before '.', '_' and blanks alike.
    while (!cursor.atEnd() &&
           ((cursor.peek() >= 'A' && cursor.peek() <= 'Z') || isDigit(cursor.peek())))
      cursor.setPosition(cursor.position() + 1);
    std::string_view mnemonic = line.text.substr(wordStart, cursor.position() - wordStart);
    int32_t found = findOpcode(mnemonic);
    if (found < 0)
      cursor.failAt(mnemonicAt, "unknown opcode '" + std::string(mnemonic) + "'");
    Opcode opcode = Opcode(found);
    switch (opcodeClass(opcode)) {
    case ValueUnary:
      readPlainOperands();
      requireCount(opcode);
      requireVectorType();
      instruction = builder.unary(opcode, type, nullptr, here);
      break;
    case ValueBinary:
      readPlainOperands();
      requireCount(opcode);
      requireVectorType();
      instruction = builder.binary(opcode, type, nullptr, nullptr, here);
      break;
    case ValueInsertCoeff:
      readPlainOperands();
      requireCount(opcode);
      requireVectorType();
      instruction = builder.insertCoeff(type, nullptr, nullptr, nullptr, here);
      break;
    case ValueExtractCoeff:
      readPlainOperands();
      requireCount(opcode);
      requireVectorType();
      instruction = builder.extractCoeff(type, nullptr, nullptr, here);
      break;
    case ValueShuffle: {
      requireVectorType();
      uint32_t count = Type::asVector(type)->count();
      // One selection per component of the result: which operand, and which of its components.
      std::vector<ShuffleSelection> selections(count);
      std::vector<bool> chosen(count, false);
      cursor.skipBlanks();
      while (!cursor.restIsBlank()) {
        if (!operands.empty()) {
          cursor.expect(",");
          cursor.skipBlanks();
        }
        operands.push_back(readOperand(cursor));
        cursor.expect(".");
        // Each operand carries one letter or '-' per result component. For a result of 4,
        // "%5.xy--, %6.--zx" takes components 0 and 1 from x and y of operand 0, component 2 from
        // z and component 3 from x of operand 1.
        for (uint32_t j = 0; j < count; ++j) {
          char c = cursor.peek();
          // strchr also finds the terminating zero of its string, so the '\0' that peek gives at
          // the line's end must not reach it.
          const char *letter = c ? std::strchr("xyzw", c) : nullptr;
          if (c == '-') {
          } else if (letter) {
            if (chosen[j])
              cursor.fail("component " + std::to_string(j) + " is chosen twice");
            chosen[j] = true;
            selections[j] = {uint32_t(operands.size() - 1), uint32_t(letter - "xyzw")};
          } else {
            cursor.fail("expected one of 'xyzw-' per component of the result");
          }
          cursor.setPosition(cursor.position() + 1);
        }
      }
      requireCount(opcode);
      // Duplicates were refused while reading, so after this check each component has exactly one
      // source and no selection is left at its default.
      for (uint32_t j = 0; j < count; ++j)
        if (!chosen[j])
          cursor.failAt(mnemonicAt, "component " + std::to_string(j) + " is chosen by no operand");
      std::vector<Value *> empty(operands.size(), nullptr);
      ShuffleInstruction *shuffle = builder.shuffle(type, empty, here);
      for (uint32_t j = 0; j < count; ++j)
        shuffle->setSelection(j, selections[j]);
      instruction = shuffle;
      break;
    }
    case ValueCompare: {
      cursor.expect(".");
      CompareCondition condition = CompareCondition(readCondition(cursor));
      cursor.expect(" ");
      operands.push_back(readOperand(cursor));
      cursor.expect(", ");
      operands.push_back(readOperand(cursor));
      // The accepted forms end after the second operand or continue with OR or AND and a third,
      // which is read here but stays out of operands: the count check at the end compares only the
      // two compared values.
      bool isOr = cursor.accept(" OR ");
      bool combined = isOr || cursor.accept(" AND ");
      OperandText predicate;
      if (combined)
        predicate = readOperand(cursor);
      cursor.expectLineEnd();
      if (!type->isPred())
        cursor.failAt(typeAt, "a CMP has type pred");
      CompareInstruction *compare = builder.compare(condition, nullptr, nullptr, here);
      // The combined predicate is set once every value exists.
      if (combined)
        combined_.push_back({compare, isOr ? CombineOr : CombineAnd, predicate});
      instruction = compare;
      break;
    }
    case ValueConvert: {
      bool reinterpret = cursor.accept("_reinterp");
      cursor.expect(" ");
      operands.push_back(readOperand(cursor));
      cursor.expectLineEnd();
      if (type->isPointer())
        type = type->withAddressSpace(AddressSpaceWritable);
      else
        requireVectorType();
      instruction = reinterpret ? builder.reinterpret(type, nullptr, here)
                                : builder.convert(type, nullptr, here);
      break;
    }
    case ValueCondMove: {
      cursor.expect(".");
      CompareCondition condition = CompareCondition(readCondition(cursor));
      cursor.expect(" (");
      // Operands 0 and 1 stand in the parentheses after the condition and operands 2 and 3 follow
      // them; resolveOperands fills the slots in this order.
      operands.push_back(readOperand(cursor));
      cursor.expect(", ");
      operands.push_back(readOperand(cursor));
      cursor.expect(") ");
      operands.push_back(readOperand(cursor));
      cursor.expect(", ");
      operands.push_back(readOperand(cursor));
      cursor.expectLineEnd();
      requireVectorType();
      instruction = builder.condMove(type, condition, nullptr, nullptr, nullptr, nullptr, here);
      break;
    }
    case ValuePhi:
      readPlainOperands();
      // A PHI has one input per predecessor edge, so a predecessor listed twice needs two inputs.
      // The edges must already be in place for this count.
      if (operands.size() != block->predecessorCount())
        cursor.failAt(mnemonicAt, "the PHI has " + std::to_string(operands.size()) +
                                      " inputs for " + std::to_string(block->predecessorCount()) +
                                      " predecessors");
      instruction = builder.phi(type, {}, here);
      instruction->setOperandCount(uint32_t(operands.size()));
      break;
    case ValueCall: {
      cursor.expect(" ");
      size_t calleeAt = cursor.position();
      std::string callee(cursor.readQuoted());
      cursor.expect(",");
      readPlainOperands();
      // Every function of the text has been created by now, so a call may name one that is defined
      // further down.
      auto it = functionsByName_.find(callee);
      if (it == functionsByName_.end())
        cursor.failAt(calleeAt, "no function is named '" + callee + "'");
      CallInstruction *call = builder.call(it->second, {}, here);
      // The number of arguments is set from the text so that the slots exist when the operands are
      // resolved.
      call->setOperandCount(uint32_t(operands.size()));
      calls_.push_back({call, cursor.lineNumber(), uint32_t(calleeAt + 1)});
      instruction = call;
      break;
    }
    case ValueInsta:
      readPlainOperands();
      requireCount(opcode);
      if (!type->isPointer())
        cursor.failAt(typeAt, "an INSTA has a pointer type");
      instruction = builder.insta(type, here);
      break;
    case ValueInstrument: {
      readPlainOperands();
      requireCount(opcode);
      cursor.expect(", id:");
      uint32_t probe = cursor.readUnsigned("a probe id");
      cursor.expectLineEnd();
      // A probe with an operand records a value; one without is an entry probe.
      InstrumentKind kind = operands.empty() ? InstrumentEntry : InstrumentValue;
      instruction = builder.instrument(kind, probe, nullptr, here);
      break;
    }
    case ValueReturn:
    case ValueBranch:
    case ValueCondBranch:
    case ValueKill:
    case ValueCondKill:
      readPlainOperands();
      requireCount(opcode);
      if (opcode == OpRet && !operands.empty())
        cursor.failAt(mnemonicAt, "a RET carries no value");
      // A block ends in one terminator, so a second one is refused before the builder appends it.
      if (block->lastInstruction() && block->lastInstruction()->isTerminator())
        cursor.failAt(mnemonicAt, "a terminator after the block's terminator");
      cursor.expectLineEnd();
      if (opcode == OpRet)
        instruction = builder.ret(nullptr, here);
      else if (opcode == OpBr)
        instruction = builder.branch(here);
      else if (opcode == OpBrc)
        instruction = builder.condBranch(nullptr, here);
      else if (opcode == OpKill)
        instruction = builder.kill(here);
      else
        instruction = builder.condKill(nullptr, here);
      break;
    case ValueGetElemPtr:
      readPlainOperands();
      requireCount(opcode);
      if (!type->isPointer())
        cursor.failAt(typeAt, "a GETELEMPTR has a pointer type");
      // Operand 0 is the base and the rest are indices, so three operands mean two indices. The
      // subtraction needs at least one operand to have been read.
      instruction = builder.getElemPtr(type, nullptr, uint32_t(operands.size() - 1), here);
      // The result's space is still a guess at this point, as the base may not exist yet;
      // fixPointerSpaces goes through this list afterwards.
      addresses_.push_back(instruction);
      break;
    case ValueLoad:
      readPlainOperands();
      requireCount(opcode);
      if (!type->isVector() && !type->isSampler())
        cursor.failAt(typeAt, "an LD loads a vector or a sampler");
      instruction = builder.load(type, nullptr, here);
      break;
    case ValueStore:
      readPlainOperands();
      requireCount(opcode);
      instruction = builder.store(nullptr, nullptr, here);
      break;
    case ValueTextureLoad: {
      // The suffixes are accepted in this order only: ".pcf" before ".explicit".
      bool pcf = cursor.accept(".pcf");
      bool explicitType = cursor.accept(".explicit");
      readPlainOperands();
      requireCount(opcode);
      instruction = builder.textureLoad(opcode, type, pcf, explicitType, {}, here);
      break;
    }
    default:
      cursor.failAt(mnemonicAt, "this opcode is not read");
    }
  }
  if (!cursor.restIsBlank() && opcodeClass(instruction->opcode()) != ValueInstrument)
    cursor.fail("unexpected text after the operands");
  // resolveOperands writes one slot per operand text, so the instruction must have exactly that
  // many slots. This catches cases where the table allows a range but the builder made a fixed
  // number.
  if (instruction->operandCount() != operands.size())
    cursor.failAt(mnemonicAt, "the instruction needs " +
                                  std::to_string(instruction->operandCount()) + " operands, not " +
                                  std::to_string(operands.size()));
  instruction->setName(name);
  // Defined only after its own line has been read in full. An instruction that names itself still
  // works, since references are resolved later.
  define(instruction, id, start);
  pending_.push_back({instruction, std::move(operands)});
}

// An operand may name a value of the module or of the user's own function,
// or an argument of the entry function, which IR generation hands to the
// functions that read it until "finalize unparse" makes it a temporary.
Value *IrReader::resolve(const OperandText &operand, const Instruction *user) const {
  if (operand.kind == OperandText::Literal)
    return operand.constant;
  // An INVALID slot becomes null, so code that runs on the operands after resolving has to allow
  // for that.
  if (operand.kind == OperandText::Empty)
    return nullptr;
  auto fail = [&](const std::string &what) {
    throw ReadFailure{operand.line, operand.column, "%" + std::to_string(operand.id) + what};
  };
  auto it = values_.find(operand.id);
  if (it == values_.end())
    fail(" is not defined");
  Value *value = it->second.value;
  if (value->isBasicBlock() || value->isConstantBuffer())
    fail(" cannot be an operand");
  // Stays null for values that belong to the module and for the entry function's arguments, which
  // any function may use.
  const Function *home = nullptr;
  if (const Argument *argument = dynCast<Argument>(value))
    home = argument->parent() == module_->entryFunction() ? nullptr : argument->parent();
  else if (const Instruction *definition = dynCast<Instruction>(value))
    home = definition->parent()->parent();
  const Function *own = user->parent()->parent();
  if (home && home != own)
    fail(std::string(value->isArgument() ? " is an argument of" : " is defined in") +
         " function '" + home->name() + "', not " + (value->isArgument() ? "of" : "in") + " '" +
         own->name() + "'");
  return value;
}

void IrReader::resolveOperands() {
  for (PendingOperands &pending : pending_)
    for (uint32_t i = 0; i < pending.operands.size(); ++i)
      pending.instruction->setOperandValue(i, resolve(pending.operands[i], pending.instruction));
  for (CombinedPredicate &combined : combined_) {
    Value *predicate = resolve(combined.predicate, combined.compare);
    // An INVALID predicate resolves to null and is refused too, as there would be nothing to
    // combine with.
    if (!predicate || !predicate->type()->isPred())
      throw ReadFailure{combined.predicate.line, combined.predicate.column,
                        "a CMP combines its comparison with a pred"};
    combined.compare->setCombinedPredicate(predicate, combined.op);
  }
}

// A GETELEMPTR's result is in its base's address space, which the dump does
// not show; bases may come later in the text, so this runs to a fixed point.
// --- facts -------------------------------------------------------------------

// "; fact %ID buffer: register class N, readwrite N, strip B, symbols B" and
// "; fact %ID type: TYPE", the type with its member names.
void IrReader::readFacts() {
  for (const TextLine &line : factLines_) {
    Cursor cursor(line);
    cursor.skipBlanks();
    cursor.expect(kFactPrefix);
    uint32_t id = readId(cursor);
    // One fact per id, whichever its kind; writeModuleFacts keeps to that by giving buffers one
    // sort of fact and other values the other.
    if (factLineOf_.count(id))
      cursor.fail("a second fact about %" + std::to_string(id));
    factLineOf_[id] = line.number;
    if (cursor.accept(" type: ")) {
      // Stored in the local address space and without a check; factType compares it with the
      // printed type when the value itself is read.
      typeFacts_[id] = readType(cursor);
    } else if (cursor.accept(" buffer: ")) {
      auto flag = [&](const char *label) {
        cursor.expect(label);
        size_t at = cursor.position();
        uint32_t value = cursor.readUnsigned("a number");
        // The label starts with ", " and ends in a blank, so skipping two characters turns ",
        // strip " into "strip is 0 or 1".
        if (value > 1)
          cursor.failAt(at, std::string(label + 2) + "is 0 or 1");
        return value == 1;
      };
      BufferFact fact{};
      cursor.expect("register class ");
      fact.registerClass = int32_t(cursor.readUnsigned("a register class"));
      fact.readwrite = flag(", readwrite ") ? 1 : 0;
      fact.strip = flag(", strip ");
      fact.symbols = flag(", symbols ");
      bufferFacts_[id] = fact;
    } else {
      cursor.fail("expected 'type:' or 'buffer:'");
    }
    cursor.expectLineEnd();
  }
}

namespace irtext {

// Gives the type as the dump prints it. The length is passed explicitly, so the text does not
// depend on a terminator.
std::string plainTypeText(const Type *type) {
  StringOutputStream text;
  type->print(text);
  return std::string(text.text(), text.length());
}

} // namespace irtext

// The fact's type in place of the printed one, which must print alike.
const Type *IrReader::factType(uint32_t id, const Type *printed, AddressSpace space) {
  auto fact = typeFacts_.find(id);
  if (fact == typeFacts_.end())
    return printed;
  const Type *type = fact->second;
  // Removed from the map so that read() can find facts left over; the iterator is not used after
  // this.
  typeFacts_.erase(fact);
  if (plainTypeText(type) != plainTypeText(printed))
    throw ReadFailure{factLineOf_[id], 1,
                      "the fact gives %" + std::to_string(id) + " the type '" +
                          plainTypeText(type) + "', the dump '" + plainTypeText(printed) + "'"};
  return space == AddressSpaceLocal ? type : type->withAddressSpace(space);
}

ConstantBuffer *IrReader::createBuffer(uint32_t id, int32_t index, const Cursor &at) {
  // These defaults are the values for which writeModuleFacts writes no fact: class 0, not
  // writable, stripped, and symbols unless the buffer is the literal one. Change them in both
  // places together, or buffers will not survive a round trip.
  BufferFact flags{0, 0, true, index != BufferLiteral};
  if (auto fact = bufferFacts_.find(id); fact != bufferFacts_.end()) {
    flags = fact->second;
    bufferFacts_.erase(fact);
  }
  if (flags.registerClass > 2)
    at.fail("a buffer's register class is 0, 1 or 2");
  return ConstantBuffer::create(module_.get(), index, flags.registerClass, flags.readwrite,
                                flags.strip, flags.symbols);
}

// Copies the base's space to each GETELEMPTR until a pass changes nothing. If %9 is based on %12,
// which stands later, the first pass corrects %12, the second %9, and the third ends the loop. It
// must run after resolveOperands, since operand 0 is null before.
void IrReader::fixPointerSpaces() {
  for (bool changed = true; changed;) {
    changed = false;
    for (Instruction *address : addresses_) {
      const PointerType *base =
          Type::asPointer(address->operand(0) ? address->operand(0)->type() : nullptr);
      const PointerType *own = Type::asPointer(address->type());
      // Skips bases that are missing or not pointers, and results that already agree; the latter
      // is what lets the loop come to an end.
      if (!base || !own || base->addressSpace() == own->addressSpace())
        continue;
      address->setType(own->withAddressSpace(base->addressSpace()));
      changed = true;
    }
  }
}

ModuleRef IrReader::read() {
  // The header comes before the module is created, so a text for the wrong profile fails before
  // any IR exists.
  readHeader();
  module_ = Module::create(settings_.target, settings_.profile, settings_.languageMode,
                           settings_.sources);
  // Every value the reader or a pass makes from here on takes an id above
  // the text's.
  ValueIdContext *ids = ValueIdContext::current();
  // The counter is raised but not lowered. Without this a value made later could receive an id
  // that the text already uses.
  if (ids->counter_ <= maxId_)
    ids->counter_ = maxId_ + 1;
  // Must come before storage and functions, which look up facts while they create their values.
  readFacts();
  readStorage();
  readFunctions();
  if (const TextLine *extra = nextLine())
    Cursor(*extra).fail("unexpected text after the module");
  uint32_t unused = !bufferFacts_.empty() ? bufferFacts_.begin()->first
                    : !typeFacts_.empty() ? typeFacts_.begin()->first
                                          : 0;
  if (unused)
    throw ReadFailure{factLineOf_[unused], 1,
                      "the fact is about %" + std::to_string(unused) +
                          ", which is no constant buffer or typed value of the text"};
  // From here on the whole text has been read and every id is known. The pointer spaces need the
  // resolved operands, so this order matters.
  resolveOperands();
  checkCallsAreNotRecursive();
  fixPointerSpaces();
  // module_ is a member and would be copied without the move; the reader has no module afterwards
  // and cannot be used again.
  return std::move(module_);
}

ModuleRef readModuleText(std::string_view text, const IrReadSettings &settings,
                         IrReadError &error) {
  try {
    IrReader reader(text, settings);
    return reader.read();
  } catch (const ReadFailure &failure) {
    // Only ReadFailure is turned into an error record, and other exceptions pass through. On
    // failure the caller gets an empty reference; on success error is left untouched.
    error.line = failure.line;
    error.column = failure.column;
    error.message = failure.message;
    return ModuleRef();
  }
}

namespace irtext {

bool hasMemberNames(const Type *type) {
  // Looks through nested types, so a name deep inside a struct in an array also counts. Composites
  // other than structs are judged by their first element type.
  if (const StructType *record = Type::asStruct(type)) {
    for (uint32_t i = 0; i < record->elementCount(); ++i)
      if ((record->memberName(i) && *record->memberName(i)) ||
          hasMemberNames(record->elementType(i)))
        return true;
    return false;
  }
  if (const CompositeType *composite = Type::asComposite(type))
    return hasMemberNames(composite->elementType(0));
  return false;
}

// The type's text with its struct members' names, as the reader takes it.
void writeNamedType(std::string &out, const Type *type) {
  if (const PointerType *pointer = Type::asPointer(type)) {
    // The '*' comes first and the pointee's array lengths after it, which readType takes as a
    // pointer to an array.
    out += "*";
    writeNamedType(out, pointer->pointee());
  } else if (const ArrayType *array = Type::asArray(type)) {
    writeNamedType(out, array->elementType(0));
    out += "[" + std::to_string(array->elementCount()) + "]";
  } else if (const StructType *record = Type::asStruct(type)) {
    out += "struct {";
    for (uint32_t i = 0; i < record->elementCount(); ++i) {
      if (i)
        out += ", ";
      if (record->memberName(i) && *record->memberName(i))
        out += std::string(record->memberName(i)) + ": ";
      writeNamedType(out, record->elementType(i));
    }
    out += "}";
  } else {
    out += plainTypeText(type);
  }
}

void writeTypeFact(std::string &out, const Value *value) {
  // Writes nothing for values without a type or whose type has no member names, as the dump's own
  // text is enough to rebuild those.
  if (!value->type() || !hasMemberNames(value->type()))
    return;
  out += std::string(kFactPrefix) + "%" + std::to_string(value->id()) + " type: ";
  writeNamedType(out, value->type());
  out += "\n";
}

} // namespace irtext

// Visits buffers, samplers, temps, arguments and instructions, and writes a line only where the
// reader's defaults would lose something. The facts use the values' current ids, so they belong to
// a dump taken with the same ids.
std::string writeModuleFacts(const Module &module) {
  std::string out;
  for (const ConstantBuffer *buffer : module.constantBuffers()) {
    // The same default as in createBuffer: symbols are expected on buffers other than the literal
    // one.
    bool symbols = buffer->index() != BufferLiteral;
    if (buffer->registerClass() != 0 || buffer->readwrite() != 0 || !buffer->strip() ||
        buffer->symbols() != symbols)
      out += std::string(kFactPrefix) + "%" + std::to_string(buffer->id()) +
             " buffer: register class " + std::to_string(buffer->registerClass()) + ", readwrite " +
             (buffer->readwrite() ? "1" : "0") + ", strip " + (buffer->strip() ? "1" : "0") +
             ", symbols " + (buffer->symbols() ? "1" : "0") + "\n";
    for (const ConstantVariable *variable : buffer->members())
      writeTypeFact(out, variable);
  }
  for (const Sampler *sampler : module.samplers())
    writeTypeFact(out, sampler);
  for (const Temp *temp : module.temps())
    writeTypeFact(out, temp);
  for (const Function *function : module.functions()) {
    for (const Argument *argument : function->arguments())
      writeTypeFact(out, argument);
    for (const BasicBlock *block : function->blocks())
      for (const Instruction *instruction : block->instructions())
        writeTypeFact(out, instruction);
  }
  return out;
}

} // namespace shadelint
