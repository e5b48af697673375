/*
 * Passes messages to the source's diagnostic engine; a source made without one may lex but must
 * not report.
 */
#include "preprocessor/TokenSource.h"

#include "preprocessor/Token.h"
#include "support/FatalError.h"

namespace shadelint {

TokenSource::~TokenSource() = default;

// Ignores the value, for sources that have no setting.
void TokenSource::setOption(int) {}

MessageBuilder TokenSource::reportAt(SourceLocation location, MessageId id) {
  if (!diagnostics_)
    internalError(FatalInternal);
  return diagnostics_->reportAt(location, id);
}

MessageBuilder TokenSource::reportAtToken(const Token &token, MessageId id) {
  MessageBuilder builder = reportAt(token.location, id);
  builder.addRange(token.range());
  return builder;
}

} // namespace shadelint
