// SHA-256 (FIPS 180-4), HMAC-SHA-256 (RFC 2104) and PBKDF2-HMAC-SHA-256
// (RFC 8018), freestanding. Every intermediate that depends on a key or a
// password is cleared before the routine returns.
#pragma once

#include "efi/Uefi.h"

inline constexpr UINTN SHA256_DIGEST_SIZE = 32;
inline constexpr UINTN SHA256_BLOCK_SIZE = 64;

struct Sha256Context {
  UINT32 State[8];
  UINT64 Length;  // bytes hashed so far
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN Used;  // bytes waiting in Block
};

VOID Sha256Init(Sha256Context* Context);
VOID Sha256Update(Sha256Context* Context, const VOID* Data, UINTN Size);
// Writes the digest and clears the context.
VOID Sha256Final(Sha256Context* Context, UINT8 Digest[SHA256_DIGEST_SIZE]);
VOID Sha256(const VOID* Data, UINTN Size, UINT8 Digest[SHA256_DIGEST_SIZE]);

// EFI_INVALID_PARAMETER for a NULL digest, or a NULL key or data with a
// non-zero size.
EFI_STATUS HmacSha256(const VOID* Key, UINTN KeySize, const VOID* Data, UINTN DataSize,
                      UINT8 Digest[SHA256_DIGEST_SIZE]);

// Derives KeySize bytes from Password and Salt with Iterations rounds.
// EFI_INVALID_PARAMETER for a NULL output, zero iterations, a zero or too
// large output (more than 32 x 0xFFFFFFFF bytes), or a NULL password or
// salt with a non-zero size.
EFI_STATUS Pbkdf2HmacSha256(const VOID* Password, UINTN PasswordSize, const VOID* Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8* Key, UINTN KeySize);

// Compares two buffers in time that depends on Size only; TRUE when equal.
BOOLEAN ConstantTimeEqual(const VOID* A, const VOID* B, UINTN Size);
