#pragma once

#include <cstdint>
#include <string>

// Runs the plug-in's registered self-checks: on the console (an empty results
// file) or into an NUnit XML file; with a filter, only the test of that name.
// Returns the number of failed tests.
int32_t runUnitTests(const std::string &resultsFile, const char *filter);
int32_t runAllUnitTests();
bool isRunningTests();
