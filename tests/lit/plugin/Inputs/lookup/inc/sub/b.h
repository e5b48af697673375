/* Declares one global without a guard, so a second inclusion repeats the declaration. */
float from_b;
