#pragma once

#include <cstddef>

// The LZMA SDK's one-call compression with its parameters spelled out;
// returns the SDK's result code (0 success).
int LzmaCompress(unsigned char *dest, size_t *destLen, const unsigned char *src, size_t srcLen,
                 unsigned char *outProps, size_t *outPropsSize, int level, unsigned dictSize,
                 int lc, int lp, int pb, int fb, int numThreads);

// The worst case of a stream for `length` input bytes.
size_t lzmaCompressBound(size_t length);

// The reverse: a raw stream after its 5 property bytes, without end mark, into
// exactly *destLen bytes; returns the SDK's result code.
int LzmaUncompress(unsigned char *dest, size_t *destLen, const unsigned char *src, size_t *srcLen,
                   const unsigned char *props, size_t propsSize);
