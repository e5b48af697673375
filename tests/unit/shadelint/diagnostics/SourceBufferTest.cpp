/*
 * Checks how raw file bytes become the UTF-8 text of a SourceBuffer: encoding detection,
 * conversion from UTF-16, repair of malformed bytes, names and times. Clean UTF-8 is used in
 * place, while repaired or converted text goes into a new block that the buffer owns. The
 * fixture's make hands over an allocated block, and takeShown then gives the messages reported
 * while the buffer was built. Whatever the input, the text runs from begin to end and a NUL stands
 * at end. The last tests cover the conversion of calendar time and the demand for that NUL in the
 * input.
 */
#include "diagnostics/SourceBuffer.h"

#include "diagnostics/DiagnosticEngine.h"

#include "support/Allocator.h"
#include "support/FatalError.h"

#include "EngineFixture.h"
#include "TimeZoneScope.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

using shadelint::testutil::fatalCodeOf;

// Hands the bytes to a new buffer the way the file system does: an owned,
// NUL-terminated block, with an engine that records what is reported.
class SourceBufferTest : public EngineFixture {
protected:
  // The buffer was created with the fixture's engine, so it is released before the base class
  // takes its own objects down.
  void TearDown() override {
    buffer_.reset();
    EngineFixture::TearDown();
  }

  // Swapping empties the consumer's list, so the next call returns only what was reported since.
  // Loops over several inputs depend on this.
  std::vector<RecordedMessage> takeShown() {
    std::vector<RecordedMessage> shown;
    shown.swap(consumer_.messages);
    return shown;
  }

  // The returned reference is good until the next make or reset, since buffer_ then lets go of the
  // object.
  SourceBuffer &make(const std::string &bytes, const char *name = "shader.cg") {
    char *block = static_cast<char *>(allocate(bytes.size() + 1));
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = 0;
    input_ = block;
    // The true passes ownership of the block to the buffer, so the test never frees it. From here
    // on input_ serves only to compare addresses, as a repaired or converted text lies elsewhere.
    buffer_ = createSourceBuffer(block, bytes.size(), name, true, nullptr, 10, 20, engine_);
    return *buffer_;
  }

  static std::string text(const SourceBuffer &buffer) {
    // Going by the two pointers keeps embedded NULs in the result, where a C string would stop at
    // the first.
    return std::string(buffer.begin, buffer.end);
  }

  const char *input_ = nullptr;
  std::unique_ptr<SourceBuffer> buffer_;
};

TEST_F(SourceBufferTest, EmptyFileIsAnEmptyUtf8Buffer) {
  SourceBuffer &b = make("");
  EXPECT_EQ(b.encoding, EncodingUtf8);
  EXPECT_EQ(b.begin, b.end);
  EXPECT_EQ(*b.end, 0);
  EXPECT_EQ(b.bomLength, 0);
  EXPECT_TRUE(takeShown().empty());
}

TEST_F(SourceBufferTest, Utf8MarkIsKeptBeforeTheText) {
  SourceBuffer &b = make("\xEF\xBB\xBFint x;");
  EXPECT_EQ(b.encoding, EncodingUtf8);
  EXPECT_EQ(b.bomLength, 3);
  EXPECT_EQ(text(b), "int x;");
  EXPECT_EQ(b.begin, input_ + 3); // nothing to repair: no copy
  EXPECT_EQ(*b.end, 0);
}

TEST_F(SourceBufferTest, ValidTextWithAControlCharacterIsNotCopied) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  SourceBuffer &b = make("a\x07"
                         "b\n");
  // A control character earns a warning but is valid UTF-8, so the input block itself is kept.
  EXPECT_EQ(b.begin, input_);
  EXPECT_EQ(text(b), "a\x07"
                     "b\n");
  EXPECT_EQ(b.ownsStorage, 1);
  std::vector<RecordedMessage> shown = takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].severity, 3);
  EXPECT_EQ(shown[0].number, 1300u);
  EXPECT_EQ(shown[0].text, "Unexpected control character found in input file. (The recommended "
                           "file format is ASCII or UTF-8)");
  // The warning concerns the file as a whole and carries no position.
  EXPECT_FALSE(shown[0].location.isValid());
}

TEST_F(SourceBufferTest, ControlCharactersAreReportedOncePerBuffer) {
  // The overlong case shows that decoded values count too: C0 81 stands for (0 << 6) + 1, the
  // control character 1, though neither byte is one by itself. Tab, line breaks, delete and NUL
  // bring no warning.
  struct {
    const char *label;
    std::string input;
    size_t reports;
  } cases[] = {
      {"several", "\x01 a \x1F b \x0B", 1},
      {"before and after a repair", "\x07 \x80 \x0C", 1},
      {"only after a repair", "\x80 \x0E", 1},
      {"overlong control", "\xC0\x81", 1},
      {"white space and delete", "\t\r\n\x7F", 0},
      {"UTF-16 is not scanned", std::string("\xFF\xFE\x07\x00", 4), 0},
      {"embedded NUL", std::string("a\0b", 3), 0},
  };
  for (const auto &c : cases) {
    make(c.input);
    std::vector<RecordedMessage> shown = takeShown();
    EXPECT_EQ(shown.size(), c.reports) << c.label;
    for (const RecordedMessage &s : shown)
      EXPECT_EQ(s.number, 1300u) << c.label;
    buffer_.reset();
  }
}

TEST_F(SourceBufferTest, MalformedBytesAreRepairedInACopy) {
  // A malformed sequence becomes one question mark, even if it has several bytes: E3 81 before "="
  // gives a single one. An overlong form is decoded instead, so C0 AF gives (0 << 6) + 0x2F, which
  // is "/". Valid multibyte characters beside the damage stay as they are.
  struct {
    const char *label;
    std::string input;
    std::string expected;
  } cases[] = {
      {"lone continuation byte",
       "ab\x80"
       "cd",
       "ab?cd"},
      {"cut sequence before ASCII", "x\xE3\x81=1;", "x?=1;"},
      {"Latin-1 letter", "caf\xE9 = 1;", "caf? = 1;"},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       "a/b"},
      {"malformed at the end", "ab\xC3", "ab?"},
      {"NUL before a malformed byte",
       std::string("a\0b\x80"
                   "c",
                   5),
       std::string("a\0b?c", 5)},
      {"valid multibyte kept", "\xE3\x81\x82\xFF", "\xE3\x81\x82?"},
  };
  for (const auto &c : cases) {
    SourceBuffer &b = make(c.input);
    EXPECT_NE(b.begin, input_) << c.label;
    EXPECT_EQ(text(b), c.expected) << c.label;
    EXPECT_EQ(*b.end, 0) << c.label;
    EXPECT_EQ(b.ownsStorage, 1) << c.label;
    buffer_.reset();
  }
}

// The scan takes many bytes at once; tab, line feed and carriage return must
// not hide a neighbour that needs a look, wherever the pair falls in a word.
TEST_F(SourceBufferTest, UnusualBytesBesideLineBreaksAreFoundAtEveryOffset) {
  struct {
    const char *label;
    std::string inserted;
    std::string expected; // what the inserted bytes read as
    size_t reports;
  } cases[] = {
      {"control after line feed", "\n\x07", "\n\x07", 1},
      {"control before line feed", "\x1F\n", "\x1F\n", 1},
      {"control between tab and carriage return", "\t\x01\r\n", "\t\x01\r\n", 1},
      {"malformed after line feed", "\n\x80", "\n?", 0},
      {"malformed before line feed", "\xC3\n", "?\n", 0},
      {"malformed after carriage return", "\r\n\xFF\t", "\r\n?\t", 0},
      {"both", "\x0B\n\xE9", "\x0B\n?", 1},
      {"white space only", "\t\r\n\n\t", "\t\r\n\n\t", 0},
      {"valid character after line feed", "\n\xE3\x81\x82", "\n\xE3\x81\x82", 0},
      {"NUL after line feed", std::string("\n\0", 2), std::string("\n\0", 2), 0},
  };
  for (const auto &c : cases) {
    // Sixteen offsets move the inserted bytes through each position of an 8-byte or 16-byte word,
    // including pairs split across two words.
    for (size_t offset = 0; offset < 16; ++offset) {
      const std::string before(offset, 'a');
      // The filler shrinks as the offset grows, so the total length stays at 40 plus the inserted
      // bytes and only the position varies.
      const std::string after(40 - offset, 'b');
      SourceBuffer &b = make(before + c.inserted + after);
      std::string where = std::string(c.label) + " at " + std::to_string(offset);
      EXPECT_EQ(text(b), before + c.expected + after) << where;
      // A copy is made exactly when the text has to change; a control character alone does not
      // cause one.
      EXPECT_EQ(b.begin == input_, c.inserted == c.expected) << where;
      EXPECT_EQ(*b.end, 0) << where;
      std::vector<RecordedMessage> shown = takeShown();
      EXPECT_EQ(shown.size(), c.reports) << where;
      buffer_.reset();
    }
  }
}

TEST_F(SourceBufferTest, RepairKeepsTheMarkInFrontOfTheCopy) {
  SourceBuffer &b = make("\xEF\xBB\xBF"
                         "a\xFF"
                         "b");
  EXPECT_EQ(b.bomLength, 3);
  EXPECT_EQ(text(b), "a?b");
  // Callers may step back from begin by bomLength, so the copy must hold the mark as well as the
  // text.
  EXPECT_EQ(std::string(b.begin - 3, b.begin), "\xEF\xBB\xBF");
}

TEST_F(SourceBufferTest, BorrowedBytesAreCopiedWhenRepairedAndOtherwiseShared) {
  // With false for ownership the buffer points straight at these bytes, so they have to outlive
  // it; a static array does.
  static const char clean[] = "float4 c;";
  std::unique_ptr<SourceBuffer> shared =
      createSourceBuffer(clean, sizeof clean - 1, "a.cg", false, nullptr, 1, 1, nullptr);
  EXPECT_EQ(shared->begin, clean);
  EXPECT_EQ(shared->ownsStorage, 0);

  static const char broken[] = "x\x80y";
  std::unique_ptr<SourceBuffer> repaired =
      createSourceBuffer(broken, sizeof broken - 1, "b.cg", false, nullptr, 1, 1, nullptr);
  EXPECT_EQ(std::string(repaired->begin, repaired->end), "x?y");
  EXPECT_EQ(repaired->ownsStorage, 1);
  // Borrowed bytes belong to the caller, so the repair must not write into them.
  EXPECT_EQ(std::string(broken), "x\x80y");
}

TEST_F(SourceBufferTest, Utf16IsConvertedInBothByteOrders) {
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A
  // surrogate without its partner is not replaced by a question mark but encoded by itself: D83D
  // becomes ED A0 BD. An odd byte at the end is dropped.
  struct {
    const char *label;
    std::string input;
    TextEncoding encoding;
    std::string expected;
  } cases[] = {
      {"LE letter", std::string("\xFF\xFE\x41\x00", 4), EncodingUtf16LittleEndian, "A"},
      {"BE e-acute", std::string("\xFE\xFF\x00\xE9", 4), EncodingUtf16BigEndian, "\xC3\xA9"},
      {"LE three-byte", std::string("\xFF\xFE\x42\x30", 4), EncodingUtf16LittleEndian,
       "\xE3\x81\x82"},
      {"LE pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), EncodingUtf16LittleEndian,
       "\xF0\x9F\x98\x80"},
      {"BE pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), EncodingUtf16BigEndian,
       "\xF0\x9F\x98\x80"},
      {"LE lone high surrogate", std::string("\xFF\xFE\x3D\xD8\x41\x00", 6),
       EncodingUtf16LittleEndian,
       "\xED\xA0\xBD"
       "A"},
      {"BE lone low surrogate", std::string("\xFE\xFF\xDE\x00\x00\x41", 6), EncodingUtf16BigEndian,
       "\xED\xB8\x80"
       "A"},
      {"BE high surrogate at the end", std::string("\xFE\xFF\x00\x41\xD8\x3D", 6),
       EncodingUtf16BigEndian, "A\xED\xA0\xBD"},
      {"LE reversed pair", std::string("\xFF\xFE\x00\xDE\x3D\xD8", 6), EncodingUtf16LittleEndian,
       "\xED\xB8\x80\xED\xA0\xBD"},
      {"LE NUL unit kept", std::string("\xFF\xFE\x41\x00\x00\x00\x42\x00", 8),
       EncodingUtf16LittleEndian, std::string("A\0B", 3)},
      {"BE odd byte ignored", std::string("\xFE\xFF\x00\x41\x42", 5), EncodingUtf16BigEndian, "A"},
      {"LE mark only", std::string("\xFF\xFE", 2), EncodingUtf16LittleEndian, ""},
      {"BE control character", std::string("\xFE\xFF\x00\x07", 4), EncodingUtf16BigEndian, "\x07"},
  };
  for (const auto &c : cases) {
    SourceBuffer &b = make(c.input);
    EXPECT_EQ(b.encoding, c.encoding) << c.label;
    // Converted text has no mark in front of it, so nothing may be read before begin, unlike UTF-8
    // input with a mark.
    EXPECT_EQ(b.bomLength, 0) << c.label;
    EXPECT_EQ(b.ownsStorage, 1) << c.label;
    EXPECT_EQ(text(b), c.expected) << c.label;
    EXPECT_EQ(*b.end, 0) << c.label;
    buffer_.reset();
  }
}

// Every unsupported mark, and UTF-16 without a mark, which gets a text that
// names it and is marked on the buffer.
TEST_F(SourceBufferTest, UnsupportedEncodingsGiveAnEmptyBuffer) {
  const std::string unmarked =
      ": it looks like UTF-16 without a byte-order mark. Save it as UTF-8, "
      "or as UTF-16 with a byte-order mark";
  // The UTF-32 little-endian mark begins with FF FE, which is also the UTF-16 mark, so the longer
  // one has to be recognised first. In the last two rows a NUL in every second byte gives UTF-16
  // away, and its place tells the byte order: after the letter means little-endian.
  struct {
    std::string input;
    TextEncoding encoding;
    bool unmarkedUtf16 = false;
  } cases[] = {
      {"\xF7\x64\x4C"
       "abc",
       EncodingUtf1},
      {"\x2B\x2F\x76\x38"
       "abc",
       EncodingUtf7},
      {std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41", 8), EncodingUtf32BigEndian},
      {std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), EncodingUtf32LittleEndian},
      {"\xDD\x73\x66\x73"
       "abc",
       EncodingUtfEbcdic},
      {"\x0E\xFE\xFF"
       "abc",
       EncodingScsu},
      {"\xFB\xEE\x28\xFF"
       "abc",
       EncodingBocu1},
      {"\xFB\xEE\x28"
       "abc",
       EncodingBocu1},
      {std::string("i\0n\0t\0 \0x\0;\0", 12), EncodingUtf16LittleEndian, true},
      {std::string("\0i\0n\0t\0 \0x\0;", 12), EncodingUtf16BigEndian, true},
  };
  for (const auto &c : cases) {
    SourceBuffer &b = make(c.input, "dir/odd.cg");
    std::vector<RecordedMessage> shown = takeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].severity, 4);
    EXPECT_EQ(shown[0].number, 1401u);
    EXPECT_EQ(shown[0].text, "unsupported character encoding used in dir/odd.cg" +
                                 (c.unmarkedUtf16 ? unmarked : std::string()));
    EXPECT_EQ(b.unmarkedUtf16, c.unmarkedUtf16);
    EXPECT_EQ(b.encoding, c.encoding);
    EXPECT_EQ(b.begin, b.end);
    // Even the empty buffer has a readable NUL at begin, so a reader needs no special case.
    EXPECT_EQ(*b.begin, 0);
    EXPECT_EQ(b.bomLength, 0);
    EXPECT_EQ(b.ownsStorage, 0);
    buffer_.reset();
  }
}

// With a mark, UTF-16 is read; UTF-8 text with a mark or with stray NULs is
// never taken for it.
TEST_F(SourceBufferTest, NulBytesAloneDoNotMakeUtf16) {
  // The second row has NULs in the UTF-16 pattern, but its UTF-8 mark settles the encoding. In the
  // third they follow no regular pattern, so the text stays UTF-8 with its NULs kept.
  const struct {
    std::string input;
    std::string expected;
  } read[] = {
      {std::string("\xFF\xFEi\0n\0t\0", 8), "int"},
      {std::string("\xEF\xBB\xBFi\0n\0t\0", 9), std::string("i\0n\0t\0", 6)},
      {std::string("in\0t\0 x\0;", 9), std::string("in\0t\0 x\0;", 9)},
  };
  for (const auto &c : read) {
    SourceBuffer &b = make(c.input);
    EXPECT_TRUE(takeShown().empty());
    EXPECT_FALSE(b.unmarkedUtf16);
    EXPECT_EQ(text(b), c.expected);
    buffer_.reset();
  }
}

TEST_F(SourceBufferTest, NamesAndTimes) {
  SourceBuffer &b = make("x", "dir/shader.cg");
  EXPECT_STREQ(b.name, "dir/shader.cg");
  // Without a full path the display name is the same pointer as the name, not a second copy.
  EXPECT_EQ(b.displayName, b.name);
  EXPECT_EQ(b.createdTime, 10);
  EXPECT_EQ(b.modifiedTime, 20);

  // A static name is recognised by its text and never copied.
  std::string internal = "<internal>";
  std::unique_ptr<SourceBuffer> s =
      createSourceBuffer("", 0, internal.c_str(), false, nullptr, -1, 5, nullptr);
  // The pointers are compared on purpose: the name passed in lives in a std::string, yet the
  // buffer must refer to the constant.
  EXPECT_EQ(s->name, kInternalBufferName);
  EXPECT_TRUE(isStaticBufferName(s->name));
  EXPECT_EQ(s->modifiedTime, 5);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A time of -1 is replaced by the current one. The clock is read here after the buffer was made,
  // so the created time cannot be later, and 60 seconds allow for a slow run.
  EXPECT_LE(s->createdTime, now);
  EXPECT_GE(s->createdTime, now - 60);

  std::string full = "/abs/dir/shader.cg";
  std::unique_ptr<SourceBuffer> d =
      createSourceBuffer("", 0, "shader.cg", false, full.c_str(), 1, -1, nullptr);
  EXPECT_STREQ(d->displayName, "/abs/dir/shader.cg");
  // The full path is copied, so the buffer does not depend on the caller's string.
  EXPECT_NE(d->displayName, full.c_str());
  EXPECT_NE(d->modifiedTime, -1);

  std::unique_ptr<SourceBuffer> unnamed =
      createSourceBuffer("", 0, nullptr, false, nullptr, 1, 1, nullptr);
  EXPECT_EQ(unnamed->name, nullptr);
  EXPECT_EQ(unnamed->displayName, nullptr);

  EXPECT_TRUE(isStaticBufferName("<command-line>"));
  EXPECT_TRUE(isStaticBufferName("<prologue>"));
  // The whole name must match; a missing final bracket is enough to refuse it.
  EXPECT_FALSE(isStaticBufferName("<prologue"));
  EXPECT_FALSE(isStaticBufferName(nullptr));
}

TEST(CalendarTime, ConvertsLocalTimeWithoutDaylightSaving) {
  {
    TimeZoneScope zone("UTC0");
    EXPECT_EQ(calendarTimeToSeconds(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(calendarTimeToSeconds(2020, 1, 2, 3, 4, 5), 1577934245);
  }
  {
    // One hour east of UTC, with summer time from March to October.
    TimeZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The local clock is one hour ahead of UTC, so the same reading is 3600 seconds earlier.
    EXPECT_EQ(calendarTimeToSeconds(2020, 1, 2, 3, 4, 5), 1577934245 - 3600);
    // In summer the clock still counts as standard time.
    EXPECT_EQ(calendarTimeToSeconds(2020, 7, 1, 12, 0, 0), 1593604800 - 3600);
  }
}

TEST_F(SourceBufferTest, TextWithoutItsTerminatingNulIsAnInternalError) {
  // A length of 2 puts the end at "c", where a NUL is required.
  static const char bytes[] = "abcd";
  EXPECT_EQ(
      fatalCodeOf([] { createSourceBuffer(bytes, 2, "x.cg", false, nullptr, 1, 1, nullptr); }),
      FatalInternal);
}

} // namespace
