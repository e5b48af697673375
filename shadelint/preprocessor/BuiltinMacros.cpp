#include "preprocessor/Preprocessor.h"

#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/LineSplice.h"

#include <cstdio>
#include <ctime>

namespace shadelint {

namespace {

const std::tm *gFixedMoment = nullptr;
std::tm gFixedMomentCopy;

// Read anew at every expansion.
std::tm currentMoment() {
  if (gFixedMoment)
    return *gFixedMoment;
  std::time_t now = std::time(nullptr);
  std::tm *local = std::localtime(&now);
  if (!local)
    return std::tm{};
  return *local;
}

} // namespace

namespace testhooks {
void fixBuiltinClock(const std::tm *moment) {
  if (moment) {
    gFixedMomentCopy = *moment;
    gFixedMoment = &gFixedMomentCopy;
  } else {
    gFixedMoment = nullptr;
  }
}
} // namespace testhooks

namespace {
// The value is spelled in the line buffer but stands where the name was
// used, as the tokens of any macro do: preprocessed output and messages
// place it on the line of the use.
void standForUse(Token &token, SourceRange use, SourceManager &sourceManager) {
  if (use.isValid())
    token.location = sourceManager.addExpansion(token.location, use);
}
} // namespace

void Preprocessor::expandBuiltin(Token &token) {
  IdentifierInfo *info = token.identifier();
  SourceRange use = token.range();
  token.clearFlag(NeedsCleaning);
  token.data = nullptr;
  // The line and file where the name was used, even when a macro body holds
  // it, and as the file really is: #line does not move them.
  SourceLocation place = token.location;
  for (SourceLocation use = sourceManager_->expansionUseLocation(place); use.isValid();
       use = sourceManager_->expansionUseLocation(place))
    place = use;
  place = sourceManager_->physicalLocation(place);
  // Where the name itself stands: the preprocess-only lexer keeps a splice
  // in front of a token with it, the compile path's steps over it.
  if (const char *p = place.isFile() ? sourceManager_->characterAt(place) : nullptr) {
    int32_t skipped = 0;
    while (uint32_t length = lineSpliceAt(p + skipped).length)
      skipped += int32_t(length);
    place = place.offsetBy(skipped);
  }

  char text[64];
  if (info == builtinLine_) {
    int length = std::snprintf(text, sizeof text, "%u ", sourceManager_->lineOf(place));
    token.kind = TokenNumericConstant;
    makeTextToken(token, text, size_t(length));
    // The blank stays in the line buffer, out of the token.
    token.length = uint32_t(length - 1);
    standForUse(token, use, *sourceManager_);
    return;
  }
  if (info == builtinFile_) {
    CharBuffer quoted;
    quoted.appendChar('"');
    if (const char *name = sourceManager_->fileNameOf(place)) {
      for (; *name; ++name) {
        if (*name == '\\' || *name == '"')
          quoted.appendChar('\\');
        quoted.appendChar(*name);
      }
    }
    quoted.appendChar('"');
    token.kind = TokenStringLiteral;
    makeTextToken(token, quoted.data(), quoted.length());
    standForUse(token, use, *sourceManager_);
    return;
  }
  std::tm moment = currentMoment();
  int length = 0;
  if (info == builtinDate_)
    length = std::snprintf(text, sizeof text, "\"%02d %02d %04d\"", moment.tm_mday,
                           moment.tm_mon + 1, moment.tm_year + 1900);
  else if (info == builtinTime_)
    length = std::snprintf(text, sizeof text, "\"%02d:%02d:%02d\"", moment.tm_hour, moment.tm_min,
                           moment.tm_sec);
  else
    internalError(FatalInternal);
  token.kind = TokenStringLiteral;
  makeTextToken(token, text, size_t(length));
  standForUse(token, use, *sourceManager_);
}

} // namespace shadelint
