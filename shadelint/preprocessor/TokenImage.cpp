/*
 * Records the tokens that preprocessing a text hands out as a packed image, and replays such an
 * image in place of the text. recordTokenImage preprocesses the text once, then rewrites locations
 * and names as numbers that hold in another run. enterTokenImage pushes a source that, at its
 * first read, enters the image's names, lines, expansions and macros through ImageDecoder and then
 * unpacks tokens in order. Text offsets are stored as differences, so unpacking can start only
 * where the offset before was saved. Given FoldedBodies, function bodies and whole definitions
 * come out as one token and are unpacked on request.
 */
#include "preprocessor/TokenImage.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/LineBuffer.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Lexer.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/ReplayTokenSource.h"
#include "support/FatalError.h"

#include <cstring>
#include <map>
#include <set>

namespace shadelint {

// The returned image owns nothing: it points into this record and into the two strings, so all
// three must stay alive and unchanged while it is used. Names {"a", "bc"} become "a\0bc\0" and
// lines end in '\n', which is how ImageDecoder::enter finds where one stops and the next starts.
TokenImage RecordedTokenImage::view(std::string &nameText, std::string &lineText) const {
  nameText.clear();
  for (const std::string &name : names)
    nameText.append(name).push_back('\0');
  lineText.clear();
  for (const std::string &line : lines)
    lineText.append(line).push_back('\n');
  TokenImage image;
  image.textLength = textLength;
  image.textChecksum = textChecksum;
  image.names = nameText.data();
  image.nameCount = static_cast<uint32_t>(names.size());
  image.lines = lineText.data();
  image.lineCount = static_cast<uint32_t>(lines.size());
  image.expansions = expansions.data();
  image.expansionCount = static_cast<uint32_t>(expansions.size());
  image.tokens = tokens.data();
  image.tokenByteCount = static_cast<uint32_t>(tokens.size());
  image.tokenCount = tokenCount;
  image.macros = macros.data();
  image.macroCount = static_cast<uint32_t>(macros.size());
  image.macroParameters = macroParameters.data();
  image.macroTokens = macroTokens.data();
  image.bodies = bodies.data();
  image.bodyCount = static_cast<uint32_t>(bodies.size());
  image.bodyNames = bodyNames.data();
  image.declarations = declarations.data();
  image.declarationCount = static_cast<uint32_t>(declarations.size());
  return image;
}

// Seven bits go into a byte, lowest first, and a set top bit says that more follow: 300 is written
// as 0xAC 0x02, and a value below 128 takes one byte.
void ImageTokenWriter::writeNumber(uint32_t value) {
  while (value >= 0x80) {
    bytes_.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<uint8_t>(value));
}

// The sign moves to the lowest bit so that small negative values stay short too: 0, -1, 1, -2
// become 0, 1, 2, 3.
void ImageTokenWriter::writeSigned(int32_t value) {
  writeNumber((static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
}

void ImageTokenWriter::write(const ImageToken &token) {
  ImagePlace place = token.location.place();
  // The head byte holds the flags, the place and whether the number after it is a name or a kind.
  // The decoder needs it first, since the place decides which fields follow the length.
  bytes_.push_back(static_cast<uint8_t>((token.flags & kFlagBits) | place << kPlaceShift |
                                        (token.name ? kNamed : 0)));
  // Name numbers count from 1, leaving 0 for "no name". A named token's kind is not written,
  // because the replaying run takes it from its own tables.
  writeNumber(token.name ? token.name : token.kind);
  writeNumber(token.length);
  switch (place) {
  case PlaceNowhere:
    break;
  case PlaceText:
    // Offset 40 after offset 36 is written as 4, a single byte. Tokens at other places leave
    // lastTextOffset_ alone, so the chain of differences runs from one text token to the next
    // across them.
    writeSigned(token.location.offset - lastTextOffset_);
    lastTextOffset_ = token.location.offset;
    break;
  case PlaceLine:
  case PlaceExpansion:
    writeNumber(token.location.index());
    writeSigned(token.location.offset);
    break;
  }
}

// ---- Replaying --------------------------------------------------------------

// A name's record, kind and suffix as the run's tables give them.
struct ImageName {
  void *data = nullptr;
  uint16_t kind = TokenIdentifier;
  uint8_t suffix = 0;
};

// Turns packed tokens back into the run's: its names, written lines and
// expansion entries, once they are entered.
class ImageDecoder {
public:
  // Binds the decoder to an image without reading it. The image is kept by pointer and is read
  // again whenever a folded body is filled, so it must live as long as the decoder is used. Names,
  // lines and expansions can be resolved only after enter().
  void reset(SourceManager &sourceManager, int32_t fileId, const TokenImage &image) {
    sourceManager_ = &sourceManager;
    fileId_ = fileId;
    image_ = &image;
  }

  SourceLocation resolve(ImageLocation location) const {
    switch (location.place()) {
    case PlaceNowhere:
      return SourceLocation{};
    case PlaceText:
      // The text fits one chunk, so its offsets need no carrying.
      return SourceLocation{fileId_, static_cast<uint32_t>(location.offset)};
    case PlaceLine:
      // The offset counts from the start of the written line, wherever this run's line buffer has
      // put that line.
      return lineStarts_.at(location.index()).offsetBy(location.offset);
    case PlaceExpansion:
      // Expansion numbers in an image count from 1: with firstExpansion_ 50, number 3 is this
      // run's entry 52.
      return makeExpansionLocation(firstExpansion_ + location.index() - 1, location.offset);
    }
    internalError(FatalInternal);
  }

  // Undoes writeNumber: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. `read` ends up just past the
  // number, and a missing last byte would not be noticed, so it must point at the start of a
  // number.
  static uint32_t readNumber(const uint8_t *&read) {
    uint32_t value = *read++;
    if (value < 0x80)
      return value;
    value &= 0x7F;
    for (unsigned shift = 7;; shift += 7) {
      uint8_t byte = *read++;
      value |= uint32_t(byte & 0x7F) << shift;
      if (byte < 0x80)
        return value;
    }
  }

  static int32_t readSigned(const uint8_t *&read) {
    uint32_t value = readNumber(read);
    // The lowest bit selects whether the other bits are inverted: 3 becomes 1 with all bits
    // flipped, which is -2.
    return static_cast<int32_t>((value >> 1) ^ (0u - (value & 1)));
  }

  // Reads the fields in the order ImageTokenWriter::write puts them, so the two must change
  // together. `read` and `lastTextOffset` carry the state from token to token. There is no end
  // check here: callers stop by token count.
  void decode(const uint8_t *&read, int32_t &lastTextOffset, Token &token) const {
    uint8_t head = *read++;
    uint32_t number = readNumber(read);
    uint32_t length = readNumber(read);
    auto place = static_cast<ImagePlace>(head >> ImageTokenWriter::kPlaceShift & 3);
    SourceLocation location;
    switch (place) {
    case PlaceNowhere:
      break;
    case PlaceText:
      // The text fits one chunk, so its offsets need no carrying.
      lastTextOffset += readSigned(read);
      location = SourceLocation{fileId_, static_cast<uint32_t>(lastTextOffset)};
      break;
    case PlaceLine: {
      uint32_t index = readNumber(read);
      location = lineStarts_[index].offsetBy(readSigned(read));
      break;
    }
    case PlaceExpansion: {
      // The index is read in a statement of its own because C++ does not fix the order in which
      // arguments are evaluated, and the offset has to be read second.
      uint32_t index = readNumber(read);
      location = makeExpansionLocation(firstExpansion_ + index - 1, readSigned(read));
      break;
    }
    }
    token.location = location;
    token.length = length;
    token.flags = head & ImageTokenWriter::kFlagBits;
    if (head & ImageTokenWriter::kNamed) {
      // Record, kind and suffix come from this run's lookup of the name, not from the run that
      // recorded it.
      const ImageName &name = names_[number - 1];
      token.data = name.data;
      token.kind = name.kind;
      token.suffix = name.suffix;
    } else {
      token.data = nullptr;
      token.kind = static_cast<uint16_t>(number);
      token.suffix = 0;
    }
  }

  // Body tokens of a macro keep the kind they were lexed with.
  Token makeToken(const ImageToken &stored) const {
    Token token(stored.kind, resolve(stored.location), stored.length);
    token.flags = stored.flags;
    token.suffix = stored.suffix;
    if (stored.name != 0) {
      const ImageName &name = names_[stored.name - 1u];
      // Only the record is taken from the name table. The kind and suffix stored with the token
      // stay, unlike in decode().
      token.data = name.data;
    }
    return token;
  }

  // Leaves the tables, the line buffer and the source manager as reading the
  // text would, in the order it would. False when a name the text hands out
  // is a macro or an extension here, which a folded body would not expand or
  // report.
  bool enter(Preprocessor &preprocessor) {
    // The order of the steps matters: expansion entries may point into written lines, and macros
    // use names, lines and expansions. Names are looked up in the order in which the text first
    // asked for them.
    IdentifierTables &tables = preprocessor.identifierTables();
    bool plainNames = true;
    names_.resize(image_->nameCount);
    const char *name = image_->names;
    for (ImageName &entry : names_) {
      size_t length = std::strlen(name);
      Token token(TokenIdentifier, SourceLocation{}, static_cast<uint32_t>(length));
      Lexer::lookupIdentifier(tables, token, name);
      entry.data = token.data;
      entry.kind = token.identifier()->kind;
      entry.suffix = token.suffix;
      if (token.identifier()->hasMacro || token.identifier()->isExtension)
        plainNames = false;
      name += length + 1;
    }

    lineStarts_.reserve(image_->lineCount);
    const char *line = image_->lines;
    for (uint32_t i = 0; i < image_->lineCount; ++i) {
      const char *end = std::strchr(line, '\n');
      SourceLocation location;
      const char *copy = nullptr;
      // The length leaves out the '\n'. Only the returned location is kept, as the base from which
      // places on this line are counted.
      preprocessor.lineBuffer().appendLine(line, static_cast<size_t>(end - line), location, copy);
      lineStarts_.push_back(location);
      line = end + 1;
    }

    // Taken before the first entry is appended, since resolve() already adds it to expansion
    // numbers while the entries are being made.
    firstExpansion_ = sourceManager_->expansionCount();
    for (uint32_t i = 0; i < image_->expansionCount; ++i) {
      const ImageExpansion &entry = image_->expansions[i];
      uint32_t index = sourceManager_->appendExpansionEntry(
          resolve(entry.spelling), SourceRange{resolve(entry.use), entry.useLength});
      // Image numbers turn into run indices by plain addition, so the appended entries must follow
      // one another without a gap.
      if (index != firstExpansion_ + i)
        internalError(FatalInternal);
    }

    for (uint32_t i = 0; i < image_->macroCount; ++i)
      enterMacro(preprocessor, image_->macros[i]);
    return plainNames;
  }

  const TokenImage &image() const { return *image_; }
  int32_t fileId() const { return fileId_; }
  const ImageName &name(uint32_t number) const { return names_[number - 1u]; }

private:
  // Parameters and body tokens are slices of two arrays shared by all the image's macros, each
  // given by a first index and a count. The macro is built completely before the name's record is
  // pointed at it.
  void enterMacro(Preprocessor &preprocessor, const ImageMacro &stored) {
    std::vector<IdentifierInfo *> parameters;
    for (uint32_t i = 0; i < stored.parameterCount; ++i)
      parameters.push_back(static_cast<IdentifierInfo *>(
          names_[image_->macroParameters[stored.firstParameter + i] - 1u].data));
    std::vector<Token> body;
    body.reserve(stored.tokenCount);
    for (uint32_t i = 0; i < stored.tokenCount; ++i)
      body.push_back(makeToken(image_->macroTokens[stored.firstToken + i]));
    MacroInfo *macro = createMacroInfo(
        preprocessor.arena(), SourceRange{resolve(stored.definition), stored.definitionLength},
        stored.parameterCount, parameters.data(), stored.tokenCount, body.data());
    macro->isFunctionLike = stored.isFunctionLike;
    macro->isVariadic = stored.isVariadic;
    macro->used = stored.used;
    auto *info = static_cast<IdentifierInfo *>(names_[stored.name - 1u].data);
    info->setHasMacro(false);
    info->setHasMacro(true);
    info->setMacro(macro);
  }

  SourceManager *sourceManager_ = nullptr;
  int32_t fileId_ = 0;
  const TokenImage *image_ = nullptr;
  uint32_t firstExpansion_ = 0;
  std::vector<ImageName> names_;
  std::vector<SourceLocation> lineStarts_;
};

FoldedBodies::FoldedBodies() : decoder_(std::make_unique<ImageDecoder>()) {}
FoldedBodies::~FoldedBodies() = default;

// Unpacks the body from its '{' to its closing '}'. It starts from the text offset saved before
// the '{', because the first stored difference counts from there. The state is local, so a body
// can be filled more than once.
void FoldedBody::fill(ReplayTokenSource &tokens) const {
  const uint8_t *read = decoder_->image().tokens + record_->firstByte;
  int32_t lastTextOffset = record_->textOffsetBefore;
  for (uint32_t i = 0; i < record_->tokenCount; ++i) {
    Token token;
    decoder_->decode(read, lastTextOffset, token);
    tokens.append(token);
  }
  tokens.shrinkToFit();
}

// Names that this run's tables class as keywords or type names are left out. The list is not the
// body's full set of names: recording skips names after a '.' and those already listed for an
// earlier body.
void FoldedBody::appendNames(std::vector<const IdentifierInfo *> &names) const {
  const uint16_t *numbers = decoder_->image().bodyNames + record_->firstName;
  for (uint32_t i = 0; i < record_->nameCount; ++i) {
    const ImageName &name = decoder_->name(numbers[i]);
    if (name.kind == TokenIdentifier)
      names.push_back(static_cast<const IdentifierInfo *>(name.data));
  }
}

const IdentifierInfo *FoldedDeclaration::name() const {
  return static_cast<const IdentifierInfo *>(decoder_->name(record_->name).data);
}

// Counts from the first token of the signature through the body's '}': a definition starting at
// token 100, with a 20-token body starting at token 108, has 108 + 20 - 100 = 28.
uint32_t FoldedDeclaration::tokenCount() const {
  const ImageBody &body = decoder_->image().bodies[record_->body];
  return body.firstToken + body.tokenCount - record_->firstToken;
}

// Unpacks the signature and ends with the body's '{', which carries the FoldedBody in its data.
// The rest of the body stays packed until that FoldedBody is filled, so the body has to outlive
// the appended tokens.
void FoldedDeclaration::fill(ReplayTokenSource &tokens) const {
  const ImageBody &body = decoder_->image().bodies[record_->body];
  const uint8_t *read = decoder_->image().tokens + record_->firstByte;
  int32_t lastTextOffset = record_->textOffsetBefore;
  // The body's '{' is decoded with the rest: it follows the signature.
  for (uint32_t i = record_->firstToken; i <= body.firstToken; ++i) {
    Token token;
    decoder_->decode(read, lastTextOffset, token);
    if (i == body.firstToken) {
      if (token.kind != TokenLBrace)
        internalError(FatalInternal);
      token.data = const_cast<FoldedBody *>(body_);
    }
    tokens.append(token);
  }
}

namespace {

// Replays one image with a lookahead of one token. While hasCurrent_ is set, current_ is decoded
// but not yet handed out, and read_ and lastTextOffset_ already lie past it. peek() decodes into
// current_; lex() takes it from there, or decodes straight into the caller's token.
class TokenImageSource : public TokenSource {
public:
  TokenImageSource(Preprocessor &preprocessor, int32_t fileId, const TokenImage &image,
                   FoldedBodies *folded)
      : TokenSource(&preprocessor.engine(), &preprocessor.identifierTables()),
        preprocessor_(preprocessor), sourceManager_(preprocessor.sourceManager()), fileId_(fileId),
        image_(image), folded_(folded) {
    // Folded bodies are unpacked on request, possibly after this source is gone, so their decoder
    // belongs to FoldedBodies. Without folding nothing needs it later and the source owns one.
    if (!folded_) {
      ownDecoder_ = std::make_unique<ImageDecoder>();
      decoder_ = ownDecoder_.get();
    } else {
      decoder_ = &folded_->decoder();
    }
    decoder_->reset(sourceManager_, fileId, image);
  }

  void lex(Token &token) override {
    if (hasCurrent_) {
      token = current_;
      hasCurrent_ = false;
      ++position_;
      return;
    }
    // The usual case: with no lookahead pending, the token is decoded in place and not copied
    // through current_.
    if (entered_ && position_ < image_.tokenCount) {
      decode(token);
      ++position_;
      return;
    }
    // Reached by the first read, where peek() enters the image, and at the end. There hasCurrent_
    // stays false and position_ stands still, so further calls keep giving end of file.
    peek(token);
    if (hasCurrent_) {
      hasCurrent_ = false;
      ++position_;
    }
  }

  void peek(Token &token) override {
    // The tables are changed when the first token is asked for and not when the source is made.
    if (!entered_)
      enter();
    if (!hasCurrent_ && position_ < image_.tokenCount) {
      decode(current_);
      hasCurrent_ = true;
    }
    if (hasCurrent_)
      token = current_;
    else
      token = Token(TokenEndOfFile, sourceManager_.makeLocation(fileId_, image_.textLength), 0);
  }

private:
  // A folded body's '{' stands for the body, a ';' for a run of folded
  // definitions: the replay goes on after them.
  void decode(Token &token) {
    // A definition begins before its body, so its fold is met first and moves nextBody_ past the
    // body. The second test is left with bodies whose definition was not folded.
    if (nextDeclaration_ < declarationFoldCount_ &&
        image_.declarations[nextDeclaration_].firstToken == position_) {
      foldDeclarations(token);
      return;
    }
    if (nextBody_ < foldCount_ && image_.bodies[nextBody_].firstToken == position_) {
      const ImageBody &body = image_.bodies[nextBody_];
      decoder_->decode(read_, lastTextOffset_, token);
      // A body has at least its two braces. A different token here would mean that read_ and
      // position_ no longer agree.
      if (token.kind != TokenLBrace || body.tokenCount < 2)
        internalError(FatalInternal);
      token.data = &folded_->bodies()[nextBody_];
      read_ = image_.tokens + body.endByte;
      // The skipped tokens' differences were not added up, so the offset is set to what it would
      // be after the '}'. Otherwise later text locations would be off by the length of the body.
      lastTextOffset_ = body.textOffsetAfter;
      // Stops on the body's last token because lex() adds the final step: a 6-token body at 10
      // leaves position_ at 15, and the next token is 16.
      position_ += body.tokenCount - 1;
      ++nextBody_;
      return;
    }
    decoder_->decode(read_, lastTextOffset_, token);
  }

  // Replaces a run of definitions that follow one another directly by a single ';' whose data is
  // the run. Two definitions covering tokens 0 to 19 and 20 to 49 give count 2, tokenCount 50 and
  // position_ 49, which lex() then moves to 50.
  void foldDeclarations(Token &token) {
    // Decoded for its location, length and flags: the ';' made from it below stands where the
    // first definition starts.
    decoder_->decode(read_, lastTextOffset_, token);
    FoldedDeclarationRun &run = folded_->runs().emplace_back();
    run.first = &folded_->declarations()[nextDeclaration_];
    uint32_t end = position_;
    while (nextDeclaration_ < declarationFoldCount_ &&
           image_.declarations[nextDeclaration_].firstToken == end) {
      const ImageDeclaration &declaration = image_.declarations[nextDeclaration_];
      const ImageBody &body = image_.bodies[declaration.body];
      // The declaration's body must still lie ahead; one already passed would move the replay
      // backwards.
      if (declaration.body < nextBody_)
        internalError(FatalInternal);
      end = body.firstToken + body.tokenCount;
      read_ = image_.tokens + body.endByte;
      lastTextOffset_ = body.textOffsetAfter;
      // The body goes with its definition, so decode() must not wait for its '{', which is no
      // longer handed out by itself.
      nextBody_ = declaration.body + 1;
      ++nextDeclaration_;
      ++run.count;
    }
    run.tokenCount = end - position_;
    position_ = end - 1;
    token.kind = TokenSemi;
    token.data = &run;
    token.suffix = 0;
  }

  void enter() {
    entered_ = true;
    read_ = image_.tokens;
    // When a name is a macro or an extension in this run, both fold counts stay 0 and the tokens
    // are handed out one at a time, even if folding was asked for.
    bool plainNames = decoder_->enter(preprocessor_);
    // A body is folded only where handing out its tokens one by one would
    // change nothing on their way to the parser.
    if (folded_ && plainNames) {
      foldCount_ = image_.bodyCount;
      // Tokens and declarations keep the addresses of these elements, so room is made for all of
      // them before the first is added.
      folded_->bodies().reserve(foldCount_);
      for (uint32_t i = 0; i < foldCount_; ++i)
        folded_->bodies().emplace_back(*decoder_, image_.bodies[i]);
      declarationFoldCount_ = image_.declarationCount;
      folded_->declarations().reserve(declarationFoldCount_);
      // Runs are added during the replay while earlier tokens already point at theirs. A run takes
      // at least one declaration, so this room is enough and none of them moves.
      folded_->runs().reserve(declarationFoldCount_);
      for (uint32_t i = 0; i < declarationFoldCount_; ++i) {
        const ImageDeclaration &declaration = image_.declarations[i];
        // A declaration refers to its body by index, and the FoldedBody it names was created just
        // above.
        if (declaration.body >= foldCount_)
          internalError(FatalInternal);
        folded_->declarations().emplace_back(*decoder_, declaration,
                                             folded_->bodies()[declaration.body]);
      }
    }
  }

  Preprocessor &preprocessor_;
  SourceManager &sourceManager_;
  int32_t fileId_;
  const TokenImage &image_;
  FoldedBodies *folded_;
  std::unique_ptr<ImageDecoder> ownDecoder_;
  ImageDecoder *decoder_ = nullptr;
  bool entered_ = false;
  bool hasCurrent_ = false;
  // Index of the next token to hand out. After a fold it is the fold's last token until lex()
  // steps past it.
  uint32_t position_ = 0;
  const uint8_t *read_ = nullptr;
  // Offset of the last token decoded from the text, to which the next stored difference is added.
  int32_t lastTextOffset_ = 0;
  Token current_;
  uint32_t nextBody_ = 0;
  uint32_t foldCount_ = 0;
  uint32_t nextDeclaration_ = 0;
  uint32_t declarationFoldCount_ = 0;
};

} // namespace

// The image is kept by reference, as is `folded` when given, so both must outlive the pushed
// source. The registered buffer must have the recorded length, since text offsets and the
// end-of-file location are applied to it. Below kChunkSize, each offset fits under the one file
// id.
void Preprocessor::enterTokenImage(int32_t fileId, const TokenImage &image, FoldedBodies *folded) {
  const SourceBuffer *buffer = sourceManager_->bufferOf(fileId);
  if (!buffer || size_t(buffer->end - buffer->begin) != image.textLength ||
      image.textLength >= kChunkSize)
    internalError(FatalInternal);
  pushInput(InputEntry::forMacroExpansion(
      std::make_unique<TokenImageSource>(*this, fileId, image, folded)));
}

// ---- Recording ----------------------------------------------------------------

namespace {

// Turns the run's locations into the image's.
class ImageRecorder {
public:
  ImageRecorder(const SourceManager &sourceManager, int32_t fileId, uint32_t firstExpansion,
                RecordedTokenImage &image, std::string &error)
      : sourceManager_(sourceManager), fileId_(fileId), firstExpansion_(firstExpansion),
        image_(image), error_(error) {}

  // Every buffer registered after the text is one the line buffer wrote.
  bool collectLines() {
    for (FileEntryCursor cursor = sourceManager_.fileEntries(); !cursor.atEnd(); cursor.advance()) {
      const FileEntry &entry = *cursor;
      // Ids up to the text's own belong to buffers that were there before it, or to the text
      // itself.
      if (entry.firstChunkId <= fileId_)
        continue;
      // An image has no form for renumbered lines, so a text that causes them is refused.
      if (entry.isAlias || !entry.holder)
        return fail("the text renumbers its lines");
      const SourceBuffer &buffer = *entry.holder->buffer;
      std::vector<std::pair<uint32_t, uint32_t>> &starts = lineStarts_[entry.firstChunkId];
      // The scan goes front to back, so the starts are in ascending order, which convert() relies
      // on. Line numbers run on across buffers, as the lines are appended one after another in a
      // replay.
      for (const char *line = buffer.begin; line < buffer.end && *line;) {
        const char *end = static_cast<const char *>(std::memchr(line, '\n', buffer.end - line));
        if (!end)
          return fail("a written line has no end");
        starts.emplace_back(static_cast<uint32_t>(line - buffer.begin),
                            static_cast<uint32_t>(image_.lines.size()));
        image_.lines.emplace_back(line, end);
        line = end + 1;
      }
    }
    return true;
  }

  // An invalid location is valid input and becomes PlaceNowhere. False means that the location has
  // no counterpart in a replay, and the reason is left in the error text.
  bool convert(SourceLocation location, ImageLocation &out) {
    out = ImageLocation{};
    if (!location.isValid())
      return true;
    if (location.isMacro()) {
      uint32_t index = location.expansionIndex();
      if (index < firstExpansion_)
        return fail("a token comes from an expansion made before the text");
      // The place takes the top two bits and the index the rest. The first expansion made by the
      // text gets number 1, which resolve() undoes.
      out.where = uint32_t(PlaceExpansion) << 30 | (index - firstExpansion_ + 1);
      out.offset = location.displacement();
      return true;
    }
    if (location.id == fileId_) {
      out.where = uint32_t(PlaceText) << 30;
      out.offset = static_cast<int32_t>(location.offset);
      return true;
    }
    auto found = lineStarts_.find(location.id);
    if (found == lineStarts_.end() || found->second.empty())
      return fail("a location lies outside the text and its written lines");
    const auto &starts = found->second;
    size_t i = starts.size();
    // Finds the last line that starts at or before the offset: with starts 0, 6 and 15, offset 9
    // belongs to the line at 6 with displacement 3.
    while (i > 0 && starts[i - 1].first > location.offset)
      --i;
    if (i == 0)
      return fail("a location lies before the first written line");
    out.where = uint32_t(PlaceLine) << 30 | starts[i - 1].second;
    out.offset = static_cast<int32_t>(location.offset - starts[i - 1].first);
    return true;
  }

  // `checkKind` asks for proof that a name looked up afresh gives the token as it was handed out.
  // Tokens of the output need this, because decode() trusts the lookup. Macro bodies store their
  // own kind and suffix and are converted without it.
  bool convertToken(const Token &token, ImageToken &out, IdentifierTables &tables, bool checkKind) {
    if (!convert(token.location, out.location))
      return false;
    if (token.length > 0xFFFF)
      return fail("a token is too long");
    out.kind = token.kind;
    out.length = static_cast<uint16_t>(token.length);
    out.flags = token.flags;
    out.suffix = token.suffix;
    out.name = 0;
    if (!token.data)
      return true;
    // Literal text hangs on a pointer into this run, for which the image has no field.
    if (!token.hasIdentifier())
      return fail("a token carries literal text");
    std::vector<char> storage(token.length + 1);
    const char *spelling = nullptr;
    uint32_t length = token.getSpelling(storage.data(), spelling, sourceManager_);
    std::string text(spelling, length);
    auto found = nameIndex_.find(text);
    if (found == nameIndex_.end())
      return fail("a name was never looked up: " + text);
    // setNames stops at 0xFFFF names, so the highest index, 65534, still fits in 16 bits after the
    // 1 is added.
    out.name = static_cast<uint16_t>(found->second + 1);
    if (checkKind) {
      // Repeats the lookup that ImageDecoder::enter will make, so a difference is found while
      // recording and not in a replay.
      Token fresh(TokenIdentifier, SourceLocation{}, length);
      Lexer::lookupIdentifier(tables, fresh, text.c_str());
      fresh.kind = fresh.identifier()->kind;
      if (fresh.data != token.data || fresh.kind != token.kind || fresh.suffix != token.suffix)
        return fail("a name does not lex as it was handed out: " + text + " (kind " +
                    std::to_string(token.kind) + ", lexed " + std::to_string(fresh.kind) +
                    "; suffix " + std::to_string(token.suffix) + ", lexed " +
                    std::to_string(fresh.suffix) + ")");
    }
    return true;
  }

  // Numbers the names by their first appearance in the log and skips repeats, which gives a replay
  // the same order of first lookups.
  bool setNames(const std::vector<std::string> &log) {
    for (const std::string &name : log) {
      if (nameIndex_.count(name))
        continue;
      if (image_.names.size() >= 0xFFFF)
        return fail("too many names");
      nameIndex_[name] = static_cast<uint32_t>(image_.names.size());
      image_.names.push_back(name);
    }
    return true;
  }

  // Gives the number as stored, counted from 1, or 0 for a name that was not looked up.
  uint16_t nameNumber(const IdentifierInfo &info) {
    auto found = nameIndex_.find(std::string(info.name(), info.nameLength()));
    return found == nameIndex_.end() ? 0 : static_cast<uint16_t>(found->second + 1);
  }

  bool fail(const std::string &message) {
    // The first reason is kept. Returning false lets callers hand the result straight on.
    if (error_.empty())
      error_ = message;
    return false;
  }

private:
  const SourceManager &sourceManager_;
  int32_t fileId_;
  uint32_t firstExpansion_;
  RecordedTokenImage &image_;
  std::string &error_;
  // Per written buffer: {offset, line index} of each line.
  std::map<int32_t, std::vector<std::pair<uint32_t, uint32_t>>> lineStarts_;
  std::map<std::string, uint32_t> nameIndex_;
};

} // namespace

// Preprocesses the text for real, so this preprocessor's tables, lines and expansions change as
// with normal reading. It must have no other input open. On false, `error` says why and the image
// may be partly filled, so it must not be used.
bool recordTokenImage(Preprocessor &preprocessor, int32_t fileId, RecordedTokenImage &image,
                      std::string &error) {
  image = RecordedTokenImage{};
  error.clear();
  SourceManager &sourceManager = preprocessor.sourceManager();
  IdentifierTables &tables = preprocessor.identifierTables();
  const SourceBuffer *buffer = sourceManager.bufferOf(fileId);
  if (!buffer || preprocessor.inputDepth() != 0)
    internalError(FatalInternal);
  image.textLength = static_cast<uint32_t>(buffer->end - buffer->begin);
  image.textChecksum = imageTextChecksum(buffer->begin, image.textLength);

  // Macros known before the text are not part of what it defines; the last loop uses this set to
  // leave them out.
  std::set<const IdentifierInfo *> macrosBefore;
  for (NameEntry *entry : tables.main)
    if (identifierOfEntry(entry)->hasMacro)
      macrosBefore.insert(identifierOfEntry(entry));

  uint32_t firstExpansion = sourceManager.expansionCount();
  // A replay has no way to repeat a message, so a text that causes one is refused.
  uint64_t requestsBefore = preprocessor.engine().requestCount();
  std::vector<std::string> log;
  // Tokens are collected first and packed afterwards, because converting them needs the complete
  // list of names, written lines and expansions.
  std::vector<Token> tokens;
  {
    LookupLogScope logging(tables, log);
    preprocessor.enterSourceFile(fileId, false);
    for (;;) {
      Token token;
      preprocessor.lex(token);
      if (token.kind == TokenEndOfFile)
        break;
      tokens.push_back(token);
    }
  }

  ImageRecorder recorder(sourceManager, fileId, firstExpansion, image, error);
  if (preprocessor.engine().requestCount() != requestsBefore)
    return recorder.fail("reading the text reported a message");
  // Fills the maps that convert() and convertToken() search, so it has to come before the first
  // conversion.
  if (!recorder.setNames(log) || !recorder.collectLines())
    return false;
  // Stored in index order, so position i in the image is expansion number i + 1.
  for (uint32_t index = firstExpansion; index < sourceManager.expansionCount(); ++index) {
    const ExpansionEntry &entry = sourceManager.expansionEntry(index);
    ImageExpansion stored;
    if (!recorder.convert(entry.spelling, stored.spelling) ||
        !recorder.convert(entry.use.start, stored.use))
      return false;
    stored.useLength = entry.use.length;
    image.expansions.push_back(stored);
  }
  // The writer appends to image.tokens, so before a write its size is the byte at which the next
  // token will start.
  ImageTokenWriter writer(image.tokens);
  // A '{' after a ')' outside all braces opens a function body.
  uint32_t depth = 0;
  bool inBody = false;
  ImageBody body;
  // A name is listed for the first body that uses it only: what a check
  // does with it (make the built-ins it names) it does the first time.
  std::set<uint16_t> bodyNames;
  unsigned previousKind = TokenUnknown;
  uint16_t previousName = 0;
  // A top-level construct is a definition to fold when it is a function's
  // name, a parenthesized list and its body: no ';', '=' or other braces.
  bool atStart = true;
  bool foldable = false;
  bool sawParenthesis = false;
  ImageDeclaration declaration;
  for (const Token &token : tokens) {
    if (token.kind == TokenHash && token.hasFlag(StartOfLine))
      return recorder.fail("a '#' starts a line of the output");
    // The flag is read after the whole text is done, so a name handed out before its own #define
    // is refused as well as a function-like macro's name with no '(' after it.
    if (token.hasIdentifier() && token.identifier()->hasMacro)
      return recorder.fail("a macro name is handed out unexpanded");
    ImageToken stored;
    if (!recorder.convertToken(token, stored, tables, true))
      return false;
    if (depth == 0 && !inBody) {
      if (atStart) {
        atStart = false;
        foldable = true;
        sawParenthesis = false;
        declaration = ImageDeclaration{};
        // Taken before the token is written: index, byte and text offset together describe the
        // state from which a replay can start decoding at this very token.
        declaration.firstToken = image.tokenCount;
        declaration.firstByte = static_cast<uint32_t>(image.tokens.size());
        declaration.textOffsetBefore = writer.lastTextOffset();
      }
      if (token.kind == TokenLParen && !sawParenthesis) {
        sawParenthesis = true;
        // The first '(' decides the name. When something other than a plain identifier stands
        // before it, the name is 0 and the construct is not folded.
        declaration.name = previousKind == TokenIdentifier ? previousName : 0;
      }
      // The ')' must come directly before the '{'. In "float4 f() : SV_Target {" the brace follows
      // another token, so neither the definition nor its body is folded.
      bool opensBody = token.kind == TokenLBrace && previousKind == TokenRParen;
      if (token.kind == TokenSemi || token.kind == TokenEqual ||
          (token.kind == TokenLBrace && !opensBody))
        foldable = false;
      if (opensBody && foldable && declaration.name != 0) {
        // The index this body will have: it is added when its '}' is reached, and no other body
        // can be added in between.
        declaration.body = static_cast<uint32_t>(image.bodies.size());
        image.declarations.push_back(declaration);
      }
    }
    if (token.kind == TokenLBrace && depth == 0 && previousKind == TokenRParen) {
      inBody = true;
      body = ImageBody{};
      body.firstToken = image.tokenCount;
      body.firstByte = static_cast<uint32_t>(image.tokens.size());
      body.textOffsetBefore = writer.lastTextOffset();
      body.firstName = static_cast<uint32_t>(image.bodyNames.size());
    }
    if (token.kind == TokenLBrace)
      ++depth;
    else if (token.kind == TokenRBrace && depth > 0)
      --depth;
    // A name after a '.' is a member and is not listed. insert() tells whether the name is new
    // among the bodies so far.
    if (inBody && stored.name != 0 && previousKind != TokenPeriod &&
        bodyNames.insert(stored.name).second)
      image.bodyNames.push_back(stored.name);
    writer.write(stored);
    ++image.tokenCount;
    // The body's '{' has already raised depth to 1, so depth 0 inside a body means that its
    // closing '}' has just been written. The end values are taken after that write and let a
    // replay go on behind the body.
    if (inBody && depth == 0) {
      inBody = false;
      body.tokenCount = image.tokenCount - body.firstToken;
      body.endByte = static_cast<uint32_t>(image.tokens.size());
      body.textOffsetAfter = writer.lastTextOffset();
      body.nameCount = static_cast<uint32_t>(image.bodyNames.size()) - body.firstName;
      image.bodies.push_back(body);
      atStart = true;
    } else if (depth == 0 && (token.kind == TokenSemi || token.kind == TokenRBrace)) {
      // In "struct S { ... };" the '}' already ends the construct. The ';' then counts as a
      // construct of its own, which is not foldable and ends at once.
      atStart = true;
    }
    previousKind = token.kind;
    previousName = stored.name;
  }
  if (inBody)
    return recorder.fail("a function body does not close");

  // Stores the macros that are defined at the end of the text and were not before it. One that the
  // text defines and then undefines does not appear.
  for (NameEntry *entry : tables.main) {
    const IdentifierInfo &info = *identifierOfEntry(entry);
    if (!info.hasMacro || macrosBefore.count(&info))
      continue;
    const MacroInfo &macro = *info.macro;
    ImageMacro stored;
    stored.name = recorder.nameNumber(info);
    // Names are stored by number, so a macro whose name is not in the list could not be entered
    // again.
    if (stored.name == 0)
      return recorder.fail("a macro's name was never looked up");
    if (!recorder.convert(macro.definition.start, stored.definition))
      return false;
    stored.definitionLength = macro.definition.length;
    stored.isFunctionLike = macro.isFunctionLike;
    stored.isVariadic = macro.isVariadic;
    stored.used = macro.used;
    // Parameters of all macros share one array. If earlier macros stored 3 numbers, a macro with 2
    // parameters gets firstParameter 3 and uses entries 3 and 4.
    stored.firstParameter = static_cast<uint32_t>(image.macroParameters.size());
    stored.parameterCount = macro.parameterCount;
    for (uint32_t i = 0; i < macro.parameterCount; ++i) {
      uint16_t number = recorder.nameNumber(*macro.parameters[i]);
      if (number == 0)
        return recorder.fail("a macro parameter was never looked up");
      image.macroParameters.push_back(number);
    }
    stored.firstToken = static_cast<uint32_t>(image.macroTokens.size());
    stored.tokenCount = macro.tokenCount;
    for (uint32_t i = 0; i < macro.tokenCount; ++i) {
      ImageToken body;
      // No lookup check here: a body token keeps the kind it was lexed with, which may differ from
      // what its name's record says, and makeToken() restores that stored kind.
      if (!recorder.convertToken(macro.tokens[i], body, tables, false))
        return false;
      image.macroTokens.push_back(body);
    }
    image.macros.push_back(stored);
  }
  return true;
}

} // namespace shadelint
