/* Macros that expand to a division by zero or a large sum, directly, by token pasting or through a
   nested macro. */
#define PAREN(a) (a + 2) / 0
/* JOIN(x, 1) pastes its arguments into one token and gives (x1 + 2) / 0. */
#define JOIN(a, b) (a ## b + 2) / 0
#define INNER(x) (x)
/* OUTER(1) becomes (1) + 2147483647, one more than a signed 32-bit integer holds. */
#define OUTER(v) INNER(v) + 2147483647
