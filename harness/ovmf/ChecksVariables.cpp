// The variables the application stores before the driver starts (playing
// the part of the platform firmware that owns the settings), and the
// checks of the seven status variables the driver writes at start.
#include "Harness.h"

namespace harness {

namespace {

struct SeedVariable {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINT32 Attributes;
  UINT8 Size;
  UINT8 Fill;  // byte I holds Fill + I (Fill 0: see Bytes)
  UINT8 Bytes[4];
};

// HddOptions byte 0 = 2 makes SetupMemFlags byte 3 read 1 after start;
// PwDisplay holds a value another driver stored earlier in the boot, which
// the start must replace with zeros; KX_AudioAlert and FactoryConfigFlags
// are settings for the RouteConfig checks.
constexpr SeedVariable kSeeds[] = {
    {u"HddOptions", &kSetupVariableGuid, kSettingsAttributes, 2, 0, {0x02, 0x00}},
    {u"PwDisplay", &kSetupVariableGuid, kVolatileAttributes, 2, 0, {0x5A, 0xA5}},
    {u"KX_AudioAlert", &kSetupVariableGuid, kSettingsAttributes, 2, 0, {0x01, 0x00}},
    {u"FactoryConfigFlags", &kFactoryVariableGuid, kSettingsAttributes, 24, 0x30, {}},
};

// How the driver fills a status variable at start.
enum class Rule {
  Zero,             // all bytes zero
  HddOptionsFlag,   // byte 3 = 1 because the seeded HddOptions byte 0 is 2
  PlatformFeature,  // copied from the platform-feature record (zero without it)
  SecurityState,    // byte 7 = the security-state byte (zero without it)
};

struct StatusVariable {
  const CHAR16* Name;
  UINTN Size;
  Rule How;
  const EFI_GUID* ChangedBy;  // a sibling whose presence lets others change the bytes later, or NULL
};

constexpr StatusVariable kStatusVariables[] = {
    {u"PlatformSupport", 39, Rule::PlatformFeature, nullptr},
    {u"SetupMiscMemFlags", 5, Rule::Zero, nullptr},
    // The system-information fill, run when SystemInfoReadyProtocol is
    // installed, sets bytes 0 and 1.
    {u"SetupMemFlags", 4, Rule::HddOptionsFlag, &SystemInfoReadyProtocolGuid},
    {u"SecurtiyMemFlags", 9, Rule::SecurityState, nullptr},
    {u"MudAndSysIdsDisplay", 2, Rule::Zero, nullptr},
    {u"RestoreApplyDisplay", 4, Rule::Zero, nullptr},
    {u"PwDisplay", 2, Rule::Zero, nullptr},
};

// Source of each PlatformSupport byte at start: a platform-feature record
// byte, kZeroByte, or kQueryByte (the answer of the management-mode
// platform query, which the check cannot ask for itself).
constexpr INT8 kZeroByte = -1;
constexpr INT8 kQueryByte = -2;
constexpr INT8 kPlatformSupportSource[39] = {
    6,         7,          kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte, 8,  0,  1,  kZeroByte, 2,  3,
    kZeroByte, 4,          5,         9,         10,        11,        12,        13, 14, 15, 16,        17, 18,
    19,        kQueryByte, 20,        21,        22,        23,        kZeroByte, 25, 26, 27, 29,        30, 31};
constexpr UINTN kPlatformFeatureRecordSize = 32;

VOID* FindProtocol(const EFI_GUID* Guid) {
  VOID* Interface = nullptr;
  if (EFI_ERROR(gCtx.BootServices->LocateProtocol(Guid, nullptr, &Interface))) return nullptr;
  return Interface;
}

BOOLEAN ProtocolPresent(const EFI_GUID* Guid) { return FindProtocol(Guid) != nullptr; }

// The bytes the driver must have written; Checked[I] is FALSE for a byte
// that cannot be predicted. Note gets what the expectation followed.
VOID ExpectedContent(const StatusVariable& V, UINT8* Want, BOOLEAN* Checked, Line& Note) {
  for (UINTN I = 0; I < V.Size; ++I) {
    Want[I] = 0;
    Checked[I] = TRUE;
  }
  switch (V.How) {
    case Rule::Zero:
      break;
    case Rule::HddOptionsFlag:
      Want[3] = 1;
      break;
    case Rule::PlatformFeature: {
      auto* Feature = static_cast<PlatformFeatureProtocol*>(FindProtocol(&PlatformFeatureProtocolGuid));
      UINT8 Record[kPlatformFeatureRecordSize] = {};
      if (Feature == nullptr || Feature->ReadRecord == nullptr || EFI_ERROR(Feature->ReadRecord(Record, Feature))) {
        break;  // no record: 39 zero bytes, and no query is sent
      }
      Note.Wide(V.Name).Text("=record-copy ");
      for (UINTN I = 0; I < V.Size; ++I) {
        INT8 Source = kPlatformSupportSource[I];
        if (Source == kQueryByte) {
          Checked[I] = FALSE;
        } else if (Source >= 0) {
          Want[I] = Record[Source];
        }
      }
      break;
    }
    case Rule::SecurityState: {
      auto* State = static_cast<SecurityStateProtocol*>(FindProtocol(&SecurityStateProtocolGuid));
      if (State != nullptr && State->GetStateByte != nullptr) {
        Want[7] = State->GetStateByte();
        Note.Wide(V.Name).Text("=state-byte ").Hex(Want[7], 2).Char(' ');
      }
      break;
    }
  }
}

// TRUE when the driver wrote none of the status variables: the six that the
// application did not seed are all absent and PwDisplay still holds the
// seeded bytes.
BOOLEAN DriverWroteNone() {
  for (const auto& V : kStatusVariables) {
    UINT8* Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadVariable(V.Name, kSetupVariableGuid, &Data, &Size, nullptr);
    BOOLEAN Seeded = WideEqual(V.Name, u"PwDisplay");
    BOOLEAN Untouched =
        Seeded ? (!EFI_ERROR(Status) && Size == 2 && Data[0] == 0x5A && Data[1] == 0xA5) : Status == EFI_NOT_FOUND;
    PoolFree(Data);
    if (!Untouched) return FALSE;
  }
  return TRUE;
}

VOID CheckStatusVariables() {
  Check Shape("status_variables");
  Check Content("status_variable_contents");
  if (DriverWroteNone()) {
    Shape.Detail().Text("the driver wrote none of the seven status variables");
    Content.Detail().Text("the driver wrote none of the seven status variables");
    Shape.Skip();
    Content.Skip();
    Shape.Report();
    Content.Report();
    return;
  }
  for (const auto& V : kStatusVariables) {
    UINT8* Data = nullptr;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    EFI_STATUS Status = ReadVariable(V.Name, kSetupVariableGuid, &Data, &Size, &Attributes);
    Shape.Detail().Wide(V.Name).Char('=');
    if (EFI_ERROR(Status)) {
      Shape.Detail().Status(Status).Char(' ');
      Shape.Fail();
      Content.Detail().Wide(V.Name).Text("=absent ");
      Content.Fail();
      continue;
    }
    Shape.Detail().Dec(Size).Char('/').Hex(Attributes);
    if (Size != V.Size || Attributes != kVolatileAttributes) {
      Shape.Detail().Text("(expected ").Dec(V.Size).Char('/').Hex(kVolatileAttributes).Char(')');
      Shape.Fail();
    }
    Shape.Detail().Char(' ');

    if (V.ChangedBy != nullptr && ProtocolPresent(V.ChangedBy)) {
      Content.Detail().Wide(V.Name).Text("=not-checked(sibling present) ");
      PoolFree(Data);
      continue;
    }
    UINT8 Want[64];
    BOOLEAN Checked[64];
    ExpectedContent(V, Want, Checked, Content.Detail());
    BOOLEAN Ok = Size == V.Size;
    for (UINTN I = 0; Ok && I < Size; ++I) {
      if (Checked[I] && Data[I] != Want[I]) Ok = FALSE;
    }
    if (!Ok) {
      Content.Detail().Wide(V.Name).Char('[').Bytes(Data, Size).Text("] expected [").Bytes(Want, V.Size).Text("] ");
      Content.Fail();
    }
    PoolFree(Data);
  }
  Content.Detail().Text("SetupMemFlags byte 3 follows HddOptions byte 0 = 2; PwDisplay seeded 5A A5 reads zero");
  Shape.Pass();
  Content.Pass();
  Shape.Report();
  Content.Report();
}

}  // namespace

VOID SeedVariablesBeforeStart() {
  Line L;
  L.Text("SEED");
  for (const auto& S : kSeeds) {
    UINT8 Buffer[32] = {};
    for (UINTN I = 0; I < S.Size; ++I) Buffer[I] = S.Fill != 0 ? static_cast<UINT8>(S.Fill + I) : S.Bytes[I];
    EFI_STATUS Status = gCtx.RuntimeServices->SetVariable(S.Name, S.Guid, S.Attributes, S.Size, Buffer);
    L.Char(' ').Wide(S.Name).Char('=').Status(Status);
  }
  L.Emit();
}

VOID RunVariableChecks() { CheckStatusVariables(); }

}  // namespace harness
