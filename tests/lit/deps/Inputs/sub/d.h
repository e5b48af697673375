#line 40 "renamed.h"
#define D_VALUE float4(0, 0, 0, 1)
