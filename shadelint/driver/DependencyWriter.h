#pragma once

namespace shadelint {

class CharBuffer;
class DiagnosticEngine;
class FileSystem;
class SourceManager;

// Writes the make rule that names every source file a run read: the files in
// the order they were first opened, under the names they were opened by. The
// texts the checker supplies itself (the command-line text, the prologue, the
// built-in library and the "<internal>" lines) are left out.
class DependencyWriter {
public:
  DependencyWriter(const SourceManager &sources, FileSystem &fileSystem, DiagnosticEngine &engine);

  // Appends "target: file1 file2 ... \n"; with `phonyTargets` also an empty
  // line and "file:" for every file but the main one, so that make does not
  // stop when a header is removed.
  void formatRules(const char *targetName, bool phonyTargets, CharBuffer &text) const;
  void writeToStdout(const char *targetName, bool phonyTargets) const;
  // False, with D1403 reported, when the file could not be written.
  bool writeToFile(const char *targetName, bool phonyTargets, const char *fileName) const;

private:
  const SourceManager &sources_;
  FileSystem &fileSystem_;
  DiagnosticEngine &engine_;
};

} // namespace shadelint
