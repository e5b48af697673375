/* Declares one global, whose name shows in the including source that this header was the one
   found. */
float from_beside;
