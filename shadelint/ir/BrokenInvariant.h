#pragma once

namespace shadelint {

class OutputStream;
class Value;

// One line: an instruction as the dump shows it, with its block; anything
// else in its short form and its name.
void describeValue(OutputStream &stream, const Value *value);

// Reports a broken rule of the IR and ends in internal error 1: writes the
// rule, the pass running when one is (see PassInProgress), and the value
// that breaks it when one is known, to standard error ahead of the fatal
// line. Without a rule it names the operation whose precondition failed.
[[noreturn]] void brokenInvariant(const char *rule = __builtin_FUNCTION(),
                                  const Value *value = nullptr);

// While one lives on the thread, brokenInvariant names the pass whose run
// raised it: the IR library knows no passes, their manager installs it.
// Nests; the name is borrowed.
class PassInProgress {
public:
  explicit PassInProgress(const char *passName);
  ~PassInProgress();
  PassInProgress(const PassInProgress &) = delete;
  PassInProgress &operator=(const PassInProgress &) = delete;

private:
  const char *saved_;
};

// What brokenInvariant throws while a capture lives on the thread.
struct BrokenRule {
  const char *rule;
  const Value *value;
};

// For checks that report what they find: while one lives on the thread,
// brokenInvariant throws a BrokenRule instead of ending the run. Nests.
class BrokenRuleCapture {
public:
  BrokenRuleCapture();
  ~BrokenRuleCapture();
  BrokenRuleCapture(const BrokenRuleCapture &) = delete;
  BrokenRuleCapture &operator=(const BrokenRuleCapture &) = delete;
};

} // namespace shadelint
