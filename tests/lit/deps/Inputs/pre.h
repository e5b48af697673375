/* Defines PRE as 1, so both #ifdef PRE and #if PRE hold after inclusion. */
#define PRE 1
