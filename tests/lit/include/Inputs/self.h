/* Emits x, then includes itself without a guard, so only the preprocessor's own nesting limit ends
   the recursion. */
x
#include "self.h"
