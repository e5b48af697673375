/*
 * Yields part_first on the first inclusion and part_again on later ones, for as long as PART_SEEN
 * stays defined.
 */
#ifndef PART_SEEN
#define PART_SEEN
part_first
#else
part_again
#endif
