/*
 * Carries a diagnostic from report to consumer. report() and reportAt() take a MessageRecord from
 * a pool and return a MessageBuilder; the add calls store arguments and ranges in that record, and
 * the builder's destructor hands it to emit(). There the severity is settled from the catalogue,
 * the overrides and the engine's flags, the text is formatted, and the consumer is called. Pool
 * changes and emission run under the engine's lock. The record goes back to the pool after
 * emission, so a consumer must not keep a reference to it.
 */
#include "diagnostics/DiagnosticEngine.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/SourceManager.h"
#include "support/Allocator.h"
#include "support/ConstantValue.h"
#include "support/FatalError.h"
#include "support/FixedInt.h"

#include <cstring>
#include <exception>
#include <utility>

namespace shadelint {

// ---- DiagnosticOverrides --------------------------------------------------

void DiagnosticOverrides::requireUnfrozen() const {
  if (frozen_)
    internalError(FatalInternal);
}

void DiagnosticOverrides::suppress(uint32_t number) {
  requireUnfrozen();
  suppressed_.insert(number);
}

// Does not lift a suppression: severityWithOverrides looks at suppressed numbers first, so a
// number in both sets stays silent.
void DiagnosticOverrides::makeError(uint32_t number) {
  requireUnfrozen();
  forcedErrors_.insert(number);
}

// Leaves a forced error in place, unlike restoreDefault, which clears both sets.
void DiagnosticOverrides::unsuppress(uint32_t number) {
  requireUnfrozen();
  suppressed_.erase(number);
}

void DiagnosticOverrides::restoreDefault(uint32_t number) {
  requireUnfrozen();
  forcedErrors_.erase(number);
  suppressed_.erase(number);
}

void DiagnosticOverrides::suppressAll(std::span<const uint32_t> numbers) {
  requireUnfrozen();
  suppressed_.insert(numbers.begin(), numbers.end());
}

DiagnosticOverridesRef createDiagnosticOverrides() {
  return DiagnosticOverridesRef(new DiagnosticOverrides());
}

DiagnosticOverridesRef cloneDiagnosticOverrides(const DiagnosticOverridesRef &overrides) {
  if (!overrides)
    internalError(FatalInternal);
  DiagnosticOverridesRef copy = createDiagnosticOverrides();
  // Copies the two sets but not the frozen state of the source.
  copy->suppressed_ = overrides->suppressed_;
  copy->forcedErrors_ = overrides->forcedErrors_;
  return copy;
}

// ---- Consumers and resolvers ----------------------------------------------

DiagnosticConsumer::~DiagnosticConsumer() = default;
TokenRangeResolver::~TokenRangeResolver() = default;

// ---- MessageBuilder -------------------------------------------------------

MessageBuilder::MessageBuilder(MessageBuilder &&other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)), record_(other.record_) {}

// The message is sent when the builder dies, normally at the end of the full expression that
// reported it. Emission can raise a fatal error, which is why the destructor is allowed to throw.
MessageBuilder::~MessageBuilder() noexcept(false) {
  DiagnosticEngine *engine = std::exchange(engine_, nullptr);
  if (!engine)
    return;
  // Only a fatal error unwinds, and the run ends with it: drop the message
  // rather than print half a story or throw from a destructor that unwinding
  // called.
  if (std::uncaught_exceptions() > 0) {
    engine->drop(*record_);
    return;
  }
  engine->emit(*record_);
}

MessageRecord::Argument &MessageBuilder::addArgument(MessageRecord::ArgumentKind kind) {
  if (!engine_)
    internalError(FatalInternal);
  // The reference points into the record's argument list, so it should be filled in before another
  // argument is added.
  MessageRecord::Argument &argument = record_->arguments_.emplaceBack();
  argument.kind = kind;
  return argument;
}

MessageBuilder &MessageBuilder::addChar(char c) {
  addArgument(MessageRecord::ArgumentChar).character = c;
  return *this;
}

MessageBuilder &MessageBuilder::addInt(int32_t value) {
  addArgument(MessageRecord::ArgumentInt).integer = value;
  return *this;
}

MessageBuilder &MessageBuilder::addReal(double value) {
  addArgument(MessageRecord::ArgumentReal).real = value;
  return *this;
}

MessageBuilder &MessageBuilder::addString(const char *text) {
  MessageRecord::Argument &argument = addArgument(MessageRecord::ArgumentString);
  // A null text becomes an empty argument. It still takes its place in the list, so the arguments
  // after it keep their positions.
  size_t length = text ? std::strlen(text) : 0;
  CharBuffer &strings = record_->strings_;
  // Offset and length are stored in 32 bits, and this check keeps their sum within that range as
  // well.
  if (length > UINT32_MAX || strings.size() > UINT32_MAX - length)
    internalError(FatalOutOfMemory);
  // An offset is kept instead of a pointer because later strings may make the buffer grow and
  // move.
  argument.text = {static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(length)};
  if (length)
    strings.appendBytes(text, length);
  return *this;
}

MessageBuilder &MessageBuilder::addRange(SourceRange range) {
  if (!engine_)
    internalError(FatalInternal);
  record_->ranges_.pushBack(range);
  return *this;
}

MessageBuilder &MessageBuilder::addRangeOf(SourceLocation location) {
  if (!engine_)
    internalError(FatalInternal);
  // A message reported without a location still has the run's sources.
  SourceManager &manager =
      record_->sourceManager_ ? *record_->sourceManager_ : engine_->sourceManager();
  record_->ranges_.pushBack(engine_->rangeResolver().rangeAt(manager, location));
  return *this;
}

MessageBuilder &MessageBuilder::showSourceLine(bool show) {
  if (!engine_)
    internalError(FatalInternal);
  // Works in one direction only: passing true does not bring back a source line that was switched
  // off earlier.
  if (!show)
    record_->noSourceLine_ = true;
  return *this;
}

// ---- Formatting -----------------------------------------------------------

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A placeholder is '%' and the decimal digits after it. Reads the number
// (saturating) and returns the end of the placeholder, or null when `p` does
// not start one.
const char *readPlaceholder(const char *p, uint32_t &number) {
  if (p[0] != '%' || !isDigit(p[1]))
    return nullptr;
  uint64_t value = 0;
  const char *q = p + 1;
  // All digits are consumed even after the value has passed the 32-bit limit, so the whole
  // placeholder is skipped. Stopping the multiplication there keeps the 64-bit value from
  // overflowing.
  for (; isDigit(*q); ++q)
    if (value <= UINT32_MAX)
      value = value * 10 + static_cast<uint64_t>(*q - '0');
  number = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
  return q;
}

// Arguments go to the placeholders in order of their numbers, the earlier of
// two equal ones first: the placeholder at `at` takes the argument whose
// position is the number of placeholders that come before it in that order.
size_t argumentIndexOf(const char *text, const char *at, uint32_t number) {
  // In "%2 of %1", "%2" has one placeholder before it and takes argument 1, while "%1" takes
  // argument 0. Numbers need not be consecutive: in "%5 %3" they take arguments 1 and 0. A
  // repeated "%1" takes a further argument instead of showing the first one again.
  size_t before = 0;
  for (const char *p = text; *p;) {
    uint32_t other = 0;
    const char *end = readPlaceholder(p, other);
    if (!end) {
      ++p;
      continue;
    }
    if (other < number || (other == number && p < at))
      ++before;
    p = end;
  }
  return before;
}

// Number-to-text conversions end their text with a NUL that the message
// must not contain.
void appendWithoutNul(CharBuffer &out, const CharBuffer &text) {
  size_t length = text.size();
  if (length && text[length - 1] == '\0')
    --length;
  out.appendBytes(text.data(), length);
}

} // namespace

// Substitutes every placeholder in one pass over the catalogue text; the
// arguments' own text is never scanned, so an argument holding "%1" stays as
// it is.
void DiagnosticEngine::formatMessage(const MessageRecord &record, CharBuffer &out) const {
  const char *text = catalogueOf(record.id_).text(record.id_);
  const auto &arguments = record.arguments_;
  CharBuffer scratch;
  // Marks the start of literal text not yet copied. It is flushed before each placeholder and once
  // more after the loop.
  const char *run = text;
  for (const char *p = text; *p;) {
    uint32_t number = 0;
    const char *end = readPlaceholder(p, number);
    if (!end) {
      ++p;
      continue;
    }
    out.appendBytes(run, static_cast<size_t>(p - run));
    size_t index = argumentIndexOf(text, p, number);
    // A message with more placeholders than arguments is an internal error; surplus arguments are
    // ignored.
    if (index >= arguments.size())
      internalError(FatalInternal);
    const MessageRecord::Argument &argument = arguments[index];
    switch (argument.kind) {
    case MessageRecord::ArgumentChar:
      out.appendChar(argument.character);
      break;
    case MessageRecord::ArgumentInt: {
      FixedInt value;
      value.setSigned(32, static_cast<uint32_t>(argument.integer));
      value.toString(scratch, 10, true, true);
      appendWithoutNul(out, scratch);
      break;
    }
    case MessageRecord::ArgumentReal:
      ConstantValue::fromDouble(FloatKindDouble, argument.real).toString(scratch);
      appendWithoutNul(out, scratch);
      break;
    case MessageRecord::ArgumentString:
      out.appendBytes(record.strings_.data() + argument.text.offset, argument.text.length);
      break;
    default:
      internalError(FatalInternal);
    }
    p = run = end;
  }
  out.appendString(run);
  // The consumer receives the text as a C string, so the terminator is part of the buffer.
  out.appendChar('\0');
}

// ---- DiagnosticEngine -----------------------------------------------------

DiagnosticEngine::DiagnosticEngine(DiagnosticConsumer *consumer, const Language *uiLanguage,
                                   TokenRangeResolver *resolver, SourceManager *sourceManager)
    : consumer_(consumer), uiLanguage_(uiLanguage), resolver_(resolver),
      sourceManager_(sourceManager) {
  if (!consumer || !uiLanguage)
    internalError(FatalInternal);
  // The overrides are created first so that they exist when registerCatalogue hands this engine to
  // the catalogue's addDefaultSuppressions.
  overrides_ = createDiagnosticOverrides();
  registerCatalogue(createCoreCatalogue());
}

DiagnosticEngine::~DiagnosticEngine() {
  // The pool is a chain: free it link by link, not by recursion.
  while (firstRecord_)
    firstRecord_ = std::move(firstRecord_->next_);
}

// Takes ownership. Numbers must lie between 0 and 1023, and each may be registered once.
void DiagnosticEngine::registerCatalogue(std::unique_ptr<MessageCatalogue> catalogue) {
  if (!catalogue)
    internalError(FatalInternal);
  int number = catalogue->catalogueNumber();
  if (number < 0 || number > 0x3FF || catalogues_.count(static_cast<uint32_t>(number)))
    internalError(FatalInternal);
  // Runs before the catalogue enters the map, so looking up one of its own messages through the
  // engine at this point would end in the internal error of catalogueOf.
  catalogue->addDefaultSuppressions(*this);
  catalogues_.emplace(static_cast<uint32_t>(number), std::move(catalogue));
}

MessageCatalogue &DiagnosticEngine::catalogueOf(MessageId id) const {
  // The qualification is needed because this member hides the free function of the same name,
  // which extracts the catalogue number from the id.
  auto found = catalogues_.find(shadelint::catalogueOf(id));
  if (found == catalogues_.end())
    internalError(FatalInternal);
  return *found->second;
}

// Each output pointer may be null when the caller does not need that value.
void DiagnosticEngine::describe(MessageId id, uint32_t *number, uint8_t *severityType,
                                const char **text) const {
  MessageCatalogue &catalogue = catalogueOf(id);
  if (number)
    *number = catalogue.diagnosticNumber(id);
  if (severityType)
    *severityType = catalogue.defaultSeverity(id);
  if (text)
    *text = catalogue.text(id);
}

int DiagnosticEngine::warningSeverity() const {
  // Switching warnings off takes precedence over turning them into errors.
  if (warningsOff)
    return SeverityIgnored;
  return warningsAsErrors ? SeverityError : SeverityWarning;
}

int DiagnosticEngine::severityOfType(int type) const {
  switch (type) {
  case SeverityIgnored:
    return SeverityIgnored;
  case SeverityNote:
    return SeverityNote;
  case SeverityWarning:
    return warningSeverity();
  case SeverityError:
    return SeverityError;
  case SeverityExtension:
    // pedanticErrors is tested before warningSeverity(), so it gives an error even when
    // warningsOff is set. Without it, an extension is reported only under pedantic, and then as an
    // ordinary warning.
    if (pedanticErrors)
      return SeverityError;
    return pedantic ? warningSeverity() : SeverityIgnored;
  case SeverityStrict:
    return pedanticErrors ? SeverityError : warningSeverity();
  case SeverityPerformance:
    return performanceWarnings ? warningSeverity() : SeverityIgnored;
  default:
    internalError(FatalInternal);
  }
}

int DiagnosticEngine::severityWithOverrides(MessageId id, SourceLocation location,
                                            bool checkLocation) const {
  uint32_t number = 0;
  uint8_t type = 0;
  describe(id, &number, &type, nullptr);
  // Errors cannot be suppressed or downgraded.
  if (type == SeverityError || type == SeverityIgnored)
    return type;
  // The order decides conflicts: suppression beats a forced error, and a forced error beats both
  // the no-warnings location and the engine's warning flags. Notes can be suppressed or forced
  // too. The set may be null after setOverrides.
  if (overrides_) {
    if (overrides_->isSuppressed(number))
      return SeverityIgnored;
    if (overrides_->isForcedError(number))
      return SeverityError;
  }
  // Notes are exempt from the location rule. The source manager is fetched only for a valid
  // location, so messages without one work in an engine that has none.
  if (checkLocation && location.isValid() && type != SeverityNote &&
      sourceManager().isNoWarningsLocation(location))
    return SeverityIgnored;
  return severityOfType(type);
}

int DiagnosticEngine::severityFor(MessageId id) const {
  // Answers for the message in general; the location rule is left out, so severityAt may still
  // give SeverityIgnored for the same id.
  return severityWithOverrides(id, SourceLocation(), false);
}

int DiagnosticEngine::severityAt(MessageId id, SourceLocation location) const {
  return severityWithOverrides(id, location, true);
}

void DiagnosticEngine::setOverrides(DiagnosticOverridesRef overrides) {
  overrides_ = std::move(overrides);
}

// emplace leaves an existing entry alone, so adding a number again does not allow its message a
// second time.
void DiagnosticEngine::addReportOnce(uint32_t number) { reportOnce_.emplace(number, false); }

SourceManager &DiagnosticEngine::sourceManager() const {
  if (!sourceManager_)
    internalError(FatalInternal);
  return *sourceManager_;
}

TokenRangeResolver &DiagnosticEngine::rangeResolver() const {
  if (!resolver_)
    internalError(FatalInternal);
  return *resolver_;
}

SourceRange DiagnosticEngine::resolveRange(SourceLocation location) const {
  return rangeResolver().rangeAt(sourceManager(), location);
}

MessageRecord *DiagnosticEngine::acquireRecord(MessageId id, SourceLocation location,
                                               SourceManager *manager) {
  CriticalSection::ScopedLock hold(lock_);
  // Pointing at the owning link instead of the record lets one path serve both cases: the search
  // stops at a free record or at the empty link where a new one is attached, even when the pool is
  // empty.
  std::unique_ptr<MessageRecord> *link = &firstRecord_;
  while (*link && (*link)->inUse_)
    link = &(*link)->next_;
  if (!*link)
    *link = std::make_unique<MessageRecord>();
  MessageRecord &record = **link;
  record.inUse_ = true;
  // A reused record still holds its last message, so every field is reset here. A field added to
  // MessageRecord needs its reset here too.
  record.noSourceLine_ = false;
  record.arguments_.clear();
  record.ranges_.clear();
  record.strings_.clear();
  record.id_ = id;
  record.location_ = location;
  record.sourceManager_ = manager;
  return &record;
}

MessageBuilder DiagnosticEngine::report(MessageId id) {
  // Counts requests, including those later dropped, suppressed or ignored; totalCount_ counts only
  // messages that the consumer has handled.
  ++requestCount_;
  return MessageBuilder(this, acquireRecord(id, SourceLocation(), nullptr));
}

MessageBuilder DiagnosticEngine::reportAt(SourceLocation location, MessageId id) {
  ++requestCount_;
  return MessageBuilder(this, acquireRecord(id, location, sourceManager_));
}

void DiagnosticEngine::drop(MessageRecord &record) {
  CriticalSection::ScopedLock hold(lock_);
  record.inUse_ = false;
}

namespace {
// Returns a record to the pool on every way out of emission.
struct RecordRelease {
  bool *inUse;
  ~RecordRelease() { *inUse = false; }
};
} // namespace

void DiagnosticEngine::emit(MessageRecord &record) {
  CriticalSection::ScopedLock hold(lock_);
  // Declared after the lock and therefore destroyed before it, so the record is marked free while
  // the lock is still held.
  RecordRelease release{&record.inUse_};

  if (droppingSourceMessages_ && record.location_.isValid())
    return;
  int severity = severityAt(record.id_, record.location_);
  if (severity == SeverityIgnored)
    return;
  MessageCatalogue &catalogue = catalogueOf(record.id_);
  uint32_t number = catalogue.diagnosticNumber(record.id_);
  // Errors are never held back.
  if (severity != SeverityError) {
    auto once = reportOnce_.find(number);
    if (once != reportOnce_.end()) {
      if (once->second)
        return;
      once->second = true;
    }
  }
  if (!showSourceLines)
    record.noSourceLine_ = true;

  CharBuffer text;
  formatMessage(record, text);
  // The counters below change only after the consumer returns, so during the call they do not yet
  // include this message.
  consumer_->handle(severity, number, text.data(), record);
  ++totalCount_;
  // Uses the final severity, so warnings turned into errors are counted as errors.
  if (severity == SeverityError)
    ++errorCount_;
}

} // namespace shadelint
