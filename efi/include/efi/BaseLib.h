// Freestanding base library: memory, GUID and string helpers, the text
// formatter and RAII helpers for pool buffers and secrets.
//
// Every length this library measures is bounded by MAX_STRING_LENGTH
// (1,000,000 code units): a longer or unterminated text counts as exactly
// MAX_STRING_LENGTH units.
#pragma once

#include <stdarg.h>

#include "efi/UefiBase.h"

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------
VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length);  // overlapping ranges allowed
VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID* ZeroMem(VOID* Buffer, UINTN Length);
// Zero-fill that the compiler may not remove, for secrets.
VOID SecureZeroMem(VOID* Buffer, UINTN Length);
INTN CompareMem(const VOID* A, const VOID* B, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID* A, const EFI_GUID* B);
VOID CopyGuid(EFI_GUID* Destination, const EFI_GUID* Source);

// ---------------------------------------------------------------------------
// UTF-16 and ASCII texts
//
// A NULL text measures and compares like the empty text; comparisons order
// by unsigned code units. StrStr of an empty Search returns String.
// ---------------------------------------------------------------------------
UINTN StrLen(const CHAR16* String);    // code units before the NUL, bounded
UINTN StrSize(const CHAR16* String);   // bytes including the NUL: (StrLen + 1) * 2
INTN StrCmp(const CHAR16* A, const CHAR16* B);
INTN StrnCmp(const CHAR16* A, const CHAR16* B, UINTN Length);
const CHAR16* StrStr(const CHAR16* String, const CHAR16* Search);  // NULL when absent
// Copies Source with its NUL into Destination of DestMax code units;
// EFI_BUFFER_TOO_SMALL (nothing copied) when it does not fit,
// EFI_INVALID_PARAMETER for a NULL pointer or DestMax 0, EFI_ACCESS_DENIED
// (nothing copied) when the two texts overlap. The same for AsciiStrCpyS.
EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source);

UINTN AsciiStrLen(const CHAR8* String);
UINTN AsciiStrSize(const CHAR8* String);
INTN AsciiStrCmp(const CHAR8* A, const CHAR8* B);
INTN AsciiStrnCmp(const CHAR8* A, const CHAR8* B, UINTN Length);
EFI_STATUS AsciiStrCpyS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source);

// ---------------------------------------------------------------------------
// Text formatting
//
// Conversions: "%s" UTF-16 text, "%a" ASCII text, "%d" signed decimal of
// an int-sized argument (64-bit with 'L'), with optional zero padding and
// width ("%02d", "%04d", "%05d"), "%u" unsigned, "%x"/"%X" hex,
// "%g" a GUID given by pointer, "%016LX" a 64-bit value in upper-case hex
// ('L' or 'l' marks a 64-bit argument), "%c" one CHAR16, "%p" a pointer,
// "%%" a percent sign; flags '-', '0', '+', ' ', a width and a precision
// (digits or '*') as described in efi/base/Print.cpp. "%s" is UTF-16 and
// "%a" ASCII in both variants. A NULL text argument prints "<null string>",
// a NULL GUID "<null guid>"; an unknown directive is copied as written.
//
// BufferSize is in bytes and counts the terminator; the output is always
// NUL-terminated when BufferSize allows one unit, and is cut to fit. The
// result is the number of code units written, terminator excluded.
// ---------------------------------------------------------------------------
UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);
UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Marker);
UINTN AsciiSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...);
UINTN AsciiVSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Marker);

// ---------------------------------------------------------------------------
// Pool access
//
// Provided by the image that links this library (the driver's core, the
// test application), over its boot services: BaseAllocatePool returns
// EfiBootServicesData pool memory or NULL, BaseFreePool releases it and
// ignores NULL.
// ---------------------------------------------------------------------------
VOID* BaseAllocatePool(UINTN Size);
VOID* BaseAllocateZeroPool(UINTN Size);
VOID BaseFreePool(VOID* Buffer);

// ---------------------------------------------------------------------------
// RAII helpers
// ---------------------------------------------------------------------------

// Owns one pool block; releases it through BaseFreePool when it goes out of
// scope. Out() hands the address of the pointer to an API that fills it.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T* Pointer) : Pointer_(Pointer) {}
  PoolPtr(const PoolPtr&) = delete;
  PoolPtr& operator=(const PoolPtr&) = delete;
  PoolPtr(PoolPtr&& Other) noexcept : Pointer_(Other.Release()) {}
  PoolPtr& operator=(PoolPtr&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  ~PoolPtr() { Reset(); }

  T* Get() const { return Pointer_; }
  T* operator->() const { return Pointer_; }
  T& operator[](UINTN Index) const { return Pointer_[Index]; }
  explicit operator bool() const { return Pointer_ != nullptr; }
  T** Out() {
    Reset();
    return &Pointer_;
  }
  VOID** OutVoid() { return reinterpret_cast<VOID**>(Out()); }
  T* Release() {
    T* P = Pointer_;
    Pointer_ = nullptr;
    return P;
  }
  VOID Reset(T* Pointer = nullptr) {
    if (Pointer_ != nullptr) BaseFreePool(const_cast<VOID*>(static_cast<const VOID*>(Pointer_)));
    Pointer_ = Pointer;
  }

 private:
  T* Pointer_ = nullptr;
};

// Owns a pool text that holds a secret: on release the whole text, up to
// and including its terminator, is overwritten with zeros before the block
// returns to the pool.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(CHAR16* Text) : Text_(Text) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  CHAR16* Get() const { return Text_; }
  CHAR16** Out() {
    Wipe();
    return &Text_;
  }
  VOID Wipe();

 private:
  CHAR16* Text_ = nullptr;
};

// Owns a pool buffer of a known size that holds a secret; wipes all Size
// bytes before releasing it.
class SecretBuffer {
 public:
  SecretBuffer(VOID* Buffer, UINTN Size) : Buffer_(Buffer), Size_(Size) {}
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { Wipe(); }
  VOID* Get() const { return Buffer_; }
  UINTN Size() const { return Size_; }
  VOID Wipe();

 private:
  VOID* Buffer_;
  UINTN Size_;
};
