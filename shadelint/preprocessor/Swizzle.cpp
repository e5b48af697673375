/*
 * Turns a member name into the component indices it selects on a scalar, vector or matrix. The
 * constructor picks the parser: a leading '_' means a matrix swizzle, other names are read as
 * vector components. Both parsers append to `components` from left to right and stop at the first
 * problem, which they report at its place inside the name before setting `invalid`. Components
 * read before the problem stay in place, so `invalid` has to be tested before `count` is used.
 */
#include "preprocessor/Swizzle.h"

#include "diagnostics/FrontEndMessages.h"
#include "preprocessor/LiteralParser.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

int vectorComponent(char c) {
  switch (c) {
  case 'x':
  case 'r':
    return 0;
  case 'y':
  case 'g':
    return 1;
  case 'z':
  case 'b':
    return 2;
  case 'w':
  case 'a':
    return 3;
  default:
    return -1;
  }
}

uint32_t offsetIn(const char *base, const char *p) { return static_cast<uint32_t>(p - base); }

} // namespace

Swizzle::Swizzle(const char *name, const char *end, unsigned objectKinds, SourceLocation location,
                 DiagnosticEngine &engine, unsigned rowsOrCount, unsigned columns)
    : name_(name), end_(end), scalar_((objectKinds & SwizzleOnScalar) != 0), location_(location),
      engine_(engine) {
  // The NUL at `end` is what bounds the matrix parser: it tests characters without comparing
  // against end_, and the NUL fails each of those tests before a read can go further.
  if (!name || end < name || *end != '\0')
    internalError(FatalInternal);
  if (name < end && *name == '_') {
    if (objectKinds & SwizzleOnMatrix) {
      parseMatrixSwizzle(rowsOrCount, columns);
      return;
    }
    reportAt(name, end, msg::fe::UnexpectedMatrixSwizzlePrefix).addString(name);
    invalid = true;
    return;
  }
  if (objectKinds & (SwizzleOnScalar | SwizzleOnVector)) {
    parseVectorSwizzle(rowsOrCount);
    return;
  }
  reportAt(name, end, msg::fe::ExpectedMatrixSwizzlePrefix).addString(name);
  invalid = true;
}

MessageBuilder Swizzle::reportAt(const char *from, const char *to, MessageId id) {
  // A check that fails on the terminating NUL asks for one character past it, so the range is cut
  // back to the name.
  if (to > end_)
    to = end_;
  return reportInToken(engine_, location_, offsetIn(name_, from), offsetIn(name_, to), id);
}

void Swizzle::fail(const char *from, const char *to, MessageId id) {
  reportAt(from, to, id).addString(name_);
  invalid = true;
}

void Swizzle::parseVectorSwizzle(unsigned componentCount) {
  for (const char *p = name_; p < end_; ++p) {
    if (count == 4) {
      fail(name_, end_, msg::fe::SwizzleTooManyCoefficients);
      return;
    }
    int component = vectorComponent(*p);
    if (component < 0) {
      reportAt(p, p + 1, msg::fe::InvalidSwizzleComponent).addChar(*p);
      invalid = true;
      return;
    }
    // Tested before the range check, so 'y' on a scalar gets the scalar message and not the vector
    // one.
    if (scalar_ && component != 0) {
      reportAt(p, p + 1, msg::fe::InvalidScalarCoefficient).addChar(*p);
      invalid = true;
      return;
    }
    if (static_cast<unsigned>(component) >= componentCount) {
      reportAt(p, p + 1, msg::fe::InvalidVectorCoefficient)
          .addChar(*p)
          .addInt(static_cast<int32_t>(componentCount));
      invalid = true;
      return;
    }
    components[count++] = static_cast<uint8_t>(component);
  }
}

void Swizzle::parseMatrixSwizzle(unsigned rows, unsigned columns) {
  if (rows < 1 || rows > 4 || columns < 1 || columns > 4)
    internalError(FatalInternal);
  // The second character settles the style for the whole name: "_m00_11" fails at the '1' after
  // the second '_', where an 'm' is wanted.
  bool zeroBased = end_ - name_ >= 2 && name_[1] == 'm';
  oneBased = !zeroBased;
  char lowest = zeroBased ? '0' : '1';
  MessageId mismatch = zeroBased ? msg::fe::BadCgStyleMatrixSwizzle : msg::fe::BadMatrixSwizzle;

  // Each check names what it wanted and shows what stood there (nothing at
  // the end of the name).
  auto expect = [&](const char *p, bool ok, const char *wanted) {
    if (ok)
      return true;
    char found[2] = {*p, '\0'};
    reportAt(p, p + 1, mismatch).addString(wanted).addString(found).addString(name_);
    invalid = true;
    return false;
  };
  // Digits up to 9 pass here, so "_15" on a 4x4 matrix is reported as an element out of range and
  // not as a missing digit.
  auto isDigit = [&](char c) { return c >= lowest && c <= '9'; };

  const char *p = name_;
  while (p < end_) {
    if (count == 4) {
      fail(name_, end_, msg::fe::SwizzleTooManyCoefficients);
      return;
    }
    if (!expect(p, *p == '_', "_"))
      return;
    ++p;
    if (zeroBased) {
      if (!expect(p, *p == 'm', "m"))
        return;
      ++p;
    }
    const char *rowDigit = p;
    if (!expect(p, isDigit(*p), "digit"))
      return;
    ++p;
    if (!expect(p, isDigit(*p), "digit"))
      return;
    ++p;
    unsigned row = static_cast<unsigned>(rowDigit[0] - lowest);
    unsigned column = static_cast<unsigned>(rowDigit[1] - lowest);
    if (row >= rows || column >= columns) {
      reportAt(rowDigit, rowDigit + 2, msg::fe::MatrixElementOutOfRange)
          .addChar(rowDigit[0])
          .addChar(rowDigit[1]);
      invalid = true;
      return;
    }
    // With 3 rows and 4 columns, "_m12" and "_23" both give row 1, column 2, stored as 1 * 4 + 2 =
    // 6.
    components[count++] = static_cast<uint8_t>(row * columns + column);
  }
}

} // namespace shadelint
