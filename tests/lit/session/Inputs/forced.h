#if FROM_COMMAND_LINE == 1
#error forced header sees the prologue and the -D macro
#endif
#define FROM_FORCED_HEADER
