// The system-information fill: the application plays the sibling that
// signals that the system data is ready (it installs
// SystemInfoReadyProtocol) and, where the firmware has no string-update
// service (OVMF has none), the platform's string-update service too. Then
// it checks through the HII string service that the fill set the texts in
// the Main package list, against the SMBIOS records it reads itself, and
// that BiosInstallDate was created non-volatile.
#include "Harness.h"
#include "Ifr.h"

namespace harness {

namespace {

constexpr UINTN kMainList = 3;  // index of Main in kKnownLists
constexpr UINTN kStringLimit = 4096;  // bytes of a record's string set the check reads at most
// Counted in CHAR16 units with the terminator, so a text keeps at most 127 characters.
constexpr UINTN kTextCapacity = 128;

// The keys checked, with their string ids in Main (the directory's entries).
constexpr EFI_STRING_ID kProductId = 0x2B9;      // key 0x03
constexpr EFI_STRING_ID kSerialId = 0x2D3;       // key 0x04
constexpr EFI_STRING_ID kProcessorId = 0x2CC;    // key 0x2B
constexpr EFI_STRING_ID kMemorySizeId = 0x2D1;   // key 0x0E
constexpr EFI_STRING_ID kBiosVersionId = 0x2FB;  // key 0x27
constexpr EFI_STRING_ID kBiosDateId = 0x2FD;     // key 0x28
constexpr EFI_STRING_ID kInstallDateId = 0x2FF;  // key 0x26

// --- The platform's string-update service, for firmware without one ---------

EFI_STATUS EFIAPI HarnessSetString(UINTN Key, const CHAR16* Text) {
  // Stands in for the platform's service: it turns the key into a list and a string id through the
  // driver's directory protocol, then writes the text in each language the list has. An error ends
  // the work at once, and languages already written keep the new text.
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  VOID* Interface = nullptr;
  if (EFI_ERROR(gCtx.BootServices->LocateProtocol(&SetupStringDirectoryProtocolGuid, nullptr, &Interface)) ||
      Interface == nullptr || gCtx.Strings == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_HANDLE List = nullptr;
  EFI_STRING_ID Id = 0;
  EFI_STATUS Status = static_cast<SetupStringDirectoryProtocol*>(Interface)->LookupDynamicString(Key, &List, &Id);
  if (EFI_ERROR(Status)) return Status;
  UINTN Size = 0;
  Status = gCtx.Strings->GetLanguages(gCtx.Strings, List, nullptr, &Size);
  // A call without a buffer should not succeed. If it does, the status becomes EFI_NOT_FOUND, so
  // the caller is not told of a success when no text was set.
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  auto* Languages = static_cast<CHAR8*>(PoolAllocateZero(Size + 1));
  if (Languages == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = gCtx.Strings->GetLanguages(gCtx.Strings, List, Languages, &Size);
  // Cuts the list into codes in place. For "en-US;de-DE" the first turn ends at 5 and restarts at
  // 6, the second ends at 11 on the NUL, which stops the loop.
  for (UINTN Start = 0; !EFI_ERROR(Status) && Languages[Start] != 0;) {
    UINTN End = Start;
    while (Languages[End] != 0 && Languages[End] != ';') ++End;
    // Must be read before the separator is overwritten with 0; afterwards the end of one code and
    // the end of the list look the same.
    const BOOLEAN More = Languages[End] == ';';
    Languages[End] = 0;
    if (End > Start) Status = gCtx.Strings->SetString(gCtx.Strings, List, Id, Languages + Start, Text, nullptr);
    Start = More ? End + 1 : End;
  }
  PoolFree(Languages);
  return Status;
}

// Installed by address as a protocol interface, so it has to outlive the check that installs it;
// the same holds for gReadyToken, whose value the code here never reads.
const SetupStringUpdateProtocol kHarnessUpdate = {HarnessSetString};
UINT64 gReadyToken = 0x5359534952454459ull;

// --- What the SMBIOS records say ---------------------------------------------

struct Expected {
  CHAR16 Product[kTextCapacity];
  CHAR16 Serial[kTextCapacity];
  CHAR16 Processor[kTextCapacity];
  CHAR16 BiosVersion[kTextCapacity];
  CHAR16 BiosDate[kTextCapacity];
  CHAR16 MemorySize[kTextCapacity];
  // Counts the type 4 records, while Processor keeps the text of the first one only. The check of
  // KxCpuFlags needs just to know whether this is above 0.
  UINTN Processors;
  UINTN Records;
};

// String Number of the record into Out (empty when absent).
VOID RecordString(const EFI_SMBIOS_TABLE_HEADER* Header, UINTN Offset, CHAR16* Out) {
  // Out is emptied first, so each early return leaves an empty text, which Compare later treats as
  // a missing record text.
  Out[0] = 0;
  // A record may be shorter than the field's offset; the byte there would then belong to the
  // strings and not to the record.
  if (Offset >= Header->Length) return;
  const UINT8 Number = reinterpret_cast<const UINT8*>(Header)[Offset];
  if (Number == 0) return;
  // The strings follow the fixed part, each closed by a NUL, and an empty one ends the set. They
  // are numbered from 1: with "AB", "Box" and number 2, the first turn moves P by 3 bytes and the
  // second copies "Box".
  const UINT8* P = reinterpret_cast<const UINT8*>(Header) + Header->Length;
  const UINT8* Limit = P + kStringLimit;
  for (UINT8 Index = 1; P < Limit && *P != 0; ++Index) {
    const UINT8* Q = P;
    while (Q < Limit && *Q != 0) ++Q;
    if (Index == Number) {
      UINTN N = 0;
      // Widens byte by byte and cuts a long text at 127 characters, which leaves room for the
      // terminator.
      for (; P + N < Q && N + 1 < kTextCapacity; ++N) Out[N] = P[N];
      Out[N] = 0;
      return;
    }
    P = Q + 1;
  }
}

UINT32 RecordDword(const EFI_SMBIOS_TABLE_HEADER* Header, UINTN Offset) {
  // A field that is not wholly inside the record reads as 0: with a length of 0x0F, offset 0x0C
  // would need 0x10 bytes. CopyMem is used because the field need not be aligned.
  if (Offset + 4 > Header->Length) return 0;
  UINT32 Value = 0;
  CopyMem(&Value, reinterpret_cast<const UINT8*>(Header) + Offset, sizeof(Value));
  return Value;
}

BOOLEAN ReadExpected(EFI_SMBIOS_PROTOCOL* Smbios, Expected* Out) {
  ZeroMem(Out, sizeof(*Out));
  // This value asks GetNext for the first record; each call then moves Handle on, and the error
  // after the last record ends the loop.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER* Header = nullptr;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Header, nullptr)) && Header != nullptr) {
    ++Out->Records;
    // A later record of type 0, 1 or 19 replaces the texts of an earlier one. For type 4 the first
    // record decides.
    switch (Header->Type) {
      case 0:
        RecordString(Header, 0x05, Out->BiosVersion);
        RecordString(Header, 0x08, Out->BiosDate);
        break;
      case 1:
        RecordString(Header, 0x05, Out->Product);
        RecordString(Header, 0x07, Out->Serial);
        break;
      case 4:
        if (Out->Processors++ == 0) RecordString(Header, 0x10, Out->Processor);
        break;
      case 19: {
        // Both addresses are in kilobytes and the end is inclusive, hence the + 1: 0 to 0x7FFFF is
        // 0x80000 KB, shown as "512 MB".
        const UINT32 Kilobytes = RecordDword(Header, 0x08) - RecordDword(Header, 0x04) + 1;
        UnicodeSPrint(Out->MemorySize, sizeof(Out->MemorySize), u"%d MB", static_cast<int>(Kilobytes / 1024));
        break;
      }
      default:
        break;
    }
  }
  return Out->Records > 0;
}

// Compares the Main string with the expected text; notes the outcome.
VOID Compare(Check& C, const char* Name, EFI_HII_HANDLE Main, EFI_STRING_ID Id, const CHAR16* Want) {
  CHAR16* Text = nullptr;
  const EFI_STATUS Status = ReadString(Main, "en-US", Id, &Text);
  C.Detail().Text(Name).Text("=\"");
  if (EFI_ERROR(Status)) {
    C.Detail().Status(Status).Text("\" ");
    C.Fail();
    return;
  }
  C.Detail().Wide(Text, 60).Text("\" ");
  // Tested before the comparison, because an empty expectation against an empty string in Main
  // would otherwise pass without proving anything.
  if (Want[0] == 0) {
    C.Detail().Text("(the SMBIOS table has no such text) ");
    C.Fail();
  } else if (!WideEqual(Text, Want)) {
    C.Detail().Text("(expected \"").Wide(Want, 60).Text("\") ");
    C.Fail();
  }
  PoolFree(Text);
}

VOID CheckInstallDate(EFI_HII_HANDLE Main) {
  Check C("bios_install_date");
  UINT8* Data = nullptr;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  const EFI_STATUS Status = ReadVariable(u"BiosInstallDate", kSetupVariableGuid, &Data, &Size, &Attributes);
  C.Detail().Text("BiosInstallDate ").Status(Status);
  if (EFI_ERROR(Status)) {
    C.Fail();
    C.Report();
    return;
  }
  C.Detail().Char(' ').Dec(Size).Char('/').Hex(Attributes);
  if (Size != 16 || Attributes != kSettingsAttributes) {
    C.Detail().Text(" (expected 16 bytes, non-volatile 0x7)");
    C.Fail();
  }
  // Only the first four bytes are needed for the text, so it is compared even when the size or the
  // attributes were wrong.
  if (Size >= 4) {
    CHAR16 Want[16];
    // Bytes 2 and 3 are printed first with two digits each, then the year from bytes 0 and 1, low
    // byte first: D0 07 is 0x07D0, or 2000. Ten characters and the NUL fit into Want.
    UnicodeSPrint(Want, sizeof(Want), u"%02d/%02d/%04d", static_cast<int>(Data[2]), static_cast<int>(Data[3]),
                  static_cast<int>(Data[0] | (Data[1] << 8)));
    C.Detail().Char(' ');
    Compare(C, "shown", Main, kInstallDateId, Want);
  }
  PoolFree(Data);
  C.Pass();
  C.Report();
}

}  // namespace

EFI_STATUS SignalSystemInfoReady(Line& Note) {
  VOID* Interface = nullptr;
  // The update service has to be in place before the ready protocol is installed, since a listener
  // for that protocol can run during its installation and needs the service to set texts.
  if (EFI_ERROR(gCtx.BootServices->LocateProtocol(&SetupStringUpdateProtocolGuid, nullptr, &Interface))) {
    EFI_HANDLE UpdateHandle = nullptr;
    const EFI_STATUS Status = gCtx.BootServices->InstallProtocolInterface(
        &UpdateHandle, &SetupStringUpdateProtocolGuid, EFI_NATIVE_INTERFACE,
        const_cast<SetupStringUpdateProtocol*>(&kHarnessUpdate));
    Note.Text("update service installed by the application ").Status(Status).Char(' ');
  } else {
    Note.Text("firmware's update service; ");
  }
  // A null handle makes the firmware create a new one. Only this installation's status is
  // returned; a failure to install the update service shows in Note alone.
  EFI_HANDLE ReadyHandle = nullptr;
  const EFI_STATUS Ready = gCtx.BootServices->InstallProtocolInterface(&ReadyHandle, &SystemInfoReadyProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &gReadyToken);
  Note.Text("SystemInfoReady ").Status(Ready).Char(' ');
  return Ready;
}

VOID RunSysinfoChecks() {
  Check C("system_info");
  ScanPackageLists();
  EFI_HII_HANDLE Main = gCtx.Lists[kMainList].Handle;
  if (!gCtx.DriverStarted || Main == nullptr) {
    C.Detail().Text("the driver did not start or registered no Main package list");
    C.Fail();
    C.Report();
    return;
  }
  VOID* Interface = nullptr;
  if (EFI_ERROR(gCtx.BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, &Interface)) ||
      Interface == nullptr) {
    C.Detail().Text("the firmware offers no SMBIOS protocol");
    C.Fail();
    C.Report();
    return;
  }
  Expected Want;
  // Having no record does not end the check. Want is zeroed by then, so the signal is still sent
  // and each comparison reports its missing text.
  if (!ReadExpected(static_cast<EFI_SMBIOS_PROTOCOL*>(Interface), &Want)) {
    C.Detail().Text("the SMBIOS table holds no record");
    C.Fail();
  }

  // Must precede the comparisons, as it sets off the fill they look at. No wait follows, so the
  // texts have to be in place when this call returns.
  const EFI_STATUS Ready = SignalSystemInfoReady(C.Detail());
  if (EFI_ERROR(Ready)) C.Fail();

  Compare(C, "product", Main, kProductId, Want.Product);
  Compare(C, "serial", Main, kSerialId, Want.Serial);
  Compare(C, "processor", Main, kProcessorId, Want.Processor);
  Compare(C, "memory", Main, kMemorySizeId, Want.MemorySize);
  Compare(C, "bios", Main, kBiosVersionId, Want.BiosVersion);
  Compare(C, "date", Main, kBiosDateId, Want.BiosDate);

  UINT8* Flags = nullptr;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  const EFI_STATUS Status = ReadVariable(u"KxCpuFlags", kSetupVariableGuid, &Flags, &Size, &Attributes);
  C.Detail().Text("KxCpuFlags ").Status(Status);
  // The order guards the read: Flags[0] is looked at only once the variable was read and is 6
  // bytes long. It must be 1 if at least one type 4 record was found, and 0 if none was.
  if (EFI_ERROR(Status) || Size != 6 || Attributes != kVolatileAttributes ||
      Flags[0] != (Want.Processors > 0 ? 1 : 0)) {
    C.Detail().Text(" (expected 6 volatile bytes, byte 0 = processor present)");
    C.Fail();
  } else {
    C.Detail().Text(" [").Bytes(Flags, Size).Char(']');
  }
  PoolFree(Flags);
  C.Pass();
  C.Report();

  // Comes after the signal as well, because it checks a variable and a text that belong to the
  // fill. It reports as a check of its own, so its outcome does not change that of system_info.
  CheckInstallDate(Main);
}

}  // namespace harness
