// Every test runs with the per-thread allocator context installed, as the
// checker's own code does after start-up.
#include "support/Allocator.h"
#include "support/ThreadSlots.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  shadelint::AllocatorContext context;
  shadelint::AllocatorContextScope scope(context);
  shadelint::setCurrentLanguage(shadelint::LanguageEnglish);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
