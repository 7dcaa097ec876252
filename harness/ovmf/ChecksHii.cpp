// Checks of what the driver registered in the HII database: the five
// package lists, their sizes, the form-set device handles, the published
// form-set handle protocol, the form-set headers, languages and strings.
#include "Ifr.h"

namespace harness {

namespace {

// CheckLanguages compares this text byte for byte and its sizeof with the size the string service
// asks for, so the order of the codes, the semicolons and the closing NUL all count. Fifteen codes
// of 5 characters, 14 semicolons and the NUL make 90 bytes.
constexpr char kLanguages[] =
    "en-US;da-DA;de-DE;es-ES;fi-FI;fr-FR;it-IT;ja-JA;nl-BE;no-NO;pt-PT;sv-SV;zh-CN;zh-TW;ru-RU";

constexpr UINTN kStringsList = 4;  // index of the strings-only list in kKnownLists

// Counts the entries of gCtx.Lists that hold a handle, so the answer reflects the latest scan, not
// the database as it is now.
UINTN ListsPresent() {
  UINTN N = 0;
  for (const auto& L : gCtx.Lists) N += L.Handle != nullptr ? 1 : 0;
  return N;
}

// "no package list is registered": the driver does not register yet.
BOOLEAN SkipWithoutLists(Check& C) {
  // One list is enough to go on. With one of the five present the check runs and reports the other
  // four as failures; only a machine with none of them skips.
  if (ListsPresent() != 0) return FALSE;
  C.Detail().Text("no package list with a setup GUID is registered");
  C.Skip();
  return TRUE;
}

VOID CheckPackageLists() {
  Check C("package_lists");
  // The database is tested before the skip, so a missing HII database counts as a failure and not
  // as a driver that has yet to register.
  if (gCtx.Database == nullptr) {
    C.Detail().Text("HII database protocol not found");
    C.Fail();
  } else if (!SkipWithoutLists(C)) {
    for (UINTN K = 0; K < kPackageListCount; ++K) {
      const FoundList& F = gCtx.Lists[K];
      C.Detail().Text(kKnownLists[K].Name).Char('=').Dec(F.Count).Char(' ');
      // Zero and duplicate registrations both fail here, and the loop still prints the count of
      // the remaining lists.
      if (F.Count != 1) C.Fail();
    }
    // The wording depends on the failures noted so far, so it has to be chosen after the loop. The
    // Pass that follows is called even after a Fail; the checks rely on it leaving an earlier
    // failure in place.
    C.Detail().Text(C.Failed() ? "(each GUID must be registered exactly once)" : "(each GUID once)");
    C.Pass();
  }
  C.Report();
}

// Parses "GUID SIZE" lines of SIZES.TXT; SIZE is decimal or 0x-hex.
BOOLEAN ParseHexDigit(char C, UINT32* Value) {
  // Accepts one digit of either case, for example 'b' gives 98 - 97 + 10 = 11. When the character
  // is no hex digit, *Value stays as it was.
  if (C >= '0' && C <= '9')
    *Value = static_cast<UINT32>(C - '0');
  else if (C >= 'a' && C <= 'f')
    *Value = static_cast<UINT32>(C - 'a' + 10);
  else if (C >= 'A' && C <= 'F')
    *Value = static_cast<UINT32>(C - 'A' + 10);
  else
    return FALSE;
  return TRUE;
}

// Reads up to 36 characters from P and stops at the first wrong one; ParseSizes makes sure
// beforehand that the line is long enough. G is written only after the whole text has parsed, so
// it is untouched on FALSE.
BOOLEAN ParseGuidText(const char* P, EFI_GUID* G) {
  // 8-4-4-4-12
  UINT8 Raw[16];
  UINTN Digit = 0;
  for (UINTN I = 0; I < 36; ++I) {
    // The dashes sit at fixed places and do not advance Digit, so the 32 remaining characters fill
    // exactly the 16 bytes of Raw.
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      if (P[I] != '-') return FALSE;
      continue;
    }
    UINT32 V = 0;
    if (!ParseHexDigit(P[I], &V)) return FALSE;
    // The even digit assigns the whole byte and the odd one adds the low half, which is why Raw
    // needs no clearing first. "3F" gives 0x30, then 0x3F.
    if (Digit % 2 == 0)
      Raw[Digit / 2] = static_cast<UINT8>(V << 4);
    else
      Raw[Digit / 2] = static_cast<UINT8>(Raw[Digit / 2] | V);
    ++Digit;
  }
  // Raw holds the bytes in the order of the text. The first three fields are numbers written with
  // the highest byte first, so 12 34 AB CD becomes Data1 = 0x1234ABCD; Data4 is a plain byte array
  // and is copied in order.
  G->Data1 = (static_cast<UINT32>(Raw[0]) << 24) | (static_cast<UINT32>(Raw[1]) << 16) |
             (static_cast<UINT32>(Raw[2]) << 8) | Raw[3];
  G->Data2 = static_cast<UINT16>((Raw[4] << 8) | Raw[5]);
  G->Data3 = static_cast<UINT16>((Raw[6] << 8) | Raw[7]);
  for (UINTN I = 0; I < 8; ++I) G->Data4[I] = Raw[8 + I];
  return TRUE;
}

// Result of ParseSizes, indexed like kKnownLists. Known tells a list without a line from one whose
// size is 0, and MalformedLine counts from 1 and means something only when Malformed is set. The
// caller must zero the structure, because the parser writes only what it finds.
struct ExpectedSizes {
  BOOLEAN Known[kPackageListCount];
  UINT64 Size[kPackageListCount];
  BOOLEAN Malformed;
  UINTN MalformedLine;
};

// Walks the text line by line up to its NUL and stops at the first line it cannot read. Sizes from
// earlier lines are then already stored, so the caller has to look at Malformed before using them.
VOID ParseSizes(const char* Text, ExpectedSizes* Out) {
  UINTN LineNumber = 0;
  const char* P = Text;
  while (*P != 0) {
    ++LineNumber;
    const char* LineEnd = P;
    while (*LineEnd != 0 && *LineEnd != '\n') ++LineEnd;
    const char* Q = P;
    while (Q < LineEnd && (*Q == ' ' || *Q == '\t' || *Q == '\r')) ++Q;
    // Blank lines and lines starting with '#' are passed over, but they have been counted, so a
    // reported line number matches the file.
    if (Q < LineEnd && *Q != '#') {
      EFI_GUID G;
      // 38 is the 36 characters of a GUID plus a separator and at least one digit. The length test
      // comes first so that ParseGuidText does not run on into the next line.
      if (LineEnd - Q < 38 || !ParseGuidText(Q, &G)) {
        Out->Malformed = TRUE;
        Out->MalformedLine = LineNumber;
        return;
      }
      Q += 36;
      while (Q < LineEnd && (*Q == ' ' || *Q == '\t')) ++Q;
      UINT64 Value = 0;
      // The Q + 1 test keeps the look at the second character inside the line. A bare "0x" passes
      // here, but is rejected below because no digit follows.
      BOOLEAN Hex = Q + 1 < LineEnd && Q[0] == '0' && (Q[1] == 'x' || Q[1] == 'X');
      if (Hex) Q += 2;
      UINTN Digits = 0;
      // A carriage return or a space ends the number, so files with CR LF line ends parse as well
      // and text after a space is ignored. Another character that is no digit of the chosen base
      // makes the line malformed.
      for (; Q < LineEnd && *Q != '\r' && *Q != ' '; ++Q, ++Digits) {
        UINT32 V = 0;
        if (Hex ? !ParseHexDigit(*Q, &V) : (*Q < '0' || *Q > '9')) {
          Out->Malformed = TRUE;
          Out->MalformedLine = LineNumber;
          return;
        }
        // Each digit shifts the value by one place: "0x1F" goes 0, 1, 1 * 16 + 15 = 31. In decimal
        // V stays 0 and the digit comes from the character itself.
        Value = Value * (Hex ? 16 : 10) + (Hex ? V : static_cast<UINT32>(*Q - '0'));
      }
      if (Digits == 0) {
        Out->Malformed = TRUE;
        Out->MalformedLine = LineNumber;
        return;
      }
      // A GUID that is not in kKnownLists matches nothing and its line is dropped. If a GUID
      // appears on two lines, the later size replaces the earlier one.
      for (UINTN K = 0; K < kPackageListCount; ++K) {
        if (CompareGuid(&G, &kKnownLists[K].Guid)) {
          Out->Known[K] = TRUE;
          Out->Size[K] = Value;
        }
      }
    }
    // Steps over the newline, but stays on the terminator when the last line has no newline, so
    // the outer loop ends there.
    P = *LineEnd == 0 ? LineEnd : LineEnd + 1;
  }
}

// Sizes of an exported list: the whole PackageLength, and the part that is
// not a device-path package (the database adds one for a list registered
// with a device handle).
struct ExportedSizes {
  UINT32 PackageLength;
  UINT32 WithoutDevicePath;
  UINT32 DevicePathPackages;
  // TRUE only when an END package was met and its last byte is also the last byte of the list.
  BOOLEAN EndsWithEnd;
};

// Walks the packages of an exported list, where Size is the size of the buffer. FALSE means that
// the list claims more than the buffer holds, or that a package is shorter than its own header or
// runs past the list; the fields of Out are then not all filled in.
BOOLEAN MeasureExport(const EFI_HII_PACKAGE_LIST_HEADER* List, UINTN Size, ExportedSizes* Out) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(List);
  *Out = {};
  Out->PackageLength = List->PackageLength;
  if (List->PackageLength > Size) return FALSE;
  UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  UINT32 DevicePath = 0;
  // The condition guarantees that the four header bytes read below lie inside the list.
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= List->PackageLength) {
    // A package header is a 24-bit length, low byte first, followed by an 8-bit type: 34 12 00 04
    // is a package of 0x1234 bytes and type 4. The length includes the header.
    UINT32 Length = static_cast<UINT32>(Bytes[Offset] | (Bytes[Offset + 1] << 8) | (Bytes[Offset + 2] << 16));
    UINT8 Type = Bytes[Offset + 3];
    // Without the lower bound a length of 0 would leave Offset where it is and the loop would
    // never end.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Offset + Length > List->PackageLength) return FALSE;
    if (Type == EFI_HII_PACKAGE_DEVICE_PATH) DevicePath += Length;
    // The walk ends at the first END package. Bytes left behind it do not make the function fail,
    // but leave EndsWithEnd FALSE.
    if (Type == EFI_HII_PACKAGE_END) {
      Out->EndsWithEnd = Offset + Length == List->PackageLength;
      break;
    }
    Offset += Length;
  }
  Out->DevicePathPackages = DevicePath;
  // A list of 0x500 bytes whose device-path package holds a 24-byte path, 0x1C bytes with its
  // header, gives 0x4E4. That is the figure to compare with the build's.
  Out->WithoutDevicePath = List->PackageLength - DevicePath;
  return TRUE;
}

VOID CheckPackageListSizes() {
  Check C("package_list_sizes");
  if (SkipWithoutLists(C)) {
    C.Report();
    return;
  }
  UINT8* Text = nullptr;
  UINTN TextSize = 0;
  EFI_STATUS Status = ReadBootFile(u"\\SIZES.TXT", &Text, &TextSize);
  // Once lists are registered, a missing or unreadable file is a failure, not a reason to skip.
  if (EFI_ERROR(Status)) {
    C.Detail()
        .Text("package lists are registered but the build reported no sizes (SIZES.TXT: ")
        .Status(Status)
        .Char(')');
    C.Fail();
    C.Report();
    return;
  }
  ExpectedSizes Expected = {};
  ParseSizes(reinterpret_cast<const char*>(Text), &Expected);
  // Expected holds only numbers and no pointer into the text, so the buffer can go before the
  // outcome is judged.
  PoolFree(Text);
  if (Expected.Malformed) {
    C.Detail().Text("SIZES.TXT line ").Dec(Expected.MalformedLine).Text(" is not '<GUID> <size>'");
    C.Fail();
    C.Report();
    return;
  }
  for (UINTN K = 0; K < kPackageListCount; ++K) {
    const FoundList& F = gCtx.Lists[K];
    C.Detail().Text(kKnownLists[K].Name).Char('=');
    if (F.Handle == nullptr) {
      C.Detail().Text("absent ");
      C.Fail();
      continue;
    }
    EFI_HII_PACKAGE_LIST_HEADER* List = nullptr;
    UINTN Size = 0;
    Status = ExportList(F.Handle, &List, &Size);
    ExportedSizes Measured = {};
    // The walk runs only on a successful export. Both failures print Status, so a success code
    // after "export" means that the export worked but the package walk did not.
    if (EFI_ERROR(Status) || !MeasureExport(List, Size, &Measured)) {
      C.Detail().Text("export ").Status(Status).Char(' ');
      C.Fail();
      PoolFree(List);
      continue;
    }
    PoolFree(List);
    C.Detail().Hex(Measured.WithoutDevicePath);
    // The device-path part is shown for information and has no influence on the verdict.
    if (Measured.DevicePathPackages != 0) C.Detail().Text("(+dp ").Hex(Measured.DevicePathPackages).Char(')');
    if (!Measured.EndsWithEnd) {
      C.Detail().Text("(no END package at the end)");
      C.Fail();
    }
    // Known is tested before Size, so a list the build did not mention is reported as such and not
    // as a size of 0.
    if (!Expected.Known[K]) {
      C.Detail().Text("(build reported none)");
      C.Fail();
    } else if (Expected.Size[K] != Measured.WithoutDevicePath) {
      C.Detail().Text("(build: ").Hex(Expected.Size[K]).Char(')');
      C.Fail();
    }
    C.Detail().Char(' ');
  }
  C.Pass();
  C.Report();
}

// Form-set lists are registered with a handle that carries a vendor
// hardware device path (type 1, subtype 4, the form-set GUID) and the
// configuration-access interface; the strings-only list has no handle.
VOID CheckDeviceHandles() {
  Check C("formset_device_handles");
  if (SkipWithoutLists(C)) {
    C.Report();
    return;
  }
  for (UINTN K = 0; K < kPackageListCount; ++K) {
    const FoundList& F = gCtx.Lists[K];
    C.Detail().Text(kKnownLists[K].Name).Char('=');
    if (F.Handle == nullptr) {
      C.Detail().Text("absent ");
      C.Fail();
      continue;
    }
    // For this list the rule is turned round: a driver handle is the fault. The continue keeps it
    // away from the path and interface tests that follow.
    if (K == kStringsList) {
      C.Detail().Text(F.DriverHandle == nullptr ? "no-handle " : "has-a-handle ");
      if (F.DriverHandle != nullptr) C.Fail();
      continue;
    }
    // The 24 bytes are a 20-byte vendor node (4-byte header, 16-byte GUID, length 20 stored low
    // byte first) and a 4-byte end node. Byte 23, the high half of the end node's length, stays 0
    // from the initializer.
    UINT8 Expected[24] = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
    CopyMem(Expected + 4, &kKnownLists[K].Guid, sizeof(EFI_GUID));
    Expected[20] = END_DEVICE_PATH_TYPE;
    Expected[21] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Expected[22] = 4;
    UINTN PathSize = DevicePathSize(F.DevicePath);
    // The size is compared before the content, so CompareMem does not read beyond a path shorter
    // than 24 bytes.
    BOOLEAN PathOk = F.DevicePath != nullptr && PathSize == sizeof(Expected) &&
                     CompareMem(F.DevicePath, Expected, sizeof(Expected)) == 0;
    if (F.DriverHandle == nullptr) {
      C.Detail().Text("no-handle ");
      C.Fail();
      continue;
    }
    if (!PathOk) {
      C.Detail().Text("path[");
      // A path measured as 0 bytes long still shows its first four bytes, the size of one node
      // header.
      if (F.DevicePath == nullptr)
        C.Detail().Text("none");
      else
        C.Detail().Bytes(reinterpret_cast<const UINT8*>(F.DevicePath), PathSize == 0 ? 4 : PathSize, 32);
      C.Detail().Text("] ");
      C.Fail();
    } else {
      C.Detail().Text("vendor-path ");
    }
    if (F.ConfigAccess == nullptr) {
      C.Detail().Text("no-config-access ");
      C.Fail();
    } else {
      C.Detail().Text("config-access ");
    }
  }
  C.Pass();
  C.Report();
}

VOID CheckFormSetHandleProtocol() {
  Check C("formset_handle_protocol");
  VOID* Interface = nullptr;
  EFI_STATUS Status = gCtx.BootServices->LocateProtocol(&SetupFormSetHandleProtocolGuid, nullptr, &Interface);
  // Only EFI_NOT_FOUND skips the check. Another error, a null interface or a null method is a
  // failure, since something answered but cannot be used.
  if (Status == EFI_NOT_FOUND) {
    C.Detail().Text("SetupFormSetHandleProtocol is not installed");
    C.Skip();
    C.Report();
    return;
  }
  auto* Protocol = static_cast<SetupFormSetHandleProtocol*>(Interface);
  if (EFI_ERROR(Status) || Protocol == nullptr || Protocol->GetFormSetHiiHandle == nullptr) {
    C.Detail().Text("LocateProtocol ").Status(Status).Text(" interface ").Hex(reinterpret_cast<UINTN>(Protocol));
    C.Fail();
    C.Report();
    return;
  }
  for (UINTN K = 0; K < kFormSetCount; ++K) {
    EFI_HII_HANDLE H = Protocol->GetFormSetHiiHandle(&kKnownLists[K].Guid);
    C.Detail().Text(kKnownLists[K].Name).Char('=');
    // The null test is needed on its own: if the database scan found no list either, both handles
    // would be null and would count as a match.
    if (H == nullptr || H != gCtx.Lists[K].Handle) {
      C.Detail()
          .Hex(reinterpret_cast<UINTN>(H))
          .Text("(database ")
          .Hex(reinterpret_cast<UINTN>(gCtx.Lists[K].Handle))
          .Text(") ");
      C.Fail();
    } else {
      C.Detail().Text("match ");
    }
  }
  // GUIDs that name no form set answer NULL.
  EFI_GUID NotFormSets[3] = {kKnownLists[kStringsList].Guid, {}, kKnownLists[3].Guid};
  // Flips one bit in the last byte of the copy, leaving kKnownLists alone. A lookup that compares
  // only part of the GUID would return Main's handle here and fail the check.
  NotFormSets[2].Data4[7] ^= 0x01;
  static const char* const kNames[3] = {"strings-guid", "zero-guid", "near-main-guid"};
  for (UINTN I = 0; I < 3; ++I) {
    EFI_HII_HANDLE H = Protocol->GetFormSetHiiHandle(&NotFormSets[I]);
    C.Detail().Text(kNames[I]).Char('=');
    if (H != nullptr) {
      C.Detail().Hex(reinterpret_cast<UINTN>(H)).Char(' ');
      C.Fail();
    } else {
      C.Detail().Text("null ");
    }
  }
  C.Pass();
  C.Report();
}

VOID CheckFormSetHeaders() {
  Check C("formset_headers");
  if (SkipWithoutLists(C)) {
    C.Report();
    return;
  }
  for (UINTN K = 0; K < kFormSetCount; ++K) {
    C.Detail().Text(kKnownLists[K].Name).Char('=');
    if (gCtx.Lists[K].Handle == nullptr) {
      C.Detail().Text("absent ");
      C.Fail();
      continue;
    }
    FormSetInfo* Info = nullptr;
    EFI_STATUS Status = ReadFormSet(gCtx.Lists[K].Handle, &Info);
    // The status comes first because Info may still be null when the read failed; the detail line
    // below tests it for the same reason.
    if (EFI_ERROR(Status) || !Info->HasFormSet || Info->Malformed) {
      C.Detail().Text("forms ").Status(Status);
      if (Info != nullptr && Info->Malformed) C.Detail().Text(" malformed at ").Hex(Info->MalformedOffset);
      C.Detail().Char(' ');
      C.Fail();
      PoolFree(Info);
      continue;
    }
    // A wrong GUID is noted without leaving the turn, so the title and the counts of the same form
    // set are still reported.
    if (!CompareGuid(&Info->Guid, &kKnownLists[K].Guid)) {
      C.Detail().Text("guid ").Guid(Info->Guid).Char(' ');
      C.Fail();
    }
    CHAR16* Title = nullptr;
    // The form set carries only a string id for its title, so the text is fetched from the same
    // package list in English. The expected title is widened to CHAR16 for the comparison; both
    // buffers are freed at the end of the turn.
    Status = ReadString(gCtx.Lists[K].Handle, "en-US", Info->Title, &Title);
    CHAR16* Expected = WideFromAscii(kKnownLists[K].Title);
    C.Detail().Char('"').Wide(Title).Char('"');
    if (EFI_ERROR(Status) || !WideEqual(Title, Expected)) C.Fail();
    C.Detail().Text(" forms=").Dec(Info->FormCount).Text(" varstores=").Dec(Info->VarStoreCount).Char(' ');
    if (Info->FormCount == 0 || Info->TopFormId != 1) {
      C.Detail().Text("(first form ").Hex(Info->TopFormId).Text(", expected 0x1) ");
      C.Fail();
    }
    PoolFree(Expected);
    PoolFree(Title);
    PoolFree(Info);
  }
  C.Pass();
  C.Report();
}

VOID CheckLanguages() {
  Check C("languages");
  if (SkipWithoutLists(C)) {
    C.Report();
    return;
  }
  for (UINTN K = 0; K < kPackageListCount; ++K) {
    C.Detail().Text(kKnownLists[K].Name).Char('=');
    if (gCtx.Lists[K].Handle == nullptr) {
      C.Detail().Text("absent ");
      C.Fail();
      continue;
    }
    UINTN Size = 0;
    // First of two calls: with no buffer and a size of 0 the service must answer
    // EFI_BUFFER_TOO_SMALL and give the size it needs, closing NUL included.
    EFI_STATUS Status = gCtx.Strings->GetLanguages(gCtx.Strings, gCtx.Lists[K].Handle, nullptr, &Size);
    if (Status != EFI_BUFFER_TOO_SMALL || Size != sizeof(kLanguages)) {
      C.Detail()
          .Text("size query ")
          .Status(Status)
          .Text(" size ")
          .Dec(Size)
          .Text(" (expected ")
          .Dec(sizeof(kLanguages))
          .Text(") ");
      C.Fail();
      // A wrong size alone still goes on, so that the actual codes get printed. After another
      // status Size cannot be relied on for the allocation.
      if (Status != EFI_BUFFER_TOO_SMALL) continue;
    }
    // The extra zero byte keeps Buffer terminated even if the service fills all Size bytes without
    // a NUL.
    auto* Buffer = static_cast<char*>(PoolAllocateZero(Size + 1));
    if (Buffer == nullptr) {
      C.Fail();
      continue;
    }
    Status = gCtx.Strings->GetLanguages(gCtx.Strings, gCtx.Lists[K].Handle, Buffer, &Size);
    if (EFI_ERROR(Status) || !AsciiEqual(Buffer, kLanguages)) {
      C.Detail().Status(Status).Text(" \"").Text(Buffer).Text("\" ");
      C.Fail();
    } else {
      C.Detail().Text("15-codes ");
    }
    PoolFree(Buffer);
  }
  C.Pass();
  C.Report();
}

struct StringCase {
  UINTN List;  // index into kKnownLists
  const char* Language;
  EFI_STRING_ID Id;
  EFI_STATUS Status;   // expected status
  const CHAR16* Text;  // expected text when Status is EFI_SUCCESS
};

// The two error codes stand for different things: EFI_INVALID_LANGUAGE for an id that exists, but
// not in the language asked for, and EFI_NOT_FOUND for an id that no language has. Rows whose text
// is null are judged by status alone.
constexpr StringCase kStringCases[] = {
    // Language names (id 1 of every package) and menu titles.
    {kStringsList, "en-US", 0x0001, EFI_SUCCESS, u"English"},
    {kStringsList, "en-US", 0x020E, EFI_SUCCESS, u""},
    {kStringsList, "de-DE", 0x0001, EFI_SUCCESS, u"Deutsch"},
    {kStringsList, "de-DE", 0x01FC, EFI_SUCCESS, u"Geplanter Systemstart"},
    {kStringsList, "fr-FR", 0x0001, EFI_SUCCESS, u"Fran\u00e7ais"},
    {kStringsList, "ja-JA", 0x0001, EFI_SUCCESS, u"\u306b\u307b\u3093\u3054"},
    {kStringsList, "zh-CN", 0x0001, EFI_SUCCESS, u"\u7b80\u4f53\u4e2d\u6587"},
    {kStringsList, "ru-RU", 0x0001, EFI_SUCCESS, u"\u0420\u0443\u0441\u0441\u043a\u0438\u0439"},
    {0, "en-US", 0x03F3, EFI_SUCCESS, u"UEFI Drivers"},
    {1, "en-US", 0x0217, EFI_SUCCESS, u"Advanced"},
    {2, "en-US", 0x03BE, EFI_SUCCESS, u"Security"},
    {3, "en-US", 0x02B6, EFI_SUCCESS, u"Main"},
    // Ids a translated package skips: present in English only.
    {kStringsList, "de-DE", 0x0002, EFI_INVALID_LANGUAGE, nullptr},
    {kStringsList, "fr-FR", 0x0231, EFI_INVALID_LANGUAGE, nullptr},
    {kStringsList, "ja-JA", 0x0232, EFI_INVALID_LANGUAGE, nullptr},
    {kStringsList, "ru-RU", 0x0240, EFI_INVALID_LANGUAGE, nullptr},
    {3, "da-DA", 0x0262, EFI_INVALID_LANGUAGE, nullptr},
    // Past the last id of every package.
    {kStringsList, "en-US", 0x03F7, EFI_NOT_FOUND, nullptr},
};

VOID CheckStrings() {
  Check C("strings");
  if (SkipWithoutLists(C)) {
    C.Report();
    return;
  }
  UINTN Good = 0;
  for (const auto& Case : kStringCases) {
    EFI_HII_HANDLE Handle = gCtx.Lists[Case.List].Handle;
    CHAR16* Text = nullptr;
    EFI_STATUS Status = Handle == nullptr ? EFI_NOT_FOUND : ReadString(Handle, Case.Language, Case.Id, &Text);
    // The handle must be tested by itself. An absent list is given the status EFI_NOT_FOUND above,
    // which would otherwise satisfy the row that expects exactly that status.
    BOOLEAN Ok = Handle != nullptr && Status == Case.Status && (Case.Text == nullptr || WideEqual(Text, Case.Text));
    if (Ok) {
      ++Good;
    } else {
      C.Detail()
          .Text(kKnownLists[Case.List].Name)
          .Char('/')
          .Text(Case.Language)
          .Char('/')
          .Hex(Case.Id, 4)
          .Char(':')
          .Status(Status);
      if (Text != nullptr) C.Detail().Text(" \"").Wide(Text, 60).Char('"');
      C.Detail().Text(" expected ").Status(Case.Status);
      if (Case.Text != nullptr) C.Detail().Text(" \"").Wide(Case.Text).Char('"');
      C.Detail().Text("; ");
      C.Fail();
    }
    PoolFree(Text);
  }
  C.Detail().Dec(Good).Char('/').Dec(sizeof(kStringCases) / sizeof(kStringCases[0])).Text(" reads as expected");
  C.Pass();
  C.Report();
}

}  // namespace

// The scan has to come first, since all seven checks read gCtx.Lists. Each check reports for
// itself, and a failure in one does not stop the next.
VOID RunHiiChecks() {
  ScanPackageLists();
  CheckPackageLists();
  CheckPackageListSizes();
  CheckDeviceHandles();
  CheckFormSetHandleProtocol();
  CheckFormSetHeaders();
  CheckLanguages();
  CheckStrings();
}

}  // namespace harness
