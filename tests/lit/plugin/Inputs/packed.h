/* Adds a single global float to the including source and depends on no macro or other header. */
float from_header;
