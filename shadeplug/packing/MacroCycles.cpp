#include "packing/MacroCycles.h"

#include "packing/SourceTokens.h"

#include <vector>

namespace kld {

namespace {

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

} // namespace

void MacroCycles::addDefinitions(std::string_view text) {
  std::vector<std::string> tokens = sourceTokens(text);
  for (size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i] != "\n#" || tokens[i + 1] != "define" || !isNameStart(tokens[i + 2][0]))
      continue;
    std::string &name = tokens[i + 2];
    // The body with its parameter list, if it has one: whether it is one
    // depends on a blank the tokens do not keep.
    std::string body;
    for (i += 3; i < tokens.size() && tokens[i] != "\n"; ++i)
      body += tokens[i] + ' ';
    addDefinition(name, body);
  }
}

void MacroCycles::addDefinition(const std::string &name, std::string_view body) {
  std::set<std::string> &names = m_Names[name];
  for (const std::string &token : sourceTokens(body)) {
    if (isNameStart(token[0]))
      names.insert(token);
    else if (token == "##")
      m_Pasting.insert(name);
  }
}

std::string MacroCycles::recursiveMacro() const {
  // Depth first from each macro, marking each finished one: a macro met
  // again while it is still being walked closes a cycle.
  enum State { Walking, Done };
  std::map<std::string, State> states;
  struct Step {
    const std::string *macro;
    std::vector<const std::string *> next;
    size_t at;
  };
  // The macros a macro's expansion may name.
  auto successors = [&](const std::string &macro) {
    std::vector<const std::string *> next;
    if (m_Pasting.count(macro)) {
      for (const auto &entry : m_Names)
        next.push_back(&entry.first);
      return next;
    }
    for (const std::string &name : m_Names.at(macro)) {
      auto found = m_Names.find(name);
      if (found != m_Names.end())
        next.push_back(&found->first);
    }
    return next;
  };
  for (const auto &[start, body] : m_Names) {
    (void)body;
    if (states.count(start))
      continue;
    std::vector<Step> path{{&start, successors(start), 0}};
    states[start] = Walking;
    while (!path.empty()) {
      Step &step = path.back();
      if (step.at == step.next.size()) {
        states[*step.macro] = Done;
        path.pop_back();
        continue;
      }
      const std::string &next = *step.next[step.at++];
      auto found = states.find(next);
      if (found != states.end()) {
        if (found->second == Walking)
          return next;
        continue;
      }
      states[next] = Walking;
      path.push_back({&next, successors(next), 0});
    }
  }
  return std::string();
}

} // namespace kld
