#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/Token.h"
#include "preprocessor/TokenSource.h"
#include "support/CharBuffer.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace shadelint {

class LanguageMode;
class PragmaSettingsSink;
class ReplayTokenSource;

enum PragmaKind : uint32_t {
  PragmaRegisterBuffer = 0,
  PragmaMemoryBuffer = 1,
  PragmaReadWriteBuffer = 2,
  PragmaStripBuffer = 3,
  PragmaWarning = 4,
  PragmaLoop = 5,
  PragmaBranch = 6,
  PragmaArgument = 7,
  PragmaDiag = 8,
  PragmaPackMatrix = 9,
  PragmaPositionInvariant = 10,
  PragmaDisableFeature = 11,
  PragmaDisableBufferSymbols = 12,
  PragmaEnableBufferSymbols = 13,
  PragmaNone = 14,
};

const char *pragmaKeyword(uint32_t kind); // internal error 1 above 13
// The keyword an identifier names, whatever its case; PragmaNone otherwise.
PragmaKind pragmaKindOf(const Token &token);

struct BufferPragma {
  uint32_t registerMode = 0; // 1 register_buffer, 2 memory_buffer
  uint32_t readWrite = 0;    // 2 readwrite_buffer
  uint32_t strip = 0;        // 1 strip_buffer
  uint32_t symbols = 0;      // 1 enable, 2 disable
};

struct DisabledFeature {
  std::string id;
  std::string version;
  SourceLocation idLocation;
  SourceLocation versionLocation;
};

// The token source the parser reads: it takes the #pragma lines out of the
// preprocessor's stream and runs each a set number of tokens later, in step
// with the parser, and keeps what they set.
class PragmaState final : public TokenSource {
public:
  PragmaState(Preprocessor &source, PragmaSettingsSink &settings, DiagnosticEngine &diagnostics,
              const LanguageMode &languageMode);
  // Runs the lines still queued first.
  ~PragmaState() override;

  // Inline, with the preprocessor's own reading: most tokens start no
  // #pragma line, and no line waits to run.
  void lex(Token &token) override {
    if (current_)
      internalError(FatalInternal);
    source_.lex(token);
    if ((token.kind != TokenHash || !token.hasFlag(StartOfLine)) && pending_.empty())
      return;
    takePragmaLines(token);
  }
  void peek(Token &token) override;
  // The delay, in tokens, with which lines run.
  void setOption(int value) override { delay_ = value; }
  // Runs the lines still queued, so that a pragma near the end of the file
  // still takes effect before what it set is read back.
  void runPendingLines();

  // Seeded from the command line, read back after parsing.
  uint32_t optimizationLevel = 3;
  uint8_t fastMath = 1;
  uint8_t fastPrecision = 1;
  uint8_t fastInt = 1;
  uint8_t positionInvariant = 0;

  const std::set<std::string> &positionInvariantNames() const { return positionInvariantNames_; }
  const std::map<int32_t, BufferPragma> &bufferPragmas() const { return bufferPragmas_; }
  const std::vector<DisabledFeature> &disabledFeatures() const { return disabledFeatures_; }

private:
  struct PendingPragma {
    int32_t countdown;
    std::unique_ptr<ReplayTokenSource> line;
  };

  void executeLine(std::unique_ptr<ReplayTokenSource> line);
  // Queues the #pragma lines that start at `token`, hands out the token after
  // them, and runs the queued lines whose time has come.
  void takePragmaLines(Token &token);
  const Token &peekToken();
  void consumeToken();
  void skipLine();
  MessageBuilder reportAtToken(const Token &token, MessageId id);
  void expected(unsigned kind);
  bool expect(unsigned kind);
  bool endCheck(PragmaKind kind);
  bool nextListName(Token &name);
  bool listGoesOn(PragmaKind kind);

  void handleBuffer(PragmaKind kind);
  void handleWarning();
  void handleHint(bool loop);
  void handleArgument();
  void handleDiag();
  void handlePackMatrix();
  void handlePositionInvariant();
  void handleDisableFeature();

  template <typename T>
  void setChecked(T &value, SourceLocation &clash, T wanted, const Token &option);
  bool readNumber(uint32_t &number);
  bool applyWarningNumbers(const std::string &operation);
  void pushWarningState();
  bool popWarningState();
  void makeOverridesPrivate();
  int32_t readBufferName();

  const LanguageMode &languageMode_;
  Preprocessor &source_;
  PragmaSettingsSink &settings_;
  DiagnosticEngine &diagnostics_;
  std::vector<DiagnosticOverridesRef> warningStates_;
  std::deque<PendingPragma> pending_;
  int32_t delay_ = 0;
  std::unique_ptr<ReplayTokenSource> current_;
  Token currentToken_;
  bool hasCurrentToken_ = false;
  SourceLocation levelClash_;
  SourceLocation mathClash_;
  SourceLocation precisionClash_;
  SourceLocation integerClash_;
  std::set<std::string> positionInvariantNames_;
  std::map<int32_t, BufferPragma> bufferPragmas_;
  std::vector<DisabledFeature> disabledFeatures_;
};

} // namespace shadelint
