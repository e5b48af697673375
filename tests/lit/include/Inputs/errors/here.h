/* Holds one bare identifier, which becomes a token of the including source. */
here
