/*
 * Tests how source positions are encoded and resolved. A position is an id plus an offset: file
 * text is cut into chunks of 0x400000 bytes with one id each, while an expansion location names a
 * table entry and a signed displacement from that entry's spelling. The first tests check the
 * plain value types; the fixture tests register buffers, build locations from the returned ids and
 * ask for line, column, character, name or parent. Ids and entry indexes are handed out in call
 * order from 1, so many expected numbers depend on which calls ran earlier in the same test.
 * Misuse is checked by running a lambda through fatalCodeOf and comparing the code it yields.
 */
#include "diagnostics/SourceManager.h"
#include "diagnostics/UseExpansionEntries.h"

#include "diagnostics/DiagnosticEngine.h"
#include "support/CharBuffer.h"

#include "support/Allocator.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "TestSupport.h"
#include <cstring>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

// The text may hold any line-break style or be empty; tests that compare with SourceBuffer::end
// expect the terminating NUL to sit there, just past the text.
std::unique_ptr<SourceBuffer> bufferOver(const std::string &text, const char *name) {
  return testsupport::makeBuffer(text, name);
}

// Gives each test its own SourceManager, so the first buffer gets id 1 and the first expansion
// gets entry 1. Tests rely on this when they compare with literal ids and indexes.
class SourceManagerTest : public testing::Test {
protected:
  // Returns the id of the buffer's first chunk. An included file needs its includer added first,
  // because includedAt is a location made from the includer's id.
  int32_t add(const std::string &text, const char *name = "main.cg", bool isMain = false,
              bool noWarnings = false, SourceLocation includedAt = {}) {
    return sm.addBuffer(bufferOver(text, name), isMain, noWarnings, includedAt);
  }

  // A text of `size` bytes: lines of 99 letters and a line feed.
  static std::string bigText(size_t size) {
    // With this layout the answers follow from arithmetic: the byte at offset b is on line b / 100
    // + 1, column b % 100 + 1. The tests on large buffers compute their expected lines and columns
    // that way.
    std::string text(size, 'a');
    for (size_t i = 99; i < size; i += 100)
      text[i] = '\n';
    return text;
  }

  SourceManager sm;
};

// Each chunk covers offsets 0 to 0x3FFFFF, so stepping past either end moves to the neighbouring
// id. For example {1, 5} plus 0x800003 is two whole chunks and 3 bytes, giving {3, 8}. Results
// that no id can express come back as the invalid location instead of wrapping.
TEST(SourceLocationValues, OffsetByCarriesAndBorrowsAcrossChunks) {
  struct {
    SourceLocation from;
    int32_t n;
    SourceLocation expected;
  } cases[] = {
      {{1, 0x3FFFFF}, 1, {2, 0}},
      {{2, 0}, -1, {1, 0x3FFFFF}},
      {{3, 5}, -0x800000, {1, 5}},
      {{1, 5}, 0x800003, {3, 8}},
      {{1, 0x10}, -0x10, {1, 0}},
      {{1, 5}, -6, {}},               // before the first id
      {{1, 0x100}, 0x7FFFFF00, {}},   // a sum of 0x7FFFFFFF or more
      {{INT32_MAX, 0}, 0x400000, {}}, // past the largest id
      {{}, 7, {}},
  };
  for (const auto &c : cases) {
    SourceLocation moved = c.from.offsetBy(c.n);
    // The message prints the starting id, offset and distance, since the table rows carry no
    // label.
    EXPECT_EQ(moved, c.expected) << c.from.id << "+" << c.from.offset << " by " << c.n;
  }
}

TEST(SourceLocationValues, ExpansionLocationsHoldASigned22BitDisplacement) {
  SourceLocation e = makeExpansionLocation(7, -3);
  EXPECT_TRUE(e.isExpansion());
  EXPECT_EQ(e.expansionIndex(), 7u);
  EXPECT_EQ(e.displacement(), -3);
  // A negative displacement must stay inside the low 22 bits of the offset; sign bits spilling
  // above them would break this check.
  EXPECT_EQ(e.offset >> 22, 0u);
  EXPECT_EQ(e.offsetBy(10).displacement(), 7);
  EXPECT_EQ(makeExpansionLocation(1, kMaxDisplacement).displacement(), kMaxDisplacement);
  EXPECT_EQ(makeExpansionLocation(1, -kMaxDisplacement).displacement(), -kMaxDisplacement);
  // Entry indexes may use 31 bits, so the largest one has to survive the round trip next to the
  // bits that mark an expansion.
  EXPECT_EQ(makeExpansionLocation(0x7FFFFFFF, 0).expansionIndex(), 0x7FFFFFFFu);

  // Index 0 is refused, which matches the manager numbering its entries from 1.
  EXPECT_EQ(fatalCodeOf([] { makeExpansionLocation(0, 0); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { makeExpansionLocation(1, kMaxDisplacement + 1); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { makeExpansionLocation(1, -kMaxDisplacement - 1); }), FatalInternal);
  // Moving an expansion location out of range is fatal, unlike a file location, which becomes
  // invalid. There is no neighbouring entry to carry into.
  EXPECT_EQ(fatalCodeOf([] { makeExpansionLocation(1, kMaxDisplacement).offsetBy(1); }),
            FatalInternal);
  // Accessors of the other kind.
  EXPECT_EQ(fatalCodeOf([] { makeExpansionLocation(1, 0).fileId(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { makeExpansionLocation(1, 0).chunkOffset(); }), FatalInternal);
  // A location does not convert between its two kinds by itself: asking for the wrong half ends in
  // a fatal error, so callers must test isExpansion or isFile first.
  EXPECT_EQ(fatalCodeOf([] { SourceLocation{3, 4}.expansionIndex(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { SourceLocation{3, 4}.displacement(); }), FatalInternal);
  EXPECT_EQ(SourceLocation({3, 4}).fileId(), 3);
  EXPECT_EQ(SourceLocation({3, 4}).chunkOffset(), 4u);
}

TEST(SourceLocationValues, MakeFileLocationSplitsIntoChunks) {
  // The byte offset counts from the start of the chunk named by the id: two full chunks and 9
  // bytes from id 4 is {6, 9}.
  EXPECT_EQ(makeFileLocation(4, 0x400000 * 2 + 9, nullptr), (SourceLocation{6, 9}));
  // Id 0 stands for no file, so the offset is dropped and the result equals a default location.
  EXPECT_EQ(makeFileLocation(0, 123, nullptr), SourceLocation{});
  // The last byte of the last possible chunk is still valid; one byte further needs an id above
  // INT32_MAX and is fatal.
  EXPECT_EQ(makeFileLocation(INT32_MAX, 0x3FFFFF, nullptr), (SourceLocation{INT32_MAX, 0x3FFFFF}));
  EXPECT_EQ(fatalCodeOf([] { makeFileLocation(INT32_MAX, 0x400000, nullptr); }), FatalInternal);
}

// Merging gives the smallest range that covers both inputs, whatever their order. A length of -10
// at 110 covers 100 to 110, so joined with 90 to 95 it gives start 90 and length 20. Displacements
// work alike: 4 to 6 joined with -6 to -5 is 12 long. Ranges with different chunk ids or different
// entries have no common base and merge to the empty range.
TEST(SourceRangeValues, MergeAndSpanning) {
  SourceLocation l{2, 100};
  SourceLocation e1 = makeExpansionLocation(3, 4);
  SourceLocation e2 = makeExpansionLocation(3, -6);
  struct {
    const char *label;
    SourceRange a, b, merged;
  } merges[] = {
      {"disjoint", {l, 3}, {{2, 110}, 2}, {l, 12}},
      {"reversed", {{2, 110}, 2}, {l, 3}, {l, 12}},
      {"nested", {l, 20}, {{2, 105}, 2}, {l, 20}},
      {"negative length", {{2, 110}, -10}, {{2, 90}, 5}, {{2, 90}, 20}},
      {"invalid first", {}, {l, 3}, {l, 3}},
      {"invalid second", {l, 3}, {}, {l, 3}},
      {"different chunk ids", {l, 3}, {{3, 100}, 3}, {}},
      {"file and expansion", {l, 3}, {e1, 1}, {}},
      {"one expansion entry", {e1, 2}, {e2, 1}, {e2, 12}},
      {"different entries", {e1, 2}, {makeExpansionLocation(4, 0), 1}, {}},
  };
  for (const auto &m : merges)
    EXPECT_EQ(SourceRange::merge(m.a, m.b), m.merged) << m.label;

  EXPECT_EQ(SourceRange::spanning({2, 30}, {2, 10}), (SourceRange{{2, 10}, 20}));
  EXPECT_EQ(SourceRange::spanning({2, 10}, {2, 30}), (SourceRange{{2, 10}, 20}));
  // With one end invalid, the range collapses to zero length at the valid end, whichever side that
  // is.
  EXPECT_EQ(SourceRange::spanning({}, {2, 30}), (SourceRange{{2, 30}, 0}));
  EXPECT_EQ(SourceRange::spanning({2, 30}, {}), (SourceRange{{2, 30}, 0}));
  EXPECT_EQ(SourceRange::spanning(e1, e2), (SourceRange{e2, 10}));
  // A file location paired with an expansion location gives an empty range, but two locations of
  // the same kind with different ids or entries are fatal. Callers have to make sure of a common
  // base before they span.
  EXPECT_EQ(SourceRange::spanning(l, e1), SourceRange{});
  EXPECT_EQ(fatalCodeOf([] { SourceRange::spanning({2, 1}, {3, 1}); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] {
              SourceRange::spanning(makeExpansionLocation(1, 0), makeExpansionLocation(2, 0));
            }),
            FatalInternal);
  // The end is found by the same carrying as offsetBy: 0x3FFFFE + 3 is 0x400001, which is offset 1
  // of the next chunk.
  EXPECT_EQ((SourceRange{{1, 0x3FFFFE}, 3}).endLocation(), (SourceLocation{2, 1}));
}

TEST_F(SourceManagerTest, LinesAndColumnsAtLineEndsAndTheFileEnd) {
  int32_t id = add("a\n\nb");
  struct {
    uint32_t offset;
    uint32_t line;
    uint32_t column;
  } cases[] = {
      {0, 1, 1}, // 'a'
      {1, 1, 2}, // first LF: the line it ends
      {2, 1, 1}, // second LF belongs to the line before it
      {3, 3, 1}, // 'b'
      {4, 3, 2}, // terminating NUL
  };
  for (const auto &c : cases) {
    SourceLocation at = sm.makeLocation(id, c.offset);
    EXPECT_EQ(sm.lineOf(at), c.line) << c.offset;
    EXPECT_EQ(sm.columnOf(at), c.column) << c.offset;
    // The character pointer must point into the buffer itself, not into a copy, for each offset up
    // to and including the NUL.
    EXPECT_EQ(sm.characterAt(at), sm.bufferOf(id)->begin + c.offset);
  }
  // Queries on an invalid location answer with 0 or null rather than ending the run.
  EXPECT_EQ(sm.lineOf({}), 0u);
  EXPECT_EQ(sm.columnOf({}), 0u);
  EXPECT_EQ(sm.characterAt({}), nullptr);
  EXPECT_EQ(sm.fileNameOf({}), nullptr);

  int32_t empty = add("");
  EXPECT_EQ(sm.lineOf(sm.makeLocation(empty, 0)), 1u);
  EXPECT_EQ(sm.columnOf(sm.makeLocation(empty, 0)), 1u);
}

TEST_F(SourceManagerTest, LineBreakPairsCountOnce) {
  // Lines: "a" CRLF "b" LFCR "c" CR "" CR "d"
  int32_t id = add("a\r\nb\n\rc\r\rd");
  struct {
    uint32_t offset;
    uint32_t line;
  } cases[] = {{0, 1}, {3, 2}, {6, 3}, {8, 3} /* on a break */, {9, 5}};
  for (const auto &c : cases)
    EXPECT_EQ(sm.lineOf(sm.makeLocation(id, c.offset)), c.line) << c.offset;
}

TEST_F(SourceManagerTest, ColumnsCountCharactersNotBytes) {
  // e-acute, a tab, a wide character, then x.
  int32_t id = add("q\n\xC3\xA9\t\xE3\x81\x82x");
  // The two-byte letter at offset 2 and the three-byte one at offset 5 each advance the column by
  // one, as does the tab, which is not expanded to a tab stop.
  EXPECT_EQ(sm.columnOf(sm.makeLocation(id, 2)), 1u);
  EXPECT_EQ(sm.columnOf(sm.makeLocation(id, 4)), 2u); // the tab
  EXPECT_EQ(sm.columnOf(sm.makeLocation(id, 5)), 3u); // the wide character
  EXPECT_EQ(sm.columnOf(sm.makeLocation(id, 8)), 4u); // x
}

TEST_F(SourceManagerTest, BuffersAboveFourMiBTakeOneIdPerChunk) {
  int32_t first = add("x");
  EXPECT_EQ(first, 1);
  int32_t exact = add(bigText(0x400000), "exact.cg");
  // The text fills one chunk exactly, but the NUL at offset 0x400000 needs a place too, so the
  // buffer takes a second id. The next one, with 0x800032 bytes, takes ids 4 to 6.
  EXPECT_EQ(exact, 2);
  int32_t big = add(bigText(0x400000 * 2 + 50), "big.cg");
  EXPECT_EQ(big, 4); // the exact buffer took ids 2 and 3
  int32_t after = add("y");
  EXPECT_EQ(after, 7);

  // The exact buffer: last byte and terminating NUL.
  const SourceBuffer *exactBuffer = sm.bufferOf(exact);
  SourceLocation last = sm.makeLocation(exact, 0x3FFFFF);
  SourceLocation nul = sm.makeLocation(exact, 0x400000);
  EXPECT_EQ(last, (SourceLocation{exact, 0x3FFFFF}));
  EXPECT_EQ(nul, (SourceLocation{exact + 1, 0}));
  EXPECT_EQ(nul.offsetBy(-1), last);
  EXPECT_EQ(sm.characterAt(nul), exactBuffer->end);
  EXPECT_EQ(sm.bufferOf(exact + 1), exactBuffer);

  // Starts at a value no answer here has, so the checks show that the call writes steps. It
  // receives the number of chunks between the given id and the entry's first one.
  uint32_t steps = 99;
  EXPECT_EQ(sm.fileEntryOfChunk(big + 2, steps)->firstChunkId, big);
  EXPECT_EQ(steps, 2u);
  EXPECT_EQ(sm.fileEntryOfChunk(big, steps)->firstChunkId, big);
  EXPECT_EQ(steps, 0u);

  // Bytes past the first chunk: character, line and column.
  const char *begin = sm.bufferOf(big)->begin;
  uint32_t byte = 0x400000 + 0x123;
  SourceLocation at = sm.makeLocation(big, byte);
  EXPECT_EQ(at, (SourceLocation{big + 1, 0x123}));
  EXPECT_EQ(sm.characterAt(at), begin + byte);
  EXPECT_EQ(sm.lineOf(at), byte / 100 + 1);
  EXPECT_EQ(sm.columnOf(at), byte % 100 + 1);
  // fileIdOf gives the id of the chunk the place is in, not the first id of the file.
  EXPECT_EQ(sm.fileIdOf(at), big + 1);
  EXPECT_STREQ(sm.fileNameOf(at), "big.cg");

  // A line that straddles the chunk boundary (bytes 0x3FFFB0-0x400013).
  SourceLocation straddle = sm.makeLocation(big, 0x400005);
  EXPECT_EQ(sm.lineOf(straddle), 0x400005u / 100 + 1);
  // The column is counted from the line's start in the previous chunk: byte 0x400005 is 4194309,
  // so the column is 10 although the chunk offset is only 5.
  EXPECT_EQ(sm.columnOf(straddle), 0x400005u % 100 + 1);
  // The end of the text.
  SourceLocation end = sm.makeLocation(big, 0x400000 * 2 + 50);
  EXPECT_EQ(sm.characterAt(end), sm.bufferOf(big)->end);
  // The text ends partway through a line without a line feed, so the NUL is on the same line as
  // the last byte.
  EXPECT_EQ(sm.lineOf(end), (0x400000u * 2 + 49) / 100 + 1);
}

TEST_F(SourceManagerTest, LineDirectiveAddsAnAliasOrNothing) {
  int32_t id = add("l1\nl2\nl3\nl4\nl5 x\nl6\n", "main.cg", true);
  SourceLocation line5 = sm.makeLocation(id, 12);
  ASSERT_EQ(sm.lineOf(line5), 5u);

  // Same number and no name: nothing is recorded.
  EXPECT_EQ(sm.applyLineDirective(line5, nullptr, 5), SourceLocation{});
  // The next buffer getting id + 1 shows that the ignored directive used up no id.
  int32_t probe = add("p");
  EXPECT_EQ(probe, id + 1);

  SourceLocation alias = sm.applyLineDirective(line5, nullptr, 100);
  ASSERT_TRUE(alias.isFile());
  EXPECT_EQ(alias.id, probe + 1);
  // An alias takes new ids but keeps the chunk offset of its place, here 12. The same bytes can
  // then be reached through either id, and only the line and name answers differ.
  EXPECT_EQ(alias.offset, 12u);
  EXPECT_EQ(sm.lineOf(alias), 100u);
  EXPECT_EQ(sm.lineOf(alias.offsetBy(5)), 101u); // the next line
  // The column still comes from the real text: three bytes into "l5 x" is column 4.
  EXPECT_EQ(sm.columnOf(alias.offsetBy(3)), 4u);
  EXPECT_STREQ(sm.fileNameOf(alias), "main.cg");
  EXPECT_EQ(sm.physicalLocation(alias), line5);
  EXPECT_EQ(sm.characterAt(alias), sm.characterAt(line5));
  EXPECT_EQ(sm.bufferOf(alias.id), sm.bufferOf(id));
  EXPECT_EQ(sm.physicalLocation(line5), line5);
  EXPECT_EQ(sm.physicalLocation({}), SourceLocation{});

  // The directive is applied to a place that is itself in an alias. The physical location must
  // still lead through to the original buffer, at offset 17 where "l6" begins.
  SourceLocation renamed = sm.applyLineDirective(alias.offsetBy(5), copyText("gen.cg"), 7);
  EXPECT_STREQ(sm.fileNameOf(renamed), "gen.cg");
  EXPECT_EQ(sm.lineOf(renamed), 7u);
  EXPECT_EQ(sm.physicalLocation(renamed), sm.makeLocation(id, 17));
  // A name with the line already right still makes an alias.
  SourceLocation sameLine = sm.applyLineDirective(line5, copyText("keep.cg"), 5);
  EXPECT_TRUE(sameLine.isValid());
  EXPECT_EQ(sm.lineOf(sameLine), 5u);
  EXPECT_STREQ(sm.fileNameOf(sameLine), "keep.cg");
}

TEST_F(SourceManagerTest, AliasesTakeTheFlagsAndIncludeOfTheirBase) {
  int32_t main = add("#include \"a.h\"\n", "main.cg", true);
  SourceLocation includeAt = sm.makeLocation(main, 9);
  int32_t header = add("a\nb\nc\n", "a.h", false, true, includeAt);
  // Neither the no-warnings flag nor the include location is passed here; the alias must get both
  // from the header, or warnings in a silenced header would appear after a line directive.
  SourceLocation alias = sm.applyLineDirective(sm.makeLocation(header, 2), nullptr, 40);
  EXPECT_EQ(sm.includeLocationOf(alias), includeAt);
  EXPECT_TRUE(sm.isNoWarningsLocation(alias));
  EXPECT_FALSE(sm.isNoWarningsLocation(includeAt));
  EXPECT_FALSE(sm.isNoWarningsLocation({}));
}

TEST_F(SourceManagerTest, AliasInALaterChunkMapsToTheRightBytes) {
  int32_t big = add(bigText(0x400000 * 2 + 0x1000), "big.cg");
  const char *begin = sm.bufferOf(big)->begin;

  // In the second chunk.
  SourceLocation place = sm.makeLocation(big, 0x400000 + 0x200);
  uint32_t physicalLine = sm.lineOf(place);
  SourceLocation alias = sm.applyLineDirective(place, nullptr, 10);
  // The chunk offset stays 0x200 even though the alias begins in the second chunk, so chunk
  // boundaries of alias and file coincide and carrying works alike in both.
  EXPECT_EQ(alias.offset, 0x200u);
  EXPECT_EQ(sm.characterAt(alias), begin + 0x400200);
  EXPECT_EQ(sm.lineOf(alias), 10u);
  EXPECT_EQ(sm.physicalLocation(alias), place);
  // Moving on into the third chunk through the alias.
  SourceLocation further = alias.offsetBy(0x400000);
  EXPECT_EQ(sm.characterAt(further), begin + 0x800200);
  EXPECT_EQ(sm.lineOf(further), 10 + (0x800200u / 100 + 1 - physicalLine));
  EXPECT_EQ(sm.physicalLocation(further), sm.makeLocation(big, 0x800200));

  // Near the end of the first chunk, moving across its boundary.
  SourceLocation early = sm.applyLineDirective(sm.makeLocation(big, 0x3FFFF0), nullptr, 1);
  // 0x3FFFF0 + 0x20 is 0x400010, so the move carries into the alias's second id, which must map to
  // the second chunk of the real buffer.
  SourceLocation across = early.offsetBy(0x20);
  EXPECT_EQ(across.id, early.id + 1);
  EXPECT_EQ(sm.characterAt(across), begin + 0x400010);
}

TEST_F(SourceManagerTest, ExpansionEntriesAreReusedForRecentUsesOfOneMacro) {
  int32_t id = add("#define M a + b\nM M\n", "main.cg");
  // Offsets in this text: a is at 10, b at 14, and the two uses of M at 16 and 18.
  SourceRange use{sm.makeLocation(id, 16), 1};
  SourceLocation a = sm.makeLocation(id, 10);

  SourceLocation e1 = sm.addExpansion(a, use);
  ASSERT_TRUE(e1.isExpansion());
  EXPECT_EQ(e1.expansionIndex(), 1u);
  EXPECT_EQ(e1.displacement(), 0);
  // Same use and a nearby spelling, so entry 1 is shared and the distance of 4 goes into the
  // displacement instead of a second entry.
  SourceLocation e2 = sm.addExpansion(a.offsetBy(4), use);
  EXPECT_EQ(e2.expansionIndex(), 1u);
  EXPECT_EQ(e2.displacement(), 4);
  SourceLocation back = sm.addExpansion(a.offsetBy(-2), use);
  EXPECT_EQ(back.expansionIndex(), 1u);
  EXPECT_EQ(back.displacement(), -2);

  // Queries resolve through the entry to the spelling.
  EXPECT_EQ(sm.fileLocationOf(e2), a.offsetBy(4));
  EXPECT_EQ(*sm.characterAt(e2), 'b');
  EXPECT_EQ(sm.lineOf(e2), 1u);
  EXPECT_EQ(sm.columnOf(e2), 15u);
  EXPECT_EQ(sm.fileIdOf(e2), id);
  // The site is the whole use range, while the use location is only its start. For a file location
  // both are empty.
  EXPECT_EQ(sm.expansionSite(e2), use);
  EXPECT_EQ(sm.expansionUseLocation(e2), use.start);
  EXPECT_EQ(sm.expansionSite(a), SourceRange{});
  EXPECT_EQ(sm.expansionUseLocation(a), SourceLocation{});

  // A different use range always makes a new entry.
  SourceRange use2{sm.makeLocation(id, 18), 1};
  EXPECT_EQ(sm.addExpansion(a, use2).expansionIndex(), 2u);
  // An expansion spelling is resolved to its file location first.
  EXPECT_EQ(sm.addExpansion(e2, use2), makeExpansionLocation(2, 4));

  // Five newer entries push the first one out of reach.
  for (uint32_t i = 0; i < 4; ++i)
    sm.addExpansion(a, {sm.makeLocation(id, 20 + i), 1});
  EXPECT_EQ(sm.addExpansion(a, use2).expansionIndex(), 2u); // fifth most recent
  // The loop made entries 3 to 6, leaving entry 2 the fifth most recent. This is entry 7, which
  // makes entry 2 the sixth, so the same request below gets a new entry 8.
  sm.addExpansion(a, {sm.makeLocation(id, 30), 1});
  EXPECT_EQ(sm.addExpansion(a, use2).expansionIndex(), 8u);
}

TEST_F(SourceManagerTest, ExpansionReuseNeedsOneChunkAndA22BitDistance) {
  int32_t big = add(bigText(0x400000 + 0x300000), "big.cg");
  SourceRange use{sm.makeLocation(big, 0), 1};
  SourceLocation base = sm.makeLocation(big, 0x100);
  EXPECT_EQ(sm.addExpansion(base, use).expansionIndex(), 1u);
  // Just inside the displacement range.
  EXPECT_EQ(sm.addExpansion(base.offsetBy(0x1FFFFE), use), makeExpansionLocation(1, 0x1FFFFE));
  // At the limit of the range: a new entry.
  EXPECT_EQ(sm.addExpansion(base.offsetBy(0x1FFFFF), use), makeExpansionLocation(2, 0));
  // Another chunk id: a new entry.
  SourceLocation nextChunk = sm.makeLocation(big, 0x400000 + 0x100);
  EXPECT_EQ(sm.addExpansion(nextChunk, use), makeExpansionLocation(3, 0));
  EXPECT_EQ(sm.characterAt(makeExpansionLocation(3, 0)), sm.bufferOf(big)->begin + 0x400100);
}

// appendExpansionEntry returns a bare index and makes a new entry even when spelling and use
// repeat. The caller builds locations from the index with makeExpansionLocation and must keep the
// displacement in range.
TEST_F(SourceManagerTest, AppendedExpansionEntriesAreNeverShared) {
  int32_t id = add("#define M a + b\nM\n", "main.cg");
  SourceRange use{sm.makeLocation(id, 16), 1};
  SourceLocation a = sm.makeLocation(id, 10);

  uint32_t first = sm.appendExpansionEntry(a, use);
  uint32_t second = sm.appendExpansionEntry(a, use);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  SourceLocation b = makeExpansionLocation(second, 4);
  EXPECT_EQ(sm.fileLocationOf(b), a.offsetBy(4));
  EXPECT_EQ(*sm.characterAt(b), 'b');
  EXPECT_EQ(sm.expansionSite(b), use);

  // Only file locations are spellings, and every entry has a use.
  EXPECT_EQ(fatalCodeOf([&] { sm.appendExpansionEntry(b, use); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { sm.appendExpansionEntry({}, use); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { sm.appendExpansionEntry(a, {}); }), FatalInternal);
}

// What one use's tokens share: an entry per chunk they are spelled in, as
// long as the displacement reaches, however many entries others add between.
TEST_F(SourceManagerTest, UseEntriesShareOneEntryPerChunkWithinReach) {
  int32_t big = add(bigText(0x400000 + 0x300000), "big.cg");
  int32_t other = add("#define N x y\n", "other.cg");
  SourceRange use{sm.makeLocation(other, 15), 1};
  SourceLocation base = sm.makeLocation(big, 0x100);
  SourceLocation inOther = sm.makeLocation(other, 10);
  UseExpansionEntries entries;
  entries.reset(use);

  // The rows build on each other and must run in this order. Entry 1 begins at base + 8, so base
  // itself is displacement -8 and base + 0x200006 is 0x1FFFFE. One byte further begins entry 3,
  // from which base + 0x100000 is -0x100007.
  struct {
    SourceLocation spelling;
    SourceLocation expected;
  } cases[] = {
      {base.offsetBy(8), makeExpansionLocation(1, 0)},
      {base, makeExpansionLocation(1, -8)},
      {inOther, makeExpansionLocation(2, 0)},
      {base.offsetBy(0x1FFFFF + 7), makeExpansionLocation(1, 0x1FFFFE)}, // last in reach
      {inOther.offsetBy(2), makeExpansionLocation(2, 2)},
      {base.offsetBy(0x1FFFFF + 8), makeExpansionLocation(3, 0)},     // out of reach
      {base.offsetBy(0x100000), makeExpansionLocation(3, -0x100007)}, // both reach: the newer
      {base.offsetBy(-0x10), makeExpansionLocation(1, -0x18)},        // only the older reaches
      {sm.makeLocation(big, 0x400100), makeExpansionLocation(4, 0)},  // the next chunk
  };
  for (const auto &c : cases) {
    SourceLocation got = entries.locationOf(c.spelling, sm);
    EXPECT_EQ(got, c.expected) << c.spelling.id << ":" << c.spelling.offset;
    // Whichever entry is chosen, the location must lead back to the exact spelling asked for and
    // to the one use.
    EXPECT_EQ(sm.fileLocationOf(got), c.spelling);
    EXPECT_EQ(sm.expansionSite(got), use);
  }

  // Entries of other uses in between do not end the sharing.
  for (uint32_t i = 0; i < 8; ++i)
    sm.addExpansion(inOther, {sm.makeLocation(other, i), 1});
  EXPECT_EQ(entries.locationOf(inOther, sm), makeExpansionLocation(2, 0));
  // A spelling that is itself an expansion stands for its file location.
  EXPECT_EQ(entries.locationOf(makeExpansionLocation(5, 1), sm), makeExpansionLocation(2, 1));

  // Another use starts over.
  SourceRange next{sm.makeLocation(other, 2), 1};
  entries.reset(next);
  SourceLocation again = entries.locationOf(inOther, sm);
  // Entry 2 belongs to the earlier use, so it may not be shared after the reset; the next free
  // index is 13.
  EXPECT_EQ(again, makeExpansionLocation(13, 0));
  EXPECT_EQ(sm.expansionSite(again), next);
  EXPECT_EQ(fatalCodeOf([&] { entries.locationOf({}, sm); }), FatalInternal);
}

TEST_F(SourceManagerTest, IncludeAndExpansionParentsFormChains) {
  int32_t main = add("#include \"a.h\"\nX\n", "main.cg", true);
  SourceLocation inMain = sm.makeLocation(main, 9);
  // Files are added from the outside in, since each include location needs the id of the file that
  // includes it.
  int32_t a = add("#include \"b.h\"\n", "a.h", false, false, inMain);
  SourceLocation inA = sm.makeLocation(a, 9);
  int32_t b = add("int y;\n", "b.h", false, false, inA);

  std::string stack;
  // Walks from the innermost file outwards; the main file has no include location, which ends the
  // loop.
  for (SourceLocation at = sm.makeLocation(b, 4); at.isValid(); at = sm.includeLocationOf(at))
    stack += std::string(sm.fileNameOf(at)) + ":" + std::to_string(sm.lineOf(at)) + " ";
  EXPECT_EQ(stack, "b.h:1 a.h:1 main.cg:1 ");
  EXPECT_EQ(sm.includeLocationOf({}), SourceLocation{});

  // An outer macro X whose body uses an inner macro: the inner expansion's
  // use is itself an expansion location.
  int32_t defs = add("#define X Y\n#define Y 1\n", "defs.h");
  SourceRange outerUse{sm.makeLocation(main, 15), 1};
  SourceLocation yInX = sm.addExpansion(sm.makeLocation(defs, 10), outerUse);
  // The use is the Y inside X's expansion, so following use locations from the 1 gives first Y,
  // spelled in defs.h, then the X in the main file, and then an invalid location.
  SourceLocation one = sm.addExpansion(sm.makeLocation(defs, 22), {yInX, 1});
  EXPECT_EQ(*sm.characterAt(one), '1');
  std::string uses;
  for (SourceLocation at = sm.expansionUseLocation(one); at.isValid();
       at = sm.expansionUseLocation(at))
    uses += std::string(1, *sm.characterAt(at));
  EXPECT_EQ(uses, "YX");
}

TEST_F(SourceManagerTest, LiftingAndJoiningRangesAcrossMacroUses) {
  int32_t main = add("int a = M + 2;\nnext\n", "main.cg", true);
  int32_t defs = add("#define M (1)\n", "defs.h");
  SourceRange use{sm.makeLocation(main, 8), 1};
  SourceLocation inBody = sm.addExpansion(sm.makeLocation(defs, 10), use);
  SourceRange bodyRange{inBody, 3};
  SourceLocation plus = sm.makeLocation(main, 10);

  // Lifting replaces a range inside a macro body by the use that lies on the target's line, so (1)
  // from defs.h becomes the M at offset 8.
  EXPECT_EQ(sm.liftRangeTo(plus, bodyRange), use);
  EXPECT_EQ(sm.liftRangeTo(plus, {plus, 1}), (SourceRange{plus, 1}));
  EXPECT_EQ(sm.liftRangeTo({}, bodyRange), bodyRange);
  EXPECT_EQ(sm.liftRangeTo(plus, {}), SourceRange{});
  // Another line of the same file is out of reach.
  EXPECT_EQ(sm.liftRangeTo(sm.makeLocation(main, 16), bodyRange), SourceRange{});

  SourceRange two{sm.makeLocation(main, 12), 1};
  // The body range is lifted first and then joined: M at 8 and the plus at 10 give start 8, length
  // 3. Adding the 2 at offset 12 makes it 5.
  EXPECT_EQ(sm.unionRange({plus, 1}, bodyRange), (SourceRange{sm.makeLocation(main, 8), 3}));
  EXPECT_EQ(sm.unionRanges({plus, 1}, bodyRange, two), (SourceRange{sm.makeLocation(main, 8), 5}));
  // Nothing to lift: the range stays as it is.
  SourceRange elsewhere{sm.makeLocation(main, 15), 4};
  // The other range is on the second line and cannot be joined to the plus, so the first range is
  // returned alone.
  EXPECT_EQ(sm.unionRange({plus, 1}, elsewhere), (SourceRange{plus, 1}));
}

TEST_F(SourceManagerTest, ABufferRegisteredTwiceSharesOneHolder) {
  std::unique_ptr<SourceBuffer> buffer = bufferOver("int x;\n", "h.h");
  // Taken before the move; moving the unique_ptr hands over ownership but leaves the buffer at the
  // same address, so the reference stays usable while the manager holds it.
  const SourceBuffer &shared = *buffer;
  int32_t first = sm.addBuffer(std::move(buffer), false, false, {});
  int32_t main = add("main\n", "main.cg", true);
  int32_t second = sm.addBufferAgain(shared, false, false, sm.makeLocation(main, 0));
  // Only a buffer the manager holds can be registered again.
  std::unique_ptr<SourceBuffer> stranger = bufferOver("int y;\n", "g.h");
  EXPECT_EQ(fatalCodeOf([&] { sm.addBufferAgain(*stranger, false, false, {}); }), FatalInternal);
  // Registering again makes a separate file entry with its own id and include location, while both
  // ids lead to the same buffer. The walks below therefore find two holders but three entries.
  EXPECT_NE(first, second);
  EXPECT_EQ(sm.bufferOf(first), sm.bufferOf(second));
  EXPECT_EQ(sm.lineOf(sm.makeLocation(second, 6)), 1u);
  EXPECT_EQ(sm.lineOf(sm.makeLocation(first, 6)), 1u);

  std::string holders;
  for (SourceBufferHolderCursor c = sm.bufferHolders(); !c.atEnd(); c.advance())
    holders += std::string((*c).buffer->name) + " ";
  EXPECT_EQ(holders, "h.h main.cg ");

  std::string entries;
  for (FileEntryCursor c = sm.fileEntries(); !c.atEnd(); c.advance())
    entries += std::to_string((*c).firstChunkId) + ((*c).isMainFile ? "m " : " ");
  EXPECT_EQ(entries, "1 2m 3 ");
}

TEST_F(SourceManagerTest, CursorsSkipNullSlotsAndEndEmpty) {
  SourceBufferHolderCursor noHolders = sm.bufferHolders();
  EXPECT_TRUE(noHolders.atEnd());
  EXPECT_EQ(noHolders.position, nullptr);
  FileEntryCursor noEntries = sm.fileEntries();
  EXPECT_TRUE(noEntries.atEnd());
  EXPECT_EQ(noEntries.position, nullptr);

  // One byte over a chunk makes this buffer take ids 1 and 2. The cursor stops once per entry, at
  // its first id, so it goes from 1 to 3 and then to the alias.
  add(bigText(0x400000 + 1), "big.cg");
  int32_t small = add("s", "small.cg");
  SourceLocation alias = sm.applyLineDirective(sm.makeLocation(small, 0), nullptr, 9);
  std::string entries;
  for (FileEntryCursor c = sm.fileEntries(); !c.atEnd(); c.advance())
    entries += std::to_string((*c).firstChunkId) + ((*c).isAlias ? "a " : " ");
  EXPECT_EQ(entries, "1 3 " + std::to_string(alias.id) + "a ");
}

TEST_F(SourceManagerTest, MisuseIsAnInternalError) {
  int32_t id = add("abc");
  EXPECT_EQ(fatalCodeOf([&] { sm.addBuffer(nullptr, false, false, {}); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { sm.addExpansion({}, {{id, 0}, 1}); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { sm.addExpansion({id, 0}, {}); }), FatalInternal);
  uint32_t steps = 0;
  EXPECT_EQ(fatalCodeOf([&] { sm.fileEntryOfChunk(0, steps); }), FatalInternal);
  // Id 0 and an id not yet handed out are both fatal here, so the lookup is for ids that came from
  // the manager.
  EXPECT_EQ(fatalCodeOf([&] { sm.fileEntryOfChunk(id + 1, steps); }), FatalInternal);
  // No expansion was added in this test, so entry 5 does not exist.
  EXPECT_EQ(fatalCodeOf([&] { sm.lineOf(makeExpansionLocation(5, 0)); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { sm.characterAt({id, 4}); }), FatalInternal); // past the NUL
}

TEST_F(SourceManagerTest, RunningOutOfIdsReportsD0417AndEndsTheRun) {
  testsupport::RecordingConsumer consumer;
  Language uiLanguage = LanguageEnglish;
  // The engine needs the manager at construction, so the link back is set afterwards with
  // setDiagnosticEngine.
  DiagnosticEngine diagnostics(&consumer, &uiLanguage, nullptr, &sm);
  DiagnosticEngine *engine = &diagnostics;

  // Without an engine the run just ends.
  EXPECT_EQ(fatalCodeOf([&] { sm.makeLocation(INT32_MAX, 0x400000); }), FatalInternal);
  EXPECT_TRUE(consumer.messages.empty());

  // Ids are handed out from 1 upwards; the cheap way past the largest one is
  // an offset that carries beyond it.
  sm.setDiagnosticEngine(engine);
  EXPECT_EQ(sm.diagnosticEngine(), engine);
  EXPECT_EQ(sm.makeLocation(INT32_MAX, 0x3FFFFF), (SourceLocation{INT32_MAX, 0x3FFFFF}));
  // Two chunks past INT32_MAX - 1 is one id too many. Now that an engine is set, the message is
  // issued before the run ends.
  EXPECT_EQ(fatalCodeOf([&] { sm.makeLocation(INT32_MAX - 1, 0x800000); }), FatalInternal);
  // The offset is 64 bits wide: 1 << 40 bytes is 262144 chunks, a sum that must be recognised as
  // too large rather than wrap in 32 bits.
  EXPECT_EQ(fatalCodeOf([&] { makeFileLocation(INT32_MAX, uint64_t(1) << 40, engine); }),
            FatalInternal);
  EXPECT_EQ(consumer.lines(),
            (std::vector<std::string>{"D0417: internal error - out of file ids",
                                      "D0417: internal error - out of file ids"}));
  for (const testsupport::RecordedMessage &message : consumer.messages)
    EXPECT_EQ(message.severity, 4);
}

// Answers every location with a token of a fixed length.
class FixedLengthResolver : public TokenRangeResolver {
public:
  explicit FixedLengthResolver(int32_t length) : length_(length) {}
  // Stands in for a tokenizer, so a test chooses how many bytes copyRangeText reads. An invalid
  // location gives an empty range.
  SourceRange rangeAt(SourceManager &, SourceLocation location) override {
    if (!location.isValid())
      return {};
    return {location, length_};
  }

private:
  int32_t length_;
};

TEST_F(SourceManagerTest, CopyRangeTextDropsLineSplices) {
  // A backslash directly before a line break is a splice and vanishes together with the break, and
  // two-character breaks go as a pair. The offsets below count raw bytes: the backslash before k
  // is at 20 and the last splice starts at 22.
  std::string source = "ab\\\ncd\\\r\nef\\\n\rgh\\\rij\\k\\\n\nl;";
  int32_t id = add(source);
  struct {
    uint32_t offset;
    int32_t length;
    std::string expected;
  } cases[] = {
      {0, 22, "abcdefghij\\k"},         // LF, CR-LF, LF-CR, CR splices; a plain backslash stays
      {22, 4, std::string("\n") + "l"}, // a splice followed by a real line break
      {0, 2, "ab"},
      {2, 1, ""}, // a range ending inside a splice
  };
  CharBuffer text;
  // Leftover contents show that copyRangeText replaces the buffer instead of appending to it.
  text.appendString("old contents");
  for (const auto &c : cases) {
    FixedLengthResolver resolver(c.length);
    sm.copyRangeText(resolver, sm.makeLocation(id, c.offset), text);
    ASSERT_GE(text.length(), 1u);
    EXPECT_EQ(text[text.length() - 1], 0) << c.offset;
    // The length includes the terminating NUL, so one is taken off for the comparison.
    EXPECT_EQ(std::string(text.data(), text.length() - 1), c.expected) << c.offset;
  }
  FixedLengthResolver resolver(3);
  sm.copyRangeText(resolver, {}, text);
  // An invalid location yields empty text, which is still NUL-terminated and so has length 1.
  EXPECT_EQ(text.length(), 1u);

  // Blanks between the backslash and the line break still continue the line.
  int32_t blanks = add("ab\\ \t\ncd");
  // Eight raw bytes cover the whole text: four letters, the backslash, a space, a tab and the line
  // feed.
  FixedLengthResolver whole(8);
  sm.copyRangeText(whole, sm.makeLocation(blanks, 0), text);
  EXPECT_STREQ(text.data(), "abcd");
}

} // namespace
