// PasswordServiceProtocol (see PasswordService.h for what this is).
//
// Members (none takes its own interface pointer except the settings sync):
//   0 create (name, text, value): EFI_SUCCESS, the password exists now;
//     EFI_INVALID_PARAMETER for a NULL argument or a name other than
//     "AdminPW" and "PowerOnPW"; EFI_ALREADY_STARTED when it exists;
//     EFI_SECURITY_VIOLATION when the text breaks the policy; the store's
//     errors (EFI_VOLUME_CORRUPTED for a store that cannot be read, which
//     is never overwritten).
//   1 change (handle, 1, old, new): EFI_SUCCESS; EFI_INVALID_PARAMETER for
//     NULL texts or an unknown handle; EFI_NOT_FOUND when the password is
//     not set; EFI_ACCESS_DENIED when the old text is wrong (checked before
//     the policy); EFI_SECURITY_VIOLATION by policy.
//   2 clear (handle): TRUE when the password was set and is removed.
//   3 verify (handle, 1, 0, text, size): TRUE when the first `size` bytes
//     of the text (two per character, within its length, at most 2 x 32)
//     are the password.
//   7 find (name, empty text, size, record, is-set): *size below 188 gives
//     EFI_BUFFER_TOO_SMALL with the size needed; a set password gives
//     EFI_SUCCESS, is-set 1 and the record (zeroed, the handle at 0, the
//     name at 8); no such password EFI_NOT_FOUND, is-set 0, a zeroed
//     record; NULL pointers EFI_INVALID_PARAMETER.
//   13 readiness: EFI_SUCCESS (passwords may be changed).
//   14 settings sync: publishes the password flags; EFI_SUCCESS.
//   4-6, 8-12: EFI_UNSUPPORTED.
// Policy of create and change, from KX_SecurityOptions (SetupVariableGuid;
// minimum length 8 and nothing else required when it is missing or
// shorter than 7 bytes): at least the minimum length of bytes 0-1 (taken
// as 4 when smaller, 32 when larger), at most 32 characters, a symbol, a
// digit, an upper-case and a lower-case letter when bytes 2, 3, 4 and 5 ask
// for them, no space unless byte 6 allows it, never a control character.
// SetupMiscMemFlags bytes 1 (administrator) and 2 (power-on) follow the
// store after every change and at End-of-DXE, when that variable exists
// with at least 3 bytes (its other bytes and attributes kept).
#include "passwords/PasswordService.h"

#include "common/Companion.h"
#include "common/Entries.h"
#include "common/Names.h"
#include "efi/Guids.h"
#include "efi/Sha256.h"
#include "siblings/SiblingProtocols.h"

namespace companion {
namespace {

constexpr UINT32 kStoreAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The most iterations a stored hash may ask for: above the standard count
// (600000), so that a store written by an image built with another count
// stays readable.
constexpr UINT32 kMaxStoredIterations = 1000000;
constexpr UINTN kRecordNameOffset = 8;
constexpr UINTN kRecordNameUnits = 40;

struct Slot {
  const CHAR16* Name;
  UINT64 Handle;
};
constexpr Slot kSlots[2] = {{u"AdminPW", kAdminPasswordHandle}, {u"PowerOnPW", kPowerOnPasswordHandle}};

INTN SlotOfName(const CHAR16* Name) {
  for (UINTN I = 0; I < 2; ++I) {
    if (StrnCmp(Name, kSlots[I].Name, kRecordNameUnits) == 0) return static_cast<INTN>(I);
  }
  return -1;
}

INTN SlotOfHandle(UINT64 Handle) {
  for (UINTN I = 0; I < 2; ++I) {
    if (kSlots[I].Handle == Handle) return static_cast<INTN>(I);
  }
  return -1;
}

UINTN BoundedLength(const CHAR16* Text, UINTN Limit) {
  UINTN N = 0;
  while (N < Limit && Text[N] != 0) ++N;
  return N;
}

// Reads the store: a missing variable is an empty store; anything that is
// not a store is EFI_VOLUME_CORRUPTED.
EFI_STATUS LoadStore(PasswordStore* Store) {
  ZeroMem(Store, sizeof(*Store));
  Store->Magic = kPasswordStoreMagic;
  Store->Count = 2;
  UINTN Size = sizeof(*Store);
  UINT32 Attributes = 0;
  PasswordStore Read;
  EFI_STATUS Status =
      gServices.RuntimeServices->GetVariable(kPasswordStoreName, &kCompanionVariableGuid, &Attributes, &Size, &Read);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (Status == EFI_BUFFER_TOO_SMALL) return EFI_VOLUME_CORRUPTED;
  if (EFI_ERROR(Status)) return Status;
  if (Size != sizeof(Read) || Read.Magic != kPasswordStoreMagic || Read.Count != 2) return EFI_VOLUME_CORRUPTED;
  // The service writes its store without runtime access: one that the
  // operating system could have written (a password of its choosing) is
  // not taken.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) return EFI_VOLUME_CORRUPTED;
  // An iteration count far above any this service writes would make a
  // verification run for hours.
  for (const auto& Entry : Read.Entries) {
    if (Entry.IsSet > 1 || (Entry.IsSet == 1 && (Entry.Iterations == 0 || Entry.Iterations > kMaxStoredIterations)))
      return EFI_VOLUME_CORRUPTED;
  }
  CopyMem(Store, &Read, sizeof(Read));
  SecureZeroMem(&Read, sizeof(Read));
  return EFI_SUCCESS;
}

EFI_STATUS SaveStore(const PasswordStore* Store) {
  return gServices.RuntimeServices->SetVariable(kPasswordStoreName, &kCompanionVariableGuid, kStoreAttributes,
                                                sizeof(*Store), Store);
}

VOID PublishPasswordFlags() {
  PasswordStore Store;
  if (EFI_ERROR(LoadStore(&Store))) return;
  VOID* Data = nullptr;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadWholeVariable(u"SetupMiscMemFlags", &kSetupVariableGuid, &Data, &Size, &Attributes))) return;
  auto* Bytes = static_cast<UINT8*>(Data);
  if (Size >= 3) {
    const UINT8 Admin = Store.Entries[0].IsSet != 0 ? 1 : 0;
    const UINT8 PowerOn = Store.Entries[1].IsSet != 0 ? 1 : 0;
    if (Bytes[1] != Admin || Bytes[2] != PowerOn) {
      Bytes[1] = Admin;
      Bytes[2] = PowerOn;
      (void)gServices.RuntimeServices->SetVariable(u"SetupMiscMemFlags", &kSetupVariableGuid, Attributes, Size, Bytes);
    }
  }
  BaseFreePool(Data);
}

BOOLEAN Acceptable(const CHAR16* Text) {
  UINT8 Policy[7] = {static_cast<UINT8>(kPasswordStandardMinLength), 0, 0, 0, 0, 0, 0};
  VOID* Data = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(ReadWholeVariable(u"KX_SecurityOptions", &kSetupVariableGuid, &Data, &Size))) {
    if (Size >= sizeof(Policy)) CopyMem(Policy, Data, sizeof(Policy));
    BaseFreePool(Data);
  }
  UINTN MinLength = static_cast<UINTN>(Policy[0] | (Policy[1] << 8));
  if (MinLength < kPasswordMinLengthFloor) MinLength = kPasswordMinLengthFloor;
  if (MinLength > kPasswordMaxLength) MinLength = kPasswordMaxLength;
  const UINTN Length = BoundedLength(Text, kPasswordMaxLength + 1);
  if (Length < MinLength || Length > kPasswordMaxLength) return FALSE;
  BOOLEAN Symbol = FALSE, Digit = FALSE, Upper = FALSE, Lower = FALSE;
  for (UINTN I = 0; I < Length; ++I) {
    const CHAR16 C = Text[I];
    if (C < 0x20 || C == 0x7F) return FALSE;
    if (C == u' ') {
      if (Policy[6] == 0) return FALSE;
    } else if (C >= u'0' && C <= u'9') {
      Digit = TRUE;
    } else if (C >= u'A' && C <= u'Z') {
      Upper = TRUE;
    } else if (C >= u'a' && C <= u'z') {
      Lower = TRUE;
    } else {
      Symbol = TRUE;
    }
  }
  if ((Policy[2] != 0 && !Symbol) || (Policy[3] != 0 && !Digit) || (Policy[4] != 0 && !Upper) ||
      (Policy[5] != 0 && !Lower)) {
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS MakeEntry(PasswordStoreEntry* Entry, const CHAR16* Text) {
  const UINTN Size = BoundedLength(Text, kPasswordMaxLength) * sizeof(CHAR16);
  BOOLEAN FromHardware = FALSE;
  RandomBytes(Entry->Salt, sizeof(Entry->Salt), &FromHardware);
  Entry->SaltSource = FromHardware ? kSaltFromRdrand : kSaltFromFallback;
  Entry->Iterations = kPasswordIterations;
  EFI_STATUS Status = Pbkdf2HmacSha256(Text, Size, Entry->Salt, sizeof(Entry->Salt), Entry->Iterations, Entry->Hash,
                                       sizeof(Entry->Hash));
  if (EFI_ERROR(Status)) return Status;
  Entry->IsSet = 1;
  return EFI_SUCCESS;
}

BOOLEAN EntryMatches(const PasswordStoreEntry* Entry, const CHAR16* Text, UINTN Size) {
  if (Entry->IsSet != 1) return FALSE;
  UINT8 Hash[32];
  BOOLEAN Match = FALSE;
  if (!EFI_ERROR(Pbkdf2HmacSha256(Text, Size, Entry->Salt, sizeof(Entry->Salt), Entry->Iterations, Hash,
                                  sizeof(Hash)))) {
    Match = ConstantTimeEqual(Hash, Entry->Hash, sizeof(Hash));
  }
  SecureZeroMem(Hash, sizeof(Hash));
  return Match;
}

EFI_STATUS EFIAPI Create(const CHAR16* Name, const CHAR16* NewPassword, UINT64* Value) {
  if (Name == nullptr || NewPassword == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  const INTN SlotIndex = SlotOfName(Name);
  if (SlotIndex < 0) return EFI_INVALID_PARAMETER;
  PasswordStore Store;
  EFI_STATUS Status = LoadStore(&Store);
  if (EFI_ERROR(Status)) return Status;
  PasswordStoreEntry* Entry = &Store.Entries[SlotIndex];
  if (Entry->IsSet != 0) return EFI_ALREADY_STARTED;
  if (!Acceptable(NewPassword)) return EFI_SECURITY_VIOLATION;
  Status = MakeEntry(Entry, NewPassword);
  if (!EFI_ERROR(Status)) Status = SaveStore(&Store);
  SecureZeroMem(&Store, sizeof(Store));
  if (!EFI_ERROR(Status)) PublishPasswordFlags();
  return Status;
}

EFI_STATUS EFIAPI Change(UINT64 PasswordHandle, UINTN, const CHAR16* OldPassword, const CHAR16* NewPassword) {
  if (OldPassword == nullptr || NewPassword == nullptr) return EFI_INVALID_PARAMETER;
  const INTN SlotIndex = SlotOfHandle(PasswordHandle);
  if (SlotIndex < 0) return EFI_INVALID_PARAMETER;
  PasswordStore Store;
  EFI_STATUS Status = LoadStore(&Store);
  if (EFI_ERROR(Status)) return Status;
  PasswordStoreEntry* Entry = &Store.Entries[SlotIndex];
  if (Entry->IsSet == 0) return EFI_NOT_FOUND;
  const UINTN OldSize = BoundedLength(OldPassword, kPasswordMaxLength + 1) * sizeof(CHAR16);
  if (OldSize > kPasswordMaxLength * sizeof(CHAR16) || !EntryMatches(Entry, OldPassword, OldSize)) {
    SecureZeroMem(&Store, sizeof(Store));
    return EFI_ACCESS_DENIED;
  }
  if (!Acceptable(NewPassword)) {
    SecureZeroMem(&Store, sizeof(Store));
    return EFI_SECURITY_VIOLATION;
  }
  Status = MakeEntry(Entry, NewPassword);
  if (!EFI_ERROR(Status)) Status = SaveStore(&Store);
  SecureZeroMem(&Store, sizeof(Store));
  if (!EFI_ERROR(Status)) PublishPasswordFlags();
  return Status;
}

BOOLEAN EFIAPI Clear(UINT64 PasswordHandle) {
  const INTN SlotIndex = SlotOfHandle(PasswordHandle);
  if (SlotIndex < 0) return FALSE;
  PasswordStore Store;
  if (EFI_ERROR(LoadStore(&Store)) || Store.Entries[SlotIndex].IsSet == 0) return FALSE;
  ZeroMem(&Store.Entries[SlotIndex], sizeof(Store.Entries[SlotIndex]));
  const EFI_STATUS Status = SaveStore(&Store);
  SecureZeroMem(&Store, sizeof(Store));
  if (EFI_ERROR(Status)) return FALSE;
  PublishPasswordFlags();
  return TRUE;
}

BOOLEAN EFIAPI Verify(UINT64 PasswordHandle, UINTN, UINTN, const CHAR16* Password, UINTN PasswordSize) {
  const INTN SlotIndex = SlotOfHandle(PasswordHandle);
  if (SlotIndex < 0 || Password == nullptr || PasswordSize % sizeof(CHAR16) != 0 ||
      PasswordSize > kPasswordMaxLength * sizeof(CHAR16) ||
      PasswordSize > BoundedLength(Password, kPasswordMaxLength) * sizeof(CHAR16)) {
    return FALSE;
  }
  PasswordStore Store;
  if (EFI_ERROR(LoadStore(&Store))) return FALSE;
  const BOOLEAN Match = EntryMatches(&Store.Entries[SlotIndex], Password, PasswordSize);
  SecureZeroMem(&Store, sizeof(Store));
  return Match;
}

EFI_STATUS EFIAPI Find(const CHAR16* Name, const CHAR16*, UINTN* RecordSize, VOID* Record, UINT64* IsSet) {
  if (Name == nullptr || RecordSize == nullptr || IsSet == nullptr) return EFI_INVALID_PARAMETER;
  if (*RecordSize < PASSWORD_RECORD_SIZE) {
    *RecordSize = PASSWORD_RECORD_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  ZeroMem(Record, PASSWORD_RECORD_SIZE);
  *IsSet = 0;
  const INTN SlotIndex = SlotOfName(Name);
  if (SlotIndex < 0) return EFI_NOT_FOUND;
  PasswordStore Store;
  EFI_STATUS Status = LoadStore(&Store);
  if (EFI_ERROR(Status)) return Status;
  const BOOLEAN Set = Store.Entries[SlotIndex].IsSet != 0 ? TRUE : FALSE;
  SecureZeroMem(&Store, sizeof(Store));
  if (!Set) return EFI_NOT_FOUND;
  auto* Bytes = static_cast<UINT8*>(Record);
  CopyMem(Bytes, &kSlots[SlotIndex].Handle, sizeof(UINT64));
  CopyMem(Bytes + kRecordNameOffset, kSlots[SlotIndex].Name, StrSize(kSlots[SlotIndex].Name));
  *IsSet = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Readiness() { return EFI_SUCCESS; }

EFI_STATUS EFIAPI SettingsSync(UINT8, PasswordServiceProtocol*) {
  PublishPasswordFlags();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

PasswordServiceProtocol gProtocol = {Create, Change, Clear,  Verify, Unused,   Unused,   Unused,      Find,
                                     Unused, Unused, Unused, Unused, Unused, Readiness, SettingsSync};

VOID EFIAPI OnEndOfDxe(EFI_EVENT Event, VOID*) {
  PublishPasswordFlags();
  (void)gServices.BootServices->CloseEvent(Event);
}

}  // namespace
}  // namespace companion

extern "C" EFI_STATUS EFIAPI PasswordServiceEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  using namespace companion;
  EFI_STATUS Status = Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  EFI_EVENT Event = nullptr;
  (void)gServices.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr,
                                              &gEfiEndOfDxeEventGroupGuid, &Event);
  return InstallOnNewHandle(&PasswordServiceProtocolGuid, &gProtocol);
}
