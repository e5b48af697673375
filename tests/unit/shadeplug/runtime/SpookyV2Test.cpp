/*
 * Compares SpookyHash with a table of known results, first through the single call Hash128 and
 * then through Init, Update and Final with the message cut into pieces. Both routes must give the
 * same two words for the same bytes and seeds. The last test repeats that comparison with a seed
 * other than zero.
 */
#include "runtime/SpookyV2.h"

#include <gtest/gtest.h>

#include <vector>

using mirel::SpookyHash;

namespace {

// The published SpookyHash V2 reference results: byte i of the message is
// (i + 128) mod 256, seeds 0 and 0.
struct Reference {
  size_t length;
  uint64_t h1, h2;
};
// The lengths sit on both sides of the 96-byte block and of 192 bytes, where SpookyHash changes
// from its short form to the long one.
const Reference kReferences[] = {
    {0, 0x232706fc6bf50919, 0x8b72ee65b4e851c7},   {1, 0xa3bf77d970de1d26, 0x7585c07813503b1b},
    {15, 0x68e09c3383ec01f9, 0x03fc84b7e6beb112},  {16, 0x8d4789b8f274736c, 0x571fc8b06e34f05d},
    {31, 0xf99c41b7027bca7c, 0xb7f22776b43a1e77},  {32, 0x8382f14fe5cfc8b6, 0x97bee62a5b8d415e},
    {95, 0x792b56723abae1cb, 0xb490b0d4269e5fd1},  {96, 0x37d30c651499b81a, 0x045532f32c53d362},
    {97, 0xd0d4c35da2993951, 0x5648c75caf6609e7},  {191, 0x57067b56e13d9e19, 0x2f4af0dc8be304d6},
    {192, 0x246ed6ee77e012bd, 0xd3aeed226839e477}, {193, 0x2cc90c582d05114c, 0x8d535d63e790b65c},
    {255, 0xe45ac5f92f40ee0b, 0xdae8da6dd8d25041}, {256, 0x5e31555038cebf03, 0x0cfbfa03e1bccf94},
    {383, 0x8f58873f4827f45c, 0x4991881039ffaf82}, {384, 0x15c74e1944eb5634, 0xbebbef8c7623fa2b},
    {511, 0x7195ceb7cc1c8250, 0x2e1729409b8fd713}, {512, 0x51deccb3df8499ae, 0x2e2579aaa0dc70a0},
};

std::vector<uint8_t> message(size_t length, size_t offset = 0) {
  // One spare byte in front so that the hash also reads from odd addresses.
  std::vector<uint8_t> bytes(length + offset);
  for (size_t i = 0; i < length; ++i)
    bytes[offset + i] = uint8_t(i + 128);
  return bytes;
}

TEST(SpookyV2Test, OneCallMatchesThePublishedValues) {
  for (const Reference &r : kReferences) {
    std::vector<uint8_t> bytes = message(r.length, 1);
    // Hash128 reads the seeds from these two variables and then overwrites them with the result.
    uint64_t h1 = 0, h2 = 0;
    SpookyHash::Hash128(bytes.data() + 1, r.length, &h1, &h2);
    EXPECT_EQ(h1, r.h1) << r.length;
    EXPECT_EQ(h2, r.h2) << r.length;
  }
}

TEST(SpookyV2Test, IncrementalInAnyPiecesMatchesTheOneCall) {
  // Each list is repeated until the message is used up. For example, {7, 185, 3} reaches 192 bytes
  // exactly with its second piece, and {95} keeps crossing block edges.
  const std::vector<size_t> pieceSizes[] = {{1},      {95},  {96},       {97}, {1, 95, 96, 97},
                                            {191, 1}, {192}, {7, 185, 3}};
  for (const Reference &r : kReferences) {
    std::vector<uint8_t> bytes = message(r.length);
    for (const std::vector<size_t> &sizes : pieceSizes) {
      SpookyHash hash;
      hash.Init(0, 0);
      size_t done = 0;
      for (size_t k = 0; done < r.length; ++k) {
        // The last piece is cut to what remains. For length 0 the loop is skipped, so Final
        // follows Init directly.
        size_t piece = std::min(sizes[k % sizes.size()], r.length - done);
        hash.Update(bytes.data() + done, piece);
        done += piece;
      }
      // These starting values differ from the seeds to show that Final writes its outputs without
      // using what they held.
      uint64_t h1 = 1, h2 = 2;
      hash.Final(&h1, &h2);
      EXPECT_EQ(h1, r.h1) << r.length << " in pieces of " << sizes[0];
      EXPECT_EQ(h2, r.h2) << r.length << " in pieces of " << sizes[0];
    }
  }
}

TEST(SpookyV2Test, SeedsChangeTheResult) {
  std::vector<uint8_t> bytes = message(300);
  // The 1 in b1 is the first seed, matching Init(1, 0) below.
  uint64_t a1 = 0, a2 = 0, b1 = 1, b2 = 0;
  SpookyHash::Hash128(bytes.data(), bytes.size(), &a1, &a2);
  SpookyHash::Hash128(bytes.data(), bytes.size(), &b1, &b2);
  EXPECT_NE(a1, b1);
  SpookyHash hash;
  hash.Init(1, 0);
  hash.Update(bytes.data(), bytes.size());
  uint64_t c1, c2;
  hash.Final(&c1, &c2);
  EXPECT_EQ(c1, b1);
  EXPECT_EQ(c2, b2);
}

} // namespace
