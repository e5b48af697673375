#pragma once

#include "diagnostics/MessageCatalogue.h"
#include "diagnostics/SourceLocation.h"
#include "support/CharBuffer.h"
#include "support/CriticalSection.h"
#include "support/InlineVector.h"
#include "support/RefCount.h"
#include "support/ThreadSlots.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>

namespace shadelint {

class DiagnosticEngine;
class MessageRecord;
class SourceManager;

// Per-number changes to the default severities: numbers to drop and numbers
// to raise to errors. Once frozen (recorded with a declaration) the object is
// shared and never changes again; changing it is internal error 1.
class DiagnosticOverrides : public RefCounted {
public:
  void suppress(uint32_t number);
  void makeError(uint32_t number);
  void unsuppress(uint32_t number);
  // Back to the catalogue's default: neither forced to error nor suppressed.
  void restoreDefault(uint32_t number);
  void suppressAll(std::span<const uint32_t> numbers);

  bool isSuppressed(uint32_t number) const { return suppressed_.count(number) != 0; }
  bool isForcedError(uint32_t number) const { return forcedErrors_.count(number) != 0; }

  void freeze() { frozen_ = true; }
  bool isFrozen() const { return frozen_; }

private:
  friend Ref<DiagnosticOverrides> cloneDiagnosticOverrides(const Ref<DiagnosticOverrides> &);
  void requireUnfrozen() const;

  bool frozen_ = false;
  std::set<uint32_t> suppressed_;
  std::set<uint32_t> forcedErrors_;
};

using DiagnosticOverridesRef = Ref<DiagnosticOverrides>;

DiagnosticOverridesRef createDiagnosticOverrides();
// An unfrozen copy of both sets; internal error 1 for a null reference.
DiagnosticOverridesRef cloneDiagnosticOverrides(const DiagnosticOverridesRef &overrides);

// One message on its way to the consumer: what the consumer needs to place
// it, and the arguments the engine formats. Records are pooled by the engine.
class MessageRecord {
public:
  MessageId id() const { return id_; }
  // {0, 0} and null for a message reported without a location.
  SourceLocation location() const { return location_; }
  SourceManager *sourceManager() const { return sourceManager_; }
  std::span<const SourceRange> ranges() const { return {ranges_.data(), ranges_.size()}; }
  bool hasNoSourceLine() const { return noSourceLine_; }

private:
  friend class DiagnosticEngine;
  friend class MessageBuilder;

  enum ArgumentKind : int {
    ArgumentChar = 1,
    ArgumentInt = 2,
    ArgumentReal = 3,
    ArgumentString = 4
  };
  struct Argument {
    ArgumentKind kind;
    union {
      char character;
      int32_t integer;
      double real;
      // A string argument's bytes in `strings_`.
      struct {
        uint32_t offset;
        uint32_t length;
      } text;
    };
  };

  bool inUse_ = false;
  bool noSourceLine_ = false;
  InlineVector<Argument, 4> arguments_;
  InlineVector<SourceRange, 4> ranges_;
  // String arguments are copied: the caller's text may be a temporary that
  // dies before the builder emits.
  CharBuffer strings_;
  std::unique_ptr<MessageRecord> next_;
  MessageId id_ = 0;
  SourceManager *sourceManager_ = nullptr;
  SourceLocation location_;
};

// Receives every message that survives filtering. `severity` is
// SeverityNote, SeverityWarning or SeverityError.
class DiagnosticConsumer {
public:
  virtual ~DiagnosticConsumer();
  virtual void handle(int severity, uint32_t number, const char *text,
                      const MessageRecord &record) = 0;
};

// Finds the extent of the token that starts at a location; the preprocessor
// implements it with its lexer.
class TokenRangeResolver {
public:
  virtual ~TokenRangeResolver();
  // {invalid, 0} for an invalid location, else {location, token length}.
  virtual SourceRange rangeAt(SourceManager &sourceManager, SourceLocation location) = 0;
};

// Collects the arguments and ranges of one message and emits it when
// destroyed. While an exception unwinds it drops the message instead; a
// failure while emitting (out of memory) propagates from the destructor, so
// a builder must not be destroyed inside a noexcept destructor.
class MessageBuilder {
public:
  MessageBuilder(MessageBuilder &&other) noexcept;
  MessageBuilder(const MessageBuilder &) = delete;
  MessageBuilder &operator=(const MessageBuilder &) = delete;
  MessageBuilder &operator=(MessageBuilder &&) = delete;
  ~MessageBuilder() noexcept(false);

  MessageBuilder &addChar(char c);
  MessageBuilder &addInt(int32_t value);
  MessageBuilder &addReal(double value);
  // The text is copied; a null pointer adds an empty argument.
  MessageBuilder &addString(const char *text);
  MessageBuilder &addRange(SourceRange range);
  // Highlights the token that starts at `location`.
  MessageBuilder &addRangeOf(SourceLocation location);
  MessageBuilder &showSourceLine(bool show);

  MessageBuilder &appendInt(int32_t value) { return addInt(value); }
  MessageBuilder &appendReal(double value) { return addReal(value); }
  MessageBuilder &appendString(const char *text) { return addString(text); }
  MessageBuilder &appendRange(SourceRange range) { return addRange(range); }
  MessageBuilder &appendRangeOf(SourceLocation location) { return addRangeOf(location); }

private:
  friend class DiagnosticEngine;
  MessageBuilder(DiagnosticEngine *engine, MessageRecord *record)
      : engine_(engine), record_(record) {}
  MessageRecord::Argument &addArgument(MessageRecord::ArgumentKind kind);

  DiagnosticEngine *engine_;
  MessageRecord *record_;
};

// The single funnel for numbered messages: decides each message's severity,
// formats its text, hands it to the consumer and counts it.
class DiagnosticEngine {
public:
  // The core catalogue is registered from the start; the consumer and the
  // language are required (internal error 1 when null). `uiLanguage` is the
  // user's default language found at start-up; the texts themselves follow
  // the calling thread's current language.
  DiagnosticEngine(DiagnosticConsumer *consumer, const Language *uiLanguage,
                   TokenRangeResolver *resolver, SourceManager *sourceManager);
  ~DiagnosticEngine();
  DiagnosticEngine(const DiagnosticEngine &) = delete;
  DiagnosticEngine &operator=(const DiagnosticEngine &) = delete;

  void registerCatalogue(std::unique_ptr<MessageCatalogue> catalogue);

  MessageBuilder report(MessageId id);
  MessageBuilder reportAt(SourceLocation location, MessageId id);

  // Fills the outputs that are not null; an unregistered catalogue is
  // internal error 1.
  void describe(MessageId id, uint32_t *number, uint8_t *severityType, const char **text) const;

  // Effective severity: SeverityIgnored, SeverityNote, SeverityWarning or
  // SeverityError.
  int severityFor(MessageId id) const;
  int severityAt(MessageId id, SourceLocation location) const;
  bool isIgnored(MessageId id) const { return severityFor(id) == SeverityIgnored; }

  uint32_t errorCount() const { return errorCount_; }
  uint32_t totalCount() const { return totalCount_; }
  // Messages asked for, shown or not: a stretch of work that leaves it
  // unchanged said nothing whatever the settings.
  uint64_t requestCount() const { return requestCount_; }

  DiagnosticOverridesRef overrides() const { return overrides_; }
  void setOverrides(DiagnosticOverridesRef overrides);

  // Warnings and notes with this number are shown once per run.
  void addReportOnce(uint32_t number);

  // For a limit that cuts the source short: every later message at a source
  // location is dropped, since it could only be about the cut (the end met
  // in mid-construct, a name left over). Messages without one (output that
  // could not be written) still show.
  void dropLaterSourceMessages() { droppingSourceMessages_ = true; }

  SourceManager &sourceManager() const;
  TokenRangeResolver &rangeResolver() const;
  SourceRange resolveRange(SourceLocation location) const;
  const Language *uiLanguage() const { return uiLanguage_; }

  // Switches set by the driver.
  bool warningsOff = false;
  bool warningsAsErrors = false;
  bool pedantic = false;
  bool pedanticErrors = false;
  bool performanceWarnings = false;
  // When clear, no message shows its source line.
  bool showSourceLines = true;

private:
  friend class MessageBuilder;

  MessageCatalogue &catalogueOf(MessageId id) const;
  int severityOfType(int type) const;
  int warningSeverity() const;
  int severityWithOverrides(MessageId id, SourceLocation location, bool checkLocation) const;
  void formatMessage(const MessageRecord &record, CharBuffer &out) const;
  MessageRecord *acquireRecord(MessageId id, SourceLocation location, SourceManager *manager);
  void emit(MessageRecord &record);
  void drop(MessageRecord &record);

  uint32_t totalCount_ = 0;
  uint64_t requestCount_ = 0;
  uint32_t errorCount_ = 0;
  bool droppingSourceMessages_ = false;
  // Serialises record acquisition and emission; re-entrant, as the consumer
  // may itself report.
  CriticalSection lock_;
  DiagnosticConsumer *consumer_;
  const Language *uiLanguage_;
  TokenRangeResolver *resolver_;
  SourceManager *sourceManager_;
  std::unique_ptr<MessageRecord> firstRecord_;
  std::map<uint32_t, std::unique_ptr<MessageCatalogue>> catalogues_;
  DiagnosticOverridesRef overrides_;
  // Diagnostic number -> already shown.
  std::map<uint32_t, bool> reportOnce_;
};

} // namespace shadelint
