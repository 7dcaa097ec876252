// The password service of the companion drivers.
//
// DEVELOPMENT STAND-IN for the platform's own password service: it gives
// the setup-menu driver working administrator and power-on passwords in a
// firmware that has none (OVMF), with no hardware-protected storage. Do
// not ship it.
//
// Storage: no password text is kept, in memory or stored. Each password is
// a salted PBKDF2-HMAC-SHA-256 hash (efi/Sha256.h) of the text's UTF-16LE
// bytes, with a 16-byte salt from RDRAND where the processor has it; on a
// processor without RDRAND the salt comes from the labelled non-random
// fallback of companion::RandomBytes, and the record says so (SaltSource).
// Each record keeps its own iteration count, so a store written with one
// count verifies under an image built with another. The records live in
// the non-volatile variable "CompanionPasswords" of the companions'
// namespace (boot-service access only).
#pragma once

#include "efi/Uefi.h"

namespace companion {

// The iteration count of new hashes: one setting of the build
// (COMPANION_PASSWORD_ITERATIONS), high by default.
extern const UINT32 kPasswordIterations;

inline constexpr UINT64 kAdminPasswordHandle = 0x5057000000000001ull;
inline constexpr UINT64 kPowerOnPasswordHandle = 0x5057000000000002ull;
inline constexpr UINTN kPasswordMaxLength = 32;
inline constexpr UINTN kPasswordMinLengthFloor = 4;
inline constexpr UINTN kPasswordStandardMinLength = 8;
inline constexpr UINTN kPasswordSaltSize = 16;
inline constexpr UINT8 kSaltFromRdrand = 1;
inline constexpr UINT8 kSaltFromFallback = 2;  // not random: see companion::RandomBytes
inline constexpr UINT32 kPasswordStoreMagic = 0x31575043;  // "CPW1"

#pragma pack(push, 1)
struct PasswordStoreEntry {
  UINT32 IsSet;
  UINT32 Iterations;
  UINT8 SaltSource;
  UINT8 Reserved[3];
  UINT8 Salt[kPasswordSaltSize];
  UINT8 Hash[32];
};
struct PasswordStore {
  UINT32 Magic;
  UINT32 Count;  // 2: administrator, power-on
  PasswordStoreEntry Entries[2];
};
#pragma pack(pop)
static_assert(sizeof(PasswordStore) == 8 + 2 * 60);

}  // namespace companion
