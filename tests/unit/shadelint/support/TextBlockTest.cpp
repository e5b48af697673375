/*
 * Checks that copyText() gives a separate, NUL-terminated copy of a string, including an empty one
 * and one with a NUL inside.
 */
#include "support/TextBlock.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

TEST(TextBlock, CopiesTheTextWithATerminatingNul) {
  for (const std::string &text :
       {std::string(), std::string("shader.cg"), std::string("a\0b", 3)}) {
    TextBlock copy = copyText(text);
    EXPECT_EQ(std::string(copy.get(), text.size()), text);
    EXPECT_EQ(copy[text.size()], '\0');
    EXPECT_NE(copy.get(), text.data());
  }
}

} // namespace
