/*
 * Turns one shader request into the packed text that is handed to the engine. invokeCompiler
 * guards compileShader, which writes the source out, has it checked, preprocesses it and gives the
 * result to packAndDeliver for compression, Base64 and framing. The source is preprocessed twice,
 * by the checker and by the separate packing program; the checker's text is the reference, and the
 * other is shipped only when its tokens agree. A step that gives no result ends the compile
 * without a delivery, and the failures found here are added to the request's errors.
 */
#include "plugin/CompilerCgKLD.h"

#include "packing/SourceTokens.h"
#include "plugin/CompilerTools.h"
#include "plugin/PluginState.h"
#include "plugin/lzma/LzmaLib.h"
#include "runtime/Base64.h"
#include "runtime/FileUtilities.h"
#include "runtime/LogAssert.h"
#include "runtime/PathNameUtility.h"
#include "runtime/TextUtilities.h"
#include "runtime/Word.h"

#include <cstring>
#include <exception>
#include <new>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#else
#include <openssl/evp.h>
#endif

namespace kld {

namespace {

const char *const kUnit = "PlatformDependent/KLD/Tessaro/PlatformPlugin/CompilerCgKLD";

// The reason reads on directly after the program's path, so callers pass the rest of a sentence,
// such as "exited with code 3".
void reportPackingFailure(ShaderDiagnosticSet &errors, const std::string &reason) {
  addDiagnostic(errors,
                std::string(pluginRecord->platformName) +
                    ": preprocessing the shader source for the device failed: the preprocessor " +
                    packingPreprocessorPath() + " " + reason,
                0, false, kShaderDiagnosticPlatform);
}

void reportCompressionFailure(ShaderCompileRequest &request, int result) {
  addDiagnostic(request.errors,
                mirel::formatString("%s: compressing the shader source for the device failed "
                                    "(LZMA error %d)",
                                    pluginRecord->platformName, result),
                0, false, kShaderDiagnosticPlatform);
}

} // namespace

// Copies whole lines, line end included, when they hold something other than white space: "a\n
// \nb" becomes "a\nb". A last line without a line end is kept as it is.
std::string dropBlankLines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    // One line as the checker reads it: continued lines are one line.
    bool blank = true;
    size_t end = start;
    while (end < text.size()) {
      // Tested before the plain newline, or the one inside a continuation would end the line too
      // early. A continuation does not count as content, so a line made of nothing but spaces and
      // continuations is dropped whole.
      if (size_t continuation = continuationLength(text, end)) {
        end += continuation;
      } else if (text[end++] == '\n') {
        // The test above has already stepped past this character, so the newline belongs to the
        // line being copied, and the white space test below looks at end - 1.
        break;
      } else if (!mirel::isWhiteSpaceChar(text[end - 1])) {
        blank = false;
      }
    }
    if (!blank)
      kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

// Works in place: each step writes one character for the one or two it reads, so the write
// position never passes the read position. Two different line end characters in a row are one line
// end, two equal ones are two: "a\r\n\r\nb" becomes "a\n\nb", and "\n\n" stays as it is.
void normaliseLineEnds(std::string &text) {
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') {
      text[kept++] = c;
      continue;
    }
    text[kept++] = '\n';
    if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c)
      ++i;
  }
  text.resize(kept);
}

std::string shaderSource(const ShaderCompileRequest &request) {
  std::string source = request.global->source.str();
  mirel::stripUtf8Bom(source);
  return source;
}

// Hands the job over in one file and takes the answer from another, both in `directory`.
// `tempFailed` may be null; it is set to true when one of these files cannot be written and is
// otherwise left alone, so the caller sets it to false first.
std::optional<PackingOutput> runPackingPreprocessorProgram(const PackingJob &job,
                                                           ShaderDiagnosticSet &errors,
                                                           const std::string &directory,
                                                           bool *tempFailed,
                                                           const CompileLimits &limits) {
  auto failInTemp = [&](const std::string &what, const std::string &reason) {
    reportTempFailure(errors, what, reason);
    if (tempFailed)
      *tempFailed = true;
    return std::nullopt;
  };
  std::string reason;
  std::unique_ptr<TempFile> jobFile = writeTempFile(encodePackingJob(job), directory, &reason);
  if (!jobFile)
    return failInTemp("cannot write the packing preprocessor's job", reason);
  // Both file holders live until the function returns, so they outlast the child's run and the
  // reading of its answer.
  std::unique_ptr<TempFile> answer = makeTempFileName(directory, &reason);
  if (!answer)
    return failInTemp("cannot write the packing preprocessor's answer", reason);
  ChildOptions options = limits.childOptions(limits.packingMilliseconds);
  options.program = packingPreprocessorPath();
  options.arguments = {jobFile->name()};
  options.output = answer.get();
  // The answer is decoded as data, so what the program writes to its error stream must not be
  // mixed into it.
  options.withErrors = false;
  ChildResult run = runChild(options);
  const ChildEnd &end = run.end;
  int32_t exitCode = run.exitCode;
  std::optional<std::string> text = readWholeFile(*answer);
  // Tested first because an answer that could not be written is a failure of the temporary
  // directory, not of the program. The exit code comes last, as it counts only for a child that
  // ended by itself.
  if (end.how == ChildEnd::Unwritten)
    return failInTemp("cannot write the packing preprocessor's answer", end.reason);
  if (end.how == ChildEnd::NotStarted) {
    reportPackingFailure(errors, "cannot be started: " + end.reason);
    return std::nullopt;
  }
  // Takes in a crash and an end that could not be learnt; their reasons begin with "ended", which
  // reads on from the program's path.
  if (end.how != ChildEnd::Exited) {
    reportPackingFailure(errors, end.reason);
    return std::nullopt;
  }
  if (exitCode != 0) {
    reportPackingFailure(errors, mirel::formatString("exited with code %d", exitCode));
    return std::nullopt;
  }
  // An answer file that cannot be read and one that does not decode are reported alike.
  std::optional<PackingOutput> output = text ? decodePackingOutput(*text) : std::nullopt;
  if (!output)
    reportPackingFailure(errors, "gave no answer");
  return output;
}

// Spells a name as a C string literal, escaping backslashes and quotes only: C:\a.h becomes
// "C:\\a.h" with its quotes. Other bytes pass unchanged.
std::string checkerFileLiteral(const std::string &name) {
  std::string literal = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"')
      literal += '\\';
    literal += c;
  }
  return literal + '"';
}

// The source comes from the request itself, without its byte order mark, while `checkedFile`
// carries the name of the copy written for the checker.
PackingJob packingJobOf(const ShaderCompileRequest &request, const std::string &checkedFile) {
  PackingJob job;
  job.fileName = request.global->sourcePath.str();
  job.checkedFile = checkedFile;
  job.includeDirectories = request.global->includeDirectories;
  for (const ShaderDefine &define : request.defines)
    job.macros.push_back({define.first.str(), define.second.str()});
  // The platform macros have no text; they stand for 1, as the checker's -D
  // makes them.
  job.macros.push_back({"SHADER_API_KLD", "1"});
  job.macros.push_back({"SHADER_API_MOBILE", "1"});
  job.macros.push_back({pluginRecord->platformDefine, "1"});
  job.source = shaderSource(request);
  return job;
}

namespace {

// What the kit made of the shader, with the prelude in front; nothing when it
// failed or reported anything. A TEMP that cannot take its files is the
// compile's failure (`refused`), reported in the request's errors.
std::optional<std::string> packingPreprocessorText(ShaderCompileRequest &request,
                                                   const CheckedSource &source, bool &refused,
                                                   const CompileLimits &limits) {
  PackingJob job = packingJobOf(request, source.name);
  // Its failures are not the shader's: the checker's text stands in.
  ShaderDiagnosticSet kitErrors;
  std::optional<PackingOutput> output =
      runPackingPreprocessorProgram(job, kitErrors, source.folder->path(), &refused, limits);
  // The collected errors reach the request only in this case. For other failures they are
  // discarded with `kitErrors`, and the caller falls back on the checker's text.
  if (refused)
    for (const ShaderDiagnostic &diagnostic : kitErrors)
      request.errors.insert(diagnostic);
  // One diagnostic of whatever severity is enough to give the text up.
  if (!output || output->kind != PackingOutput::Text || !output->diagnostics.empty())
    return std::nullopt;
  std::string text = output->text;
  normaliseLineEnds(text);
  // The prelude is added after the blank lines are dropped, so its own lines stay as written.
  return ShaderPrelude + dropBlankLines(text);
}

// The checker's text as the engine reads text, UTF-8, with __FILE__ of each
// file the checker read naming it as the engine does, the same at every
// compile: its copy of the shader (`files` first) by `shaderLiteral`, a header
// by the path the checker read it by. (The Windows checker writes the ANSI
// code page, where a name outside it comes out as something else.)
void nameFilesAsTheEngineDoes(std::string &text, const std::vector<std::string> &files,
                              const std::string &shaderLiteral) {
  text = checkerTextAsUtf8(text);
  for (size_t i = 0; i < files.size(); ++i) {
    // Index 0 has to be the shader's own copy, which is why preprocessForPacking puts source.name
    // at the front of the list. For a header, the text changes only where its name reads back
    // differently from how it was spelled.
    std::string wanted = i == 0 ? shaderLiteral : checkerFileLiteral(files[i]);
    std::string seen = asCheckerTextReadsBack(checkerFileLiteral(files[i]));
    if (seen != wanted)
      replaceAll(text, seen, wanted);
  }
}

} // namespace

// Gives nothing when the checker yields no text or when the temporary directory refuses the
// packing program's files. Other trouble with that program still leaves a result.
std::optional<std::string> preprocessForPacking(ShaderCompileRequest &request,
                                                const CheckedSource &source,
                                                const CompileLimits &limits) {
  std::vector<std::string> files = {source.name};
  std::vector<std::string> headers;
  std::optional<std::string> checked = preprocessWithShadelint(request, source, &headers, limits);
  if (!checked)
    return std::nullopt;
  files.insert(files.end(), headers.begin(), headers.end());
  // Has to come before normaliseLineEnds, which leaves no carriage return in the text to tell one
  // kind of line end from another.
  undoConsoleLineEnds(*checked);
  normaliseLineEnds(*checked);
  // __FILE__ names the shader as the kit is told to.
  nameFilesAsTheEngineDoes(*checked, files,
                           '"' + kitFileName(request.global->sourcePath.str()) + '"');
  std::string checkedText = dropBlankLines(*checked);
  // The kit lays the source out as the device is used to; its text is packed
  // only when it is the program that was checked, token for token.
  bool refused = false;
  std::optional<std::string> kitText = packingPreprocessorText(request, source, refused, limits);
  if (refused)
    return std::nullopt;
  // A missing text and one with differing tokens both end in the checker's text, without a
  // diagnostic.
  if (kitText && sameTokens(*kitText, checkedText))
    return kitText;
  return checkedText;
}

// For a caller with no checked source at hand: it writes one out, but does not run
// checkWithShadelint as compileShader does.
std::optional<std::string> preprocessForPacking(ShaderCompileRequest &request,
                                                const CompileLimits &limits) {
  std::optional<CheckedSource> source = writeCheckedSource(request);
  if (!source)
    return std::nullopt;
  return preprocessForPacking(request, *source, limits);
}

// `preparedLength` is the size before compression, which the compressed data itself does not
// carry.
std::string buildPackedText(const ShaderCompileRequest &request, size_t preparedLength,
                            const std::string &base64) {
  const SharedShaderInput &input = *request.global;
  // Each program type other than vertex gets the second heading.
  std::string text = input.programType == kProgramVertex ? "orv_vp_kld\n" : "orv_fp_kld\n";
  text += "[Meta]\n";
  text += mirel::intToString(int32_t(preparedLength)) + "\n";
  text += "[Shader]\n";
  // Counts the whole Base64 text, including the line breaks that encodeBase64 was told to put in.
  text += mirel::intToString(int32_t(base64.size())) + "\n";
  text += base64;
  text += "[ShaderEnd]\n";
  text += "[Entrypoint]\n";
  text += input.entryNames[input.programType].str() + "\n";
  uint8_t digest[16];
  // The digest covers everything up to this point and not its own section, so text added later
  // must go above this line to be covered. When hashing fails, the section is left out and the
  // text is still delivered.
  if (computeMD5(reinterpret_cast<const uint8_t *>(text.data()), text.size(), digest)) {
    char hex[33] = {};
    mirel::bytesToHex(digest, 16, hex);
    text += "[MD5]\n";
    text += hex;
    text += "\n";
  }
  return text;
}

void compileShader(ShaderCompileRequest &request, const CompileLimits &limits) {
  MIREL_ASSERT_TEXT(kShaderCompPlatformKLD == request.api, "kShaderCompPlatformKLD == data->api",
                    kUnit);
  MIREL_ASSERT_TEXT(kProgramSurface != request.global->programType,
                    "kProgramSurface != data->global->programType", kUnit);
  // Held until the function returns, so compiles run one at a time and deliverResult is called
  // under the lock too.
  mirel::Mutex::AutoLock lock(compileMutex);

  // Stays alive through the preprocessing below, which puts its job files into this source's
  // folder.
  std::optional<CheckedSource> source = writeCheckedSource(request);
  if (!source || !checkWithShadelint(request, *source, limits))
    return;
  if (std::optional<std::string> prepared = preprocessForPacking(request, *source, limits))
    packAndDeliver(request, *prepared);
}

namespace {

// Building the message can itself throw, so that is caught here. pluginRecord may still be null at
// this point, and "kld" then stands in for the platform's name.
void reportCompileFailure(ShaderCompileRequest &request, const char *reason) noexcept {
  try {
    addDiagnostic(request.errors,
                  std::string(pluginRecord ? pluginRecord->platformName : "kld") +
                      ": compiling the shader failed: " + reason,
                  0, false, kShaderDiagnosticPlatform);
  } catch (...) {
    // No memory even for the message: the engine finds no result.
  }
}

} // namespace

// The boundary for exceptions: one that left this noexcept function would end the engine's
// process. bad_alloc is caught ahead of std::exception, its base, to get a message of its own.
void invokeCompiler(ShaderCompileRequest &request) noexcept {
  try {
    compileShader(request);
  } catch (const std::bad_alloc &) {
    reportCompileFailure(request, "out of memory");
  } catch (const std::exception &exception) {
    reportCompileFailure(request, exception.what());
  } catch (...) {
    reportCompileFailure(request, "an unknown exception");
  }
}

void packAndDeliver(ShaderCompileRequest &request, const std::string &prepared) {
  // Room for the encoder's worst case: a short text grows when compressed.
  // An empty text has no room at all, as nothing can be shipped for it.
  size_t capacity = prepared.empty() ? 0 : lzmaCompressBound(prepared.size());
  // The first 5 bytes take the LZMA properties and the compressed stream follows them, so a
  // decoder finds its settings in front of the data.
  std::vector<uint8_t> blob(5 + capacity);
  size_t compressedSize = capacity;
  size_t propertiesSize = 5;
  // `compressedSize` goes in as the room available and comes out as the bytes written. Level 9, a
  // dictionary of 0x4000 (16384) bytes, lc 2, lp 0 and pb 0 make the first property byte (0 * 5 +
  // 0) * 9 + 2 = 2; -1 leaves the encoder's default, and 1 is the thread count.
  int result = LzmaCompress(blob.data() + 5, &compressedSize,
                            reinterpret_cast<const uint8_t *>(prepared.data()), prepared.size(),
                            blob.data(), &propertiesSize, 9, 0x4000, 2, 0, 0, -1, 1);
  if (result != 0) {
    reportCompressionFailure(request, result);
    return;
  }
  blob.resize(5 + compressedSize);

  std::string base64;
  mirel::encodeBase64(blob.data(), blob.size(), base64, 76, "\n");
  std::string packed = buildPackedText(request, prepared.size(), base64);
  // The pointer is into a local string and holds good only until this function returns.
  pluginRecord->deliverResult(&request.resultTarget, packed.c_str(), packed.size());
}

#ifdef _WIN32

// `out` needs room for 16 bytes for MD5 and 20 for SHA-1. It is zeroed first, so a failure leaves
// zeros there and not a partial digest.
bool computeHash(const uint8_t *bytes, size_t length, uint8_t *out, bool isMD5) {
  DWORD size = isMD5 ? 16 : 20;
  std::memset(out, 0, size);
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT asks for no stored key container, which plain hashing does not need.
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
    return false;
  HCRYPTHASH hash = 0;
  bool ok = CryptCreateHash(provider, isMD5 ? CALG_MD5 : CALG_SHA1, 0, 0, &hash);
  if (ok) {
    BYTE value[20];
    DWORD valueSize = sizeof value;
    // `valueSize` goes in as the buffer's size and comes back as the digest's; a digest of another
    // length counts as a failure and is not copied.
    ok = CryptHashData(hash, bytes, DWORD(length), 0) &&
         CryptGetHashParam(hash, HP_HASHVAL, value, &valueSize, 0) && valueSize == size;
    if (ok)
      std::memcpy(out, value, size);
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return ok;
}

#else

// Keeps the same contract as the Windows version. The digest goes to a buffer large enough for any
// EVP digest and is copied only once its length is confirmed, so `out` is never overrun.
bool computeHash(const uint8_t *bytes, size_t length, uint8_t *out, bool isMD5) {
  unsigned size = isMD5 ? 16 : 20;
  std::memset(out, 0, size);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned valueSize = 0;
  if (!EVP_Digest(bytes, length, value, &valueSize, isMD5 ? EVP_md5() : EVP_sha1(), nullptr) ||
      valueSize != size)
    return false;
  std::memcpy(out, value, size);
  return true;
}

#endif

bool computeMD5(const uint8_t *bytes, size_t length, uint8_t out[16]) {
  return computeHash(bytes, length, out, true);
}

bool computeSHA1(const uint8_t *bytes, size_t length, uint8_t out[20]) {
  return computeHash(bytes, length, out, false);
}

} // namespace kld
