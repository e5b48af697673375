#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/SourceManager.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace shadelint::testsupport {

// Everything the console printer would have been given for one message,
// with its place already resolved.
struct RecordedMessage {
  int severity;
  uint32_t number;
  std::string text;
  SourceLocation location;
  std::vector<SourceRange> ranges;
  bool noSourceLine;
  SourceManager *sourceManager;
  // 0 for a message without a source manager.
  uint32_t line;
  uint32_t column;
  // The columns each range highlights, as [first, end).
  std::vector<std::pair<uint32_t, uint32_t>> highlights;
};

// The one consumer the tests record messages with.
class RecordingConsumer : public DiagnosticConsumer {
public:
  void handle(int severity, uint32_t number, const char *text,
              const MessageRecord &record) override {
    SourceManager *sm = record.sourceManager();
    RecordedMessage message{severity,
                            number,
                            text,
                            record.location(),
                            {record.ranges().begin(), record.ranges().end()},
                            record.hasNoSourceLine(),
                            sm,
                            sm ? sm->lineOf(record.location()) : 0,
                            sm ? sm->columnOf(record.location()) : 0,
                            {}};
    for (const SourceRange &range : record.ranges()) {
      uint32_t first = sm ? sm->columnOf(range.start) : 0;
      message.highlights.push_back({first, first + uint32_t(range.length)});
    }
    messages.push_back(std::move(message));
  }

  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> result;
    for (const RecordedMessage &message : messages)
      result.push_back(message.number);
    return result;
  }

  // Each message as "D%04u: text".
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    for (const RecordedMessage &message : messages) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "D%04u: ", message.number);
      result.push_back(prefix + message.text);
    }
    return result;
  }

  void clear() { messages.clear(); }

  std::vector<RecordedMessage> messages;
};

} // namespace shadelint::testsupport
