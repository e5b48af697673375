#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "support/InlineVector.h"

#include <string>

namespace shadelint {

// Lays out each message on standard error: macro and include stack lines,
// the location prefix, the coloured severity word and number, the text, and
// the source line with its marker line.
class ConsolePrinter : public DiagnosticConsumer {
public:
  void handle(int severity, uint32_t number, const char *text,
              const MessageRecord &record) override {
    print(severity, number, text, record);
  }
  void print(int severity, uint32_t number, const char *text, const MessageRecord &record);

  void setColour(bool colour) { colour_ = colour; }
  bool colour() const { return colour_; }

  // The source line of the record's location with tabs expanded, and the
  // marker line aligned under it. False when the line has nothing to show.
  static bool formatSourceLines(const MessageRecord &record, std::string &line,
                                std::string &marker);

private:
  void setColourIfOn(int index) const;

  bool colour_ = false;
};

// Forwards every message to each of its consumers in the order they were
// added; it does not own them.
class ConsumerList : public DiagnosticConsumer {
public:
  void add(DiagnosticConsumer *consumer);
  void handle(int severity, uint32_t number, const char *text,
              const MessageRecord &record) override;

private:
  InlineVector<DiagnosticConsumer *, 4> consumers_;
};

} // namespace shadelint
