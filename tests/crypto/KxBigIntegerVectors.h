// Expected big-integer results computed by gen_bigint_vectors.py with
// Python's integers (see that script); values are hexadecimal text.
#pragma once

#include <cstdint>

namespace kx::bigint_vectors {

struct ArithRow {
  const char *a, *b, *sum, *diff, *prod, *quot, *mod;
  int cmp;  // sign of a - b
};
struct ShiftRow {
  const char* a;
  int32_t n;
  const char *left, *right;
};
struct BitRow {
  const char *a, *b, *andv, *orv, *xorv;
};
struct RadixRow {
  const char* value;
  int32_t radix;
  const char* text;
};
struct ModPowRow {
  const char *base, *exp, *mod, *result;
};
struct InverseRow {
  const char *a, *m, *inverse, *gcd;  // inverse "" when there is none
};
struct FieldRow {
  const char *f, *a, *b, *reduced, *product, *square, *inverse, *quotient;
};

#include "KxBigInteger_vectors.inc"

}  // namespace kx::bigint_vectors
