/*
 * Passes D_VALUE on under a second name; C_VALUE is expanded only where it is used.
 */
#include "d.h"
#define C_VALUE D_VALUE
