#pragma once

#include "diagnostics/SourceLocation.h"
#include "preprocessor/Token.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace shadelint {

class Preprocessor;
class ReplayTokenSource;
struct IdentifierInfo;

// A fixed text's tokens as the preprocessor hands them out, prepared ahead of
// the run so that the text (the built-in library) is not lexed and expanded
// again every run. Locations stay relative to the text, to the lines the
// preprocessor wrote while reading it (pasted tokens) and to the expansion
// entries it made, so that replaying the image leaves the source manager, the
// line buffer, the name tables and the macros as reading the text leaves them.

// Where a prepared location lies: the place in the top two bits of `where`,
// an index below them.
enum ImagePlace : uint32_t {
  PlaceNowhere = 0,
  PlaceText = 1,      // `offset` bytes into the text
  PlaceLine = 2,      // `offset` bytes into written line `index`
  PlaceExpansion = 3, // entry `index` (from 1) of the text's, displacement `offset`
};

struct ImageLocation {
  uint32_t where = 0;
  int32_t offset = 0;

  static constexpr uint32_t kIndexMask = 0x3FFFFFFF;
  ImagePlace place() const { return static_cast<ImagePlace>(where >> 30); }
  uint32_t index() const { return where & kIndexMask; }
  friend bool operator==(const ImageLocation &, const ImageLocation &) = default;
};

// `name` is 0 for a token without one, else one more than its index in the
// image's names; a named token takes its record, kind and suffix from the
// run's tables.
struct ImageToken {
  ImageLocation location;
  uint16_t kind = 0;
  uint16_t length = 0;
  uint16_t name = 0;
  uint8_t flags = 0;
  uint8_t suffix = 0;
  friend bool operator==(const ImageToken &, const ImageToken &) = default;
};

struct ImageExpansion {
  ImageLocation spelling;
  ImageLocation use;
  int32_t useLength = 0;
  friend bool operator==(const ImageExpansion &, const ImageExpansion &) = default;
};

// A macro still defined at the end of the text. Its body tokens keep the
// kinds they were lexed with; parameters and body tokens are index ranges.
struct ImageMacro {
  ImageLocation definition;
  int32_t definitionLength = 0;
  uint16_t name = 0;
  uint8_t isFunctionLike = 0;
  uint8_t isVariadic = 0;
  uint8_t used = 0;
  uint32_t firstParameter = 0;
  uint32_t parameterCount = 0;
  uint32_t firstToken = 0;
  uint32_t tokenCount = 0;
  friend bool operator==(const ImageMacro &, const ImageMacro &) = default;
};

// A function body of the text, braces included, that a replay may hand out
// as its '{' alone: `firstByte` and `endByte` bound its packed tokens, the
// text offsets are the packing's running offset before and after it, and
// the names it is the first body to use (first use first, none after a '.')
// are `nameCount` numbers of the image's body names from `firstName`.
struct ImageBody {
  uint32_t firstToken = 0;
  uint32_t tokenCount = 0;
  uint32_t firstByte = 0;
  uint32_t endByte = 0;
  int32_t textOffsetBefore = 0;
  int32_t textOffsetAfter = 0;
  uint32_t firstName = 0;
  uint32_t nameCount = 0;
  friend bool operator==(const ImageBody &, const ImageBody &) = default;
};

// A top-level function definition of the text that a replay may hand out
// folded, so that a run parses it only once its name is looked up: its
// tokens from `firstToken` (packed from `firstByte`, after the running text
// offset `textOffsetBefore`) up to its body, body number `body`, which ends
// it. `name` is the name number of the function it defines.
struct ImageDeclaration {
  uint32_t firstToken = 0;
  uint32_t firstByte = 0;
  int32_t textOffsetBefore = 0;
  uint32_t body = 0;
  uint16_t name = 0;
  friend bool operator==(const ImageDeclaration &, const ImageDeclaration &) = default;
};

// An image as data: arrays that live as long as the program.
struct TokenImage {
  // The text it was prepared from, to tell a stale image.
  uint32_t textLength = 0;
  uint32_t textChecksum = 0;
  // Names in the order the text first looks them up, each NUL-terminated.
  const char *names = nullptr;
  uint32_t nameCount = 0;
  // The lines written while reading it, each ending in a line feed.
  const char *lines = nullptr;
  uint32_t lineCount = 0;
  const ImageExpansion *expansions = nullptr;
  uint32_t expansionCount = 0;
  // The tokens handed out, packed (see ImageTokenWriter).
  const uint8_t *tokens = nullptr;
  uint32_t tokenByteCount = 0;
  uint32_t tokenCount = 0;
  const ImageMacro *macros = nullptr;
  uint32_t macroCount = 0;
  const uint16_t *macroParameters = nullptr; // name numbers, as in ImageToken
  const ImageToken *macroTokens = nullptr;
  // Top-level function bodies in text order, and the names they use.
  const ImageBody *bodies = nullptr;
  uint32_t bodyCount = 0;
  const uint16_t *bodyNames = nullptr; // name numbers, as in ImageToken
  // Top-level function definitions in text order.
  const ImageDeclaration *declarations = nullptr;
  uint32_t declarationCount = 0;

  // Whether it was prepared from a text of this length and checksum.
  bool matches(size_t length, uint32_t checksum) const {
    return tokens && length == textLength && checksum == textChecksum;
  }
};

// FNV-1a: enough to tell an image left behind by an edit of its text.
// Constant-evaluated for a text built into the program.
constexpr uint32_t imageTextChecksum(const char *text, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
  return hash;
}

// The tokens handed out, packed to a few bytes each, since a run touches
// every one: a head byte (flags, place, whether a name or a kind follows),
// the name number or the kind, the length, then the location, a text offset
// as the difference from the last one. Numbers are unsigned LEB128, signed
// ones zigzagged first.
class ImageTokenWriter {
public:
  static constexpr uint8_t kFlagBits = 0x07;
  static constexpr uint8_t kPlaceShift = 3;
  static constexpr uint8_t kNamed = 0x20;

  explicit ImageTokenWriter(std::vector<uint8_t> &bytes) : bytes_(bytes) {}
  // A named token's kind and suffix are the ones its name lexes as.
  void write(const ImageToken &token);
  int32_t lastTextOffset() const { return lastTextOffset_; }

private:
  void writeNumber(uint32_t value);
  void writeSigned(int32_t value);

  std::vector<uint8_t> &bytes_;
  int32_t lastTextOffset_ = 0;
};

// An image being recorded, as owned arrays.
struct RecordedTokenImage {
  uint32_t textLength = 0;
  uint32_t textChecksum = 0;
  std::vector<std::string> names;
  std::vector<std::string> lines;
  std::vector<ImageExpansion> expansions;
  std::vector<uint8_t> tokens;
  uint32_t tokenCount = 0;
  std::vector<ImageMacro> macros;
  std::vector<uint16_t> macroParameters;
  std::vector<ImageToken> macroTokens;
  std::vector<ImageBody> bodies;
  std::vector<uint16_t> bodyNames;
  std::vector<ImageDeclaration> declarations;

  // Arrays of `view` point into this record, `nameText` and `lineText`.
  TokenImage view(std::string &nameText, std::string &lineText) const;
};

class ImageDecoder;

// A body a replay folded: the '{' it handed out in its place carries it (in
// `Token::data`), and the parser that keeps the body makes its tokens only
// when the body is checked.
class FoldedBody {
public:
  FoldedBody(const ImageDecoder &decoder, const ImageBody &record)
      : decoder_(&decoder), record_(&record) {}

  uint32_t tokenCount() const { return record_->tokenCount; }
  // Appends the body's tokens, braces included, as the replay would have
  // handed them out.
  void fill(ReplayTokenSource &tokens) const;
  // The names it uses as plain identifiers, first use first, none after a
  // '.', less those an earlier body of the text used.
  void appendNames(std::vector<const IdentifierInfo *> &names) const;

private:
  const ImageDecoder *decoder_;
  const ImageBody *record_;
};

// A whole top-level function definition a replay folded, which the parser
// holds back until its name is looked up.
class FoldedDeclaration {
public:
  FoldedDeclaration(const ImageDecoder &decoder, const ImageDeclaration &record,
                    const FoldedBody &body)
      : decoder_(&decoder), record_(&record), body_(&body) {}

  // The function it defines.
  const IdentifierInfo *name() const;
  // Its tokens, the body's included.
  uint32_t tokenCount() const;
  // Appends its tokens up to the body, then the body's '{' carrying the body,
  // as a replay that folds bodies hands them out.
  void fill(ReplayTokenSource &tokens) const;
  const FoldedBody &body() const { return *body_; }

private:
  const ImageDecoder *decoder_;
  const ImageDeclaration *record_;
  const FoldedBody *body_;
};

// Consecutive folded definitions, handed out as one ';' that carries them.
struct FoldedDeclarationRun {
  const FoldedDeclaration *first = nullptr;
  uint32_t count = 0;
  uint32_t tokenCount = 0;
};

// What a replay that folds bodies leaves behind for them; it must outlive
// every kept body. Filled when the replay reads its first token.
class FoldedBodies {
public:
  FoldedBodies();
  ~FoldedBodies();
  FoldedBodies(const FoldedBodies &) = delete;
  FoldedBodies &operator=(const FoldedBodies &) = delete;

  ImageDecoder &decoder() { return *decoder_; }
  std::vector<FoldedBody> &bodies() { return bodies_; }
  // Reserved before the first is added: tokens point into both.
  std::vector<FoldedDeclaration> &declarations() { return declarations_; }
  std::vector<FoldedDeclarationRun> &runs() { return runs_; }

private:
  std::unique_ptr<ImageDecoder> decoder_;
  std::vector<FoldedBody> bodies_;
  std::vector<FoldedDeclaration> declarations_;
  std::vector<FoldedDeclarationRun> runs_;
};

// The folded body a token stands for, or none.
inline const FoldedBody *foldedBodyOf(const Token &token) {
  return token.kind == TokenLBrace ? static_cast<const FoldedBody *>(token.data) : nullptr;
}

// The folded definitions a token stands for, or none.
inline const FoldedDeclarationRun *foldedDeclarationsOf(const Token &token) {
  return token.kind == TokenSemi ? static_cast<const FoldedDeclarationRun *>(token.data) : nullptr;
}

// Reads the text of `fileId`, the only input of a fresh preprocessor, to its
// end and records what it handed out. Returns false with `error` set when the
// text does something an image cannot replay (a message, a string literal, a
// conditional left open...).
bool recordTokenImage(Preprocessor &preprocessor, int32_t fileId, RecordedTokenImage &image,
                      std::string &error);

} // namespace shadelint
