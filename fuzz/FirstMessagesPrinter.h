#pragma once

#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/DiagnosticEngine.h"

#include <cstdint>

namespace shadelint::fuzz {

// Lays out the first messages of a run and drops the rest: a file that
// includes itself 256 levels deep prints every level's include line with
// each message, which would make one input take seconds.
class FirstMessagesPrinter : public DiagnosticConsumer {
public:
  explicit FirstMessagesPrinter(ConsolePrinter &printer) : printer_(printer) {}
  void handle(int severity, uint32_t number, const char *text,
              const MessageRecord &record) override {
    if (left_ == 0)
      return;
    --left_;
    printer_.handle(severity, number, text, record);
  }

private:
  ConsolePrinter &printer_;
  int left_ = 16;
};

} // namespace shadelint::fuzz
