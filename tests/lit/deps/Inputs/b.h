/* Supplies a float4 constant through a macro, so including it declares nothing by itself. */
#define B_VALUE float4(1, 2, 3, 4)
