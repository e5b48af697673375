// The Graphviz statements of matrix values and nodes. Nothing in the
// pipeline calls them; they are there to look at a graph while debugging.
#include "ir/Value.h"
#include "passes/PassFault.h"
#include "passes/matrix/MatrixNode.h"
#include "passes/matrix/MatrixValue.h"
#include "support/FatalError.h"
#include "support/StringOutputStream.h"

namespace shadelint {
namespace {

// Both styles end in an open label attribute, so the quoted label has to be the next thing written
// after openDotStatement.
constexpr const char kDotValueStyle[] = "style=\"filled\" fillcolor = \"#C5C9FF\" label = ";
constexpr const char kDotNodeStyle[] = "style=\"filled\" fillcolor = \"#E5E9FF\" label = ";

// The stream keeps its number base between writes, so the base is set here rather than assumed.
void writeDotDecimal(OutputStream &stream, uint32_t number) {
  OutputStream::apply(stream, useDecimal);
  stream.writeUnsigned(number);
}

// Goes back to decimal so that numbers written directly afterwards do not come out in hex.
void writeDotHex(OutputStream &stream, uint32_t number) {
  OutputStream::apply(stream, useHex);
  stream.writeUnsigned(number);
  OutputStream::apply(stream, useDecimal);
}

// Names the graph node after the identity in decimal, as writeDotEdge does; DOT treats the quoted
// and the bare name as one. Values and nodes share the prefix, so a value and a node must not have
// the same identity.
void openDotStatement(OutputStream &stream, uint32_t identity, const char *style) {
  stream.writeString("\"node_");
  writeDotDecimal(stream, identity);
  stream.writeString("\" [ ");
  stream.writeString(style);
}

void closeDotStatement(OutputStream &stream) { stream.writeString("shape = \"Mrecord\" ];\n"); }

// `port` is the operand slot of an edge into a Transpose or Multiply.
void writeDotEdge(OutputStream &stream, uint32_t from, uint32_t to, int32_t port = -1) {
  // From 4 to 7 with port 1 this gives node_4 -> node_7:arg1, where arg1 is a field that the
  // target's label declares; the default of -1 leaves the port off.
  stream.writeString("node_");
  writeDotDecimal(stream, from);
  stream.writeString(" -> node_");
  writeDotDecimal(stream, to);
  if (port >= 0) {
    stream.writeString(":arg");
    writeDotDecimal(stream, uint32_t(port));
  }
  stream.putChar('\n');
}

// A component's printed text made safe inside a record label.
void writeDotComponent(OutputStream &stream, const Value *component) {
  StringOutputStream printed;
  requireNonNull(component)->print(printed, 0, false);
  const char *text = printed.text();
  for (size_t i = 0; i < printed.length(); ++i) {
    char c = text[i];
    switch (c) {
    case '\t':
      stream.writeString("    ");
      break;
    case '\n':
      stream.writeString("\\n");
      break;
    // A backslash in the text is dropped, so those in the output are the ones added here.
    case '\\':
      break;
    // These characters delimit fields, ports and the label itself: {a|b} is written as \{a\|b\}
    // and shows as plain text.
    case '{':
    case '}':
    case '<':
    case '>':
    case '|':
    case '"':
      stream.putChar('\\');
      stream.putChar(c);
      break;
    default:
      stream.putChar(c);
    }
  }
}

// The statements of an operation's operands not yet written, each followed
// by its edge into this node's port.
void writeDotOperands(OutputStream &stream, const MatrixNode &node, MatrixVisitedSet &visited) {
  for (uint32_t i = 0; i < node.operandCount(); ++i) {
    const MatrixNode &operand = *requireNonNull(node.operand(i));
    // An operand enters visited at the end of its own writeDot. One shared by two users is
    // therefore described once but still gets an edge to each, and the recursion relies on the
    // graph having no cycles.
    if (!visited.count(operand.identity()))
      operand.writeDot(stream, visited);
    writeDotEdge(stream, operand.identity(), node.identity(), int32_t(i));
  }
}

} // namespace

void MatrixValue::writeDot(OutputStream &stream) const {
  openDotStatement(stream, identity_, kDotValueStyle);
  stream.writeString("\"{Matrix Value");
  if (isConstant())
    stream.writeString(" (constant)");
  for (const Value *component : components_) {
    // The \l ends the previous line left-aligned and the bar opens a new field, so each component
    // has its own row.
    stream.writeString("\\l|");
    writeDotComponent(stream, component);
  }
  stream.writeString("}\" ");
  closeDotStatement(stream);
}

void MatrixLoadNode::writeDot(OutputStream &stream, MatrixVisitedSet &visited) const {
  openDotStatement(stream, identity(), kDotNodeStyle);
  stream.writeString("\"{Load 0x");
  writeDotHex(stream, identity());
  stream.writeString("|");
  writeDotDecimal(stream, value()->size());
  stream.writeString(" x ");
  writeDotDecimal(stream, width());
  stream.writeString(" }\"");
  closeDotStatement(stream);
  value()->writeDot(stream);
  writeDotEdge(stream, value()->identity(), identity());
  visited.insert(identity());
}

void MatrixStoreNode::writeDot(OutputStream &stream, MatrixVisitedSet &visited) const {
  // Fetched first, so that a store without an operand faults before anything is written.
  const MatrixNode &stored = requireOperand(0);
  openDotStatement(stream, identity(), kDotNodeStyle);
  stream.writeString("\"{<arg0>Width: ");
  writeDotDecimal(stream, slotWidth(0));
  stream.writeString("| Store 0x");
  writeDotHex(stream, identity());
  stream.writeString("}\" ");
  closeDotStatement(stream);
  value()->writeDot(stream);
  if (!visited.count(stored.identity()))
    stored.writeDot(stream, visited);
  // Edges follow the data: from the operand to the store, and from the store to the value it
  // fills.
  writeDotEdge(stream, identity(), value()->identity());
  writeDotEdge(stream, stored.identity(), identity());
  visited.insert(identity());
}

void MatrixTransposeNode::writeDot(OutputStream &stream, MatrixVisitedSet &visited) const {
  if (variant() != 0)
    passFault("a transpose node of a variant other than 0");
  openDotStatement(stream, identity(), kDotNodeStyle);
  // The inner braces turn the layout direction, which sets the operand field apart from the
  // stacked operation and result fields.
  stream.writeString("\"{{<arg0>Width: ");
  writeDotDecimal(stream, slotWidth(0));
  stream.writeString("}|Transpose 0x");
  writeDotHex(stream, identity());
  stream.writeString("|Result width: ");
  writeDotDecimal(stream, width());
  stream.writeString("}\" ");
  closeDotStatement(stream);
  writeDotOperands(stream, *this, visited);
  visited.insert(identity());
}

void MatrixMultiplyNode::writeDot(OutputStream &stream, MatrixVisitedSet &visited) const {
  if (variant() != 0)
    passFault("a multiply node of a variant other than 0");
  openDotStatement(stream, identity(), kDotNodeStyle);
  // One port per operand keeps left and right apart, which matters because a matrix product
  // depends on their order.
  stream.writeString("\"{{<arg0> Width: ");
  writeDotDecimal(stream, slotWidth(0));
  stream.writeString("|<arg1> Width: ");
  writeDotDecimal(stream, slotWidth(1));
  stream.writeString("}|Multiply 0x");
  writeDotHex(stream, identity());
  stream.writeString("| Result width: ");
  writeDotDecimal(stream, width());
  stream.writeString("}\" ");
  closeDotStatement(stream);
  writeDotOperands(stream, *this, visited);
  visited.insert(identity());
}

} // namespace shadelint
