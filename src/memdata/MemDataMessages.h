// The failure texts of the in-memory data units that more than one unit
// raises, here or in a higher subsystem: one constant for each text.
//
// Users see them as the messages of the errors the driver raises, so they
// stay exactly as written; %s and %d are filled in through Format.  Plain
// constants: usable from any thread.
#pragma once

namespace kx {

// A name that no field of the list has (%s: the name as it was given).
inline constexpr const char* SFieldNotFound = "Field %s not found";
// A number outside the range of the type it is to be stored as (%s: the
// value as text).
inline constexpr const char* SValueOutOfRange = "Value is out of range: %s";
// A blob whose size would no longer fit its 32-bit length.
inline constexpr const char* SBlobTooLarge = "Blob size would exceed 4294967295 bytes";
// A reference-counted object released more often than it was taken (%s: its
// class name, %d: the count it had).
inline constexpr const char* SFreeRefCount = "%s.Free RefCount = %d";

}  // namespace kx
