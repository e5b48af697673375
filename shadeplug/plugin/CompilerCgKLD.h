#pragma once

#include "packing/PackingExchange.h"
#include "plugin/CompilerTools.h"
#include "plugin/EngineRecords.h"

#include <optional>
#include <string>
#include <string_view>

// The compile road: the check, then the packed, compressed source for the
// device.
namespace kld {

void compileShader(ShaderCompileRequest &request, const CompileLimits &limits = {});
// compileShader as the engine calls it: nothing thrown leaves it (the engine
// would go down); a compile cut short by one, by a lack of memory most
// likely, is reported in the request's errors and delivers nothing.
void invokeCompiler(ShaderCompileRequest &request) noexcept;
// The request's source without a leading UTF-8 byte-order mark, which would
// stand in the middle of the text once the prelude is put in front of it.
std::string shaderSource(const ShaderCompileRequest &request);
// The text without its lines of white space alone (empty ones included),
// lines as the checker reads them: a line continued into a blank one, and the
// blank one, are one line, so that no continuation comes to join another.
std::string dropBlankLines(std::string_view text);
// Every line break becomes LF, in one pass: CR LF, LF CR and CR alone are
// one line break each, as the checker reads them.
void normaliseLineEnds(std::string &text);
// The prepared text: the prelude and the shader as the checker preprocessed
// it, laid out by the packing preprocessor where that made the same program
// of it. Nothing when the checker gave no text (the reason is then in the
// request's errors).
std::optional<std::string> preprocessForPacking(ShaderCompileRequest &request,
                                                const CheckedSource &source,
                                                const CompileLimits &limits = {});
std::optional<std::string> preprocessForPacking(ShaderCompileRequest &request,
                                                const CompileLimits &limits = {});
// The string literal __FILE__ gives for a file the checker read.
std::string checkerFileLiteral(const std::string &name);
// The packing preprocessor's job for the request's shader, whose copy the
// checker read is `checkedFile`.
PackingJob packingJobOf(const ShaderCompileRequest &request, const std::string &checkedFile);
// Runs the packing preprocessor's program on a job, its files in
// `directory`; nothing, and the reason in `errors`, when it does not answer.
// `tempFailed` is set when the reason is TEMP's: a file it cannot take.
std::optional<PackingOutput> runPackingPreprocessorProgram(const PackingJob &job,
                                                           ShaderDiagnosticSet &errors,
                                                           const std::string &directory,
                                                           bool *tempFailed = nullptr,
                                                           const CompileLimits &limits = {});

// Compresses, encodes and delivers a prepared text; an encoder failure is
// reported in the request's errors instead.
void packAndDeliver(ShaderCompileRequest &request, const std::string &prepared);

// The packed text of a compressed blob (the lines up to and with the MD5
// section).
std::string buildPackedText(const ShaderCompileRequest &request, size_t preparedLength,
                            const std::string &base64);

bool computeHash(const uint8_t *bytes, size_t length, uint8_t *out, bool isMD5);
bool computeMD5(const uint8_t *bytes, size_t length, uint8_t out[16]);
bool computeSHA1(const uint8_t *bytes, size_t length, uint8_t out[20]);

} // namespace kld
