// The known answers of the logon key forms (LogonKeyCases.inc, written by
// gen_logon_vectors.py) with the row types that hold them; shared by the
// key tests and the logon exchange tests.
#pragma once

#include <cstdint>

namespace kx::test {

struct TLogonHashCase {
  const char* User;
  const char* Password;
  const char* Hash;
};
struct TLogon16Case {
  const char* User;
  const char* Password;
  const char* NewPassword;
  const char* SessionKeyText;
  const char* Result;
};
struct TLogon32Case {
  const char* User;
  const char* Password;
  const char* SessionKeyText;
  const char* Result;
};
struct TLogonVerifierCase {
  const char* Name;
  uint32_t Type;
  uint8_t Flags;
  const char* User;
  const char* Password;
  const char* NewPassword;
  const char* VerifierData;
  const char* KeySalt;
  int32_t KeyIterations;
  int32_t DerivationIterations;
  const char* SessionKeyText;
  const char* ClientKeyText;
  const char* CombinedKey;
  const char* PasswordText;
  const char* SpeedyKeyText;
  const char* ServerResponse;
};

#include "LogonKeyCases.inc"  // IWYU pragma: keep

}  // namespace kx::test
