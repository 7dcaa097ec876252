// Shared part of the companion drivers (see Companion.h).
#include "common/Companion.h"

#include "efi/Sha256.h"

namespace companion {

// Holds the image-wide services and the helpers that work through them: protocol installation and
// lookup, variable reads, text release and random bytes. Start must run first, because the other
// helpers and the pool functions take their tables from gServices and fail or do nothing while it
// is empty. RandomBytes tries the processor's generator and turns to FallbackBytes when that is
// absent, forced off or runs dry.
Services gServices = {nullptr, nullptr, nullptr, nullptr};
BOOLEAN gForceRandomFallback = FALSE;

EFI_STATUS Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr || SystemTable->RuntimeServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  gServices.ImageHandle = ImageHandle;
  gServices.SystemTable = SystemTable;
  gServices.BootServices = SystemTable->BootServices;
  gServices.RuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

EFI_STATUS InstallOnNewHandle(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE* Handle) {
  if (gServices.BootServices == nullptr) return EFI_NOT_READY;
  EFI_HANDLE NewHandle = nullptr;
  // NewHandle is NULL on entry, which makes the firmware create a handle instead of adding the
  // protocol to an existing one.
  EFI_STATUS Status = gServices.BootServices->InstallProtocolInterface(
      &NewHandle, const_cast<EFI_GUID*>(Protocol), EFI_NATIVE_INTERFACE, Interface);
  if (!EFI_ERROR(Status) && Handle != nullptr) *Handle = NewHandle;
  return Status;
}

EFI_STATUS Locate(const EFI_GUID* Protocol, VOID** Interface) {
  *Interface = nullptr;
  if (gServices.BootServices == nullptr) return EFI_NOT_READY;
  EFI_STATUS Status = gServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(Protocol), nullptr, Interface);
  if (EFI_ERROR(Status)) *Interface = nullptr;
  return Status;
}

EFI_STATUS ReadWholeVariable(const CHAR16* Name, const EFI_GUID* Guid, VOID** Data, UINTN* Size, UINT32* Attributes) {
  *Data = nullptr;
  *Size = 0;
  if (gServices.RuntimeServices == nullptr) return EFI_NOT_READY;
  UINTN Needed = 0;
  UINT32 Attr = 0;
  EFI_STATUS Status = gServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid),
                                                             &Attr, &Needed, nullptr);
  // Asked with a size of zero, an existing variable answers EFI_BUFFER_TOO_SMALL and leaves its
  // size in Needed. A success here brings no data and is reported as EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  VOID* Buffer = BaseAllocateZeroPool(Needed == 0 ? 1 : Needed);
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = gServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid), &Attr,
                                                  &Needed, Buffer);
  // *Data and *Size still hold NULL and 0 here, so a caller has nothing to free after an error.
  if (EFI_ERROR(Status)) {
    BaseFreePool(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Needed;
  if (Attributes != nullptr) *Attributes = Attr;
  return EFI_SUCCESS;
}

VOID WipeAndFreeText(CHAR16* Text) {
  if (Text == nullptr) return;
  SecureZeroMem(Text, StrSize(Text));
  BaseFreePool(Text);
}

namespace {

#if defined(__x86_64__)
BOOLEAN CpuHasRdrand() {
  UINT32 Eax = 1, Ebx = 0, Ecx = 0, Edx = 0;
  __asm__ volatile("cpuid" : "+a"(Eax), "=b"(Ebx), "+c"(Ecx), "=d"(Edx));
  return (Ecx & (1u << 30)) != 0 ? TRUE : FALSE;
}

BOOLEAN Rdrand64(UINT64* Value) {
  for (unsigned Try = 0; Try < 10; ++Try) {
    UINT64 V = 0;
    UINT8 Ok = 0;
    // RDRAND reports a valid value in the carry flag; setc sits in the same asm block so that no
    // other instruction can change the flag in between.
    __asm__ volatile("rdrand %0; setc %1" : "=r"(V), "=qm"(Ok) : : "cc");
    if (Ok != 0) {
      *Value = V;
      return TRUE;
    }
  }
  return FALSE;
}

UINT64 TimeStampCounter() {
  UINT32 Low = 0, High = 0;
  __asm__ volatile("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}
#else
BOOLEAN CpuHasRdrand() { return FALSE; }
BOOLEAN Rdrand64(UINT64*) { return FALSE; }
UINT64 TimeStampCounter() { return 0; }
#endif

// FALLBACK ONLY, not random: see Companion.h.
VOID FallbackBytes(UINT8* Buffer, UINTN Size) {
  static UINT64 Counter = 0;  // companion image state (no static constructor)
  UINTN Done = 0;
  while (Done < Size) {
    struct {
      UINT64 Tsc;
      UINT64 Monotonic;
      EFI_TIME Time;
      UINT64 Count;
      UINTN Where;
    } Seed;
    // Clears padding too, and leaves zeros where a service is absent.
    ZeroMem(&Seed, sizeof(Seed));
    Seed.Tsc = TimeStampCounter();
    if (gServices.BootServices != nullptr) (void)gServices.BootServices->GetNextMonotonicCount(&Seed.Monotonic);
    if (gServices.RuntimeServices != nullptr) (void)gServices.RuntimeServices->GetTime(&Seed.Time, nullptr);
    // Makes the seed of each 32-byte block differ even if the clocks stand still between two
    // rounds.
    Seed.Count = ++Counter;
    Seed.Where = reinterpret_cast<UINTN>(&Seed);
    UINT8 Digest[SHA256_DIGEST_SIZE];
    Sha256(&Seed, sizeof(Seed), Digest);
    // The last digest is cut to fit: 40 bytes take 32 from the first round and 8 from the second.
    UINTN Take = Size - Done < sizeof(Digest) ? Size - Done : sizeof(Digest);
    CopyMem(Buffer + Done, Digest, Take);
    Done += Take;
    SecureZeroMem(Digest, sizeof(Digest));
  }
}

}  // namespace

VOID RandomBytes(UINT8* Buffer, UINTN Size, BOOLEAN* FromHardware) {
  *FromHardware = FALSE;
  if (!gForceRandomFallback && CpuHasRdrand()) {
    UINTN Done = 0;
    BOOLEAN Ok = TRUE;
    while (Done < Size && Ok) {
      UINT64 Value = 0;
      Ok = Rdrand64(&Value);
      // Each value yields up to eight bytes, lowest first; a Size of 12 uses all of the first
      // value and four bytes of the second.
      for (unsigned I = 0; I < 8 && Done < Size && Ok; ++I) Buffer[Done++] = static_cast<UINT8>(Value >> (8 * I));
    }
    if (Ok) {
      *FromHardware = TRUE;
      return;
    }
  }
  // Starts again at the first byte, replacing what RDRAND had already delivered, so *FromHardware
  // describes the whole buffer.
  FallbackBytes(Buffer, Size);
}

}  // namespace companion
