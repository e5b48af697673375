/*
 * Pulls in b.h ahead of its own global, so whatever that header declares precedes from_a.
 */
#include "b.h"
float from_a;
