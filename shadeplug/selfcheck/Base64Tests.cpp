// The Base64 self-check of the plug-in.
#include "runtime/Base64.h"

#include <UnitTest++/UnitTest++.h>

#include <cstring>
#include <string>

#line 1 "Runtime/Utilities/Base64"
SUITE(Base64Tests) {
  TEST(Base64_EncodeDecode) {
    const char input[] = "Lorem ipsum dolor sit amet, consectetuer adipiscing elit.";
    std::string encoded;
    // sizeof counts the terminating zero, so 58 bytes go in. The first 57 fill one 76-character
    // line exactly, and the zero alone becomes "AA==" on the second, which exercises both wrapping
    // and padding.
    mirel::encodeBase64(reinterpret_cast<const uint8_t *>(input), sizeof input, encoded, 76, "\n");
    CHECK_EQUAL(
        "TG9yZW0gaXBzdW0gZG9sb3Igc2l0IGFtZXQsIGNvbnNlY3RldHVlciBhZGlwaXNjaW5nIGVsaXQu\nAA==\n",
        encoded);
    uint8_t decoded[116];
    size_t length = mirel::decodeBase64(encoded, decoded, sizeof decoded);
    CHECK_EQUAL(sizeof input, length);
    CHECK(std::memcmp(decoded, input, sizeof input) == 0);
  }
}
