// The shadelint program's entry point.

#include "driver/Driver.h"
#include "driver/Entry.h"

#ifdef _WIN32
// Both variants pass runDriver to the start-up sequence and return its result as exit code.
int wmain(int argc, wchar_t **argv) {
  return shadelint::runEntryWide(argc, argv, shadelint::runDriver);
}
#else
int main(int argc, char **argv) { return shadelint::runEntry(argc, argv, shadelint::runDriver); }
#endif
