/*
 * Byte-by-byte memory primitives that need no alignment: copying tolerates overlap, filling and
 * zeroing share one loop, and the GUID helpers copy or compare sizeof(EFI_GUID) bytes.
 */
#include "efi/BaseLib.h"

VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* D = static_cast<UINT8*>(Destination);
  const auto* S = static_cast<const UINT8*>(Source);
  if (D == S || Length == 0) return Destination;
  // With D = S + 2 and Length 5, a forward copy would overwrite S[2] before reading it, so only
  // that kind of overlap runs backwards.
  if (D < S || D >= S + Length) {
    for (UINTN I = 0; I < Length; ++I) D[I] = S[I];
  } else {
    for (UINTN I = Length; I > 0; --I) D[I - 1] = S[I - 1];
  }
  return Destination;
}

VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  auto* B = static_cast<UINT8*>(Buffer);
  for (UINTN I = 0; I < Length; ++I) B[I] = Value;
  return Buffer;
}

VOID* ZeroMem(VOID* Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

VOID SecureZeroMem(VOID* Buffer, UINTN Length) {
  // Volatile stores must be kept by the compiler, even when the buffer is never read again.
  volatile UINT8* B = static_cast<volatile UINT8*>(Buffer);
  for (UINTN I = 0; I < Length; ++I) B[I] = 0;
}

INTN CompareMem(const VOID* A, const VOID* B, UINTN Length) {
  const auto* X = static_cast<const UINT8*>(A);
  const auto* Y = static_cast<const UINT8*>(B);
  for (UINTN I = 0; I < Length; ++I) {
    if (X[I] != Y[I]) return static_cast<INTN>(X[I]) - static_cast<INTN>(Y[I]);
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID* A, const EFI_GUID* B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE; }

VOID CopyGuid(EFI_GUID* Destination, const EFI_GUID* Source) { CopyMem(Destination, Source, sizeof(EFI_GUID)); }
