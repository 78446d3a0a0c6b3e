// The NUMBER cases of OraNumberCases.inc (gen_number_cases.py: Python's
// decimal and float) with the rows they fill, for every test that reads
// them.
#pragma once

#include <cstdint>

namespace kx::test {

struct NumberIntRow {
  int64_t Value;
  const char* Bytes;
  const char* Text;
};
struct NumberTextRow {
  const char* Input;
  const char* Bytes;  // empty: FromText raises
  const char* Text;
  double Double;
  bool FitsInt64;
  int64_t Int64;
  int BcdPrecision;  // -1: ToBCD raises
  int BcdPlaces;
  const char* BcdDigits;
};
struct NumberDoubleRow {
  double Value;
  const char* Bytes;  // empty: FromDouble raises
};
struct NumberBcdRow {
  int Precision;
  int Places;
  bool Negative;
  const char* Digits;
  const char* Bytes;  // empty: FromBCD raises
};

#include "OraNumberCases.inc"

}  // namespace kx::test
