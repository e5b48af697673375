/* Declares a global that needs HEADER_VALUE to be known before inclusion; SCALE(a + 1, 2) gives
   ((a + 1) * (2)), so the sum is formed first. */
#define SCALE(x, y) ((x) * (y))
float4 fromHeader = SCALE(HEADER_VALUE, 2);
