/*
 * Wraps the LZMA SDK's one-call encoder and decoder, with malloc and free as their allocator.
 * Length arguments go in as capacities or available bytes and come back as the bytes written or
 * read, also when the result is an error.
 */
#include "plugin/lzma/LzmaLib.h"

#include "LzmaDec.h"
#include "LzmaEnc.h"

#include <cstdlib>

namespace {

void *allocate(void *, size_t size) { return std::malloc(size); }
void release(void *, void *address) { std::free(address); }
ISzAlloc gAllocator = {allocate, release};

} // namespace

int LzmaCompress(unsigned char *dest, size_t *destLen, const unsigned char *src, size_t srcLen,
                 unsigned char *outProps, size_t *outPropsSize, int level, unsigned dictSize,
                 int lc, int lp, int pb, int fb, int numThreads) {
  CLzmaEncProps props;
  // Sets the fields not assigned below to the SDK's defaults.
  LzmaEncProps_Init(&props);
  props.level = level;
  props.dictSize = dictSize;
  props.lc = lc;
  props.lp = lp;
  props.pb = pb;
  props.fb = fb;
  props.numThreads = numThreads;
  SizeT destSize = *destLen;
  SizeT propsSize = *outPropsSize;
  SRes result = LzmaEncode(dest, &destSize, src, srcLen, &props, outProps, &propsSize, 0, nullptr,
                           &gAllocator, &gAllocator);
  *destLen = destSize;
  *outPropsSize = propsSize;
  return result;
}

// For 3000 bytes this gives 3000 + 1000 + 128 = 4128; empty input still gets 128.
size_t lzmaCompressBound(size_t length) { return length + length / 3 + 128; }

int LzmaUncompress(unsigned char *dest, size_t *destLen, const unsigned char *src, size_t *srcLen,
                   const unsigned char *props, size_t propsSize) {
  SizeT destSize = *destLen;
  SizeT srcSize = *srcLen;
  ELzmaStatus status;
  // LZMA_FINISH_ANY lets decoding stop once dest is full, so *destLen must hold the unpacked size
  // on entry.
  SRes result = LzmaDecode(dest, &destSize, src, &srcSize, props, unsigned(propsSize),
                           LZMA_FINISH_ANY, &status, &gAllocator);
  *destLen = destSize;
  *srcLen = srcSize;
  return result;
}
