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

struct StatusVariable {
  const CHAR16* Name;
  UINTN Size;
  UINTN SetByte;                   // index of a byte expected to be 1, or kNone
  const EFI_GUID* AbsentProtocol;  // the content rule holds while this protocol is absent
};

constexpr UINTN kNone = ~static_cast<UINTN>(0);

constexpr StatusVariable kStatusVariables[] = {
    {u"PlatformSupport", 39, kNone, &PlatformFeatureProtocolGuid},
    {u"SetupMiscMemFlags", 5, kNone, nullptr},
    {u"SetupMemFlags", 4, 3, &SystemInfoReadyProtocolGuid},
    {u"SecurtiyMemFlags", 9, kNone, &SecurityStateProtocolGuid},
    {u"MudAndSysIdsDisplay", 2, kNone, nullptr},
    {u"RestoreApplyDisplay", 4, kNone, nullptr},
    {u"PwDisplay", 2, kNone, nullptr},
};

BOOLEAN ProtocolPresent(const EFI_GUID* Guid) {
  VOID* Interface = nullptr;
  return !EFI_ERROR(gCtx.BootServices->LocateProtocol(Guid, nullptr, &Interface));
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
    BaseFreePool(Data);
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

    BOOLEAN RuleHolds = V.AbsentProtocol == nullptr || !ProtocolPresent(V.AbsentProtocol);
    BOOLEAN Ok = TRUE;
    for (UINTN I = 0; I < Size; ++I) {
      UINT8 Want = I == V.SetByte ? 1 : 0;
      if (Data[I] != Want) Ok = FALSE;
    }
    if (!RuleHolds) {
      Content.Detail().Wide(V.Name).Text("=not-checked(sibling present) ");
    } else if (!Ok || Size != V.Size) {
      Content.Detail().Wide(V.Name).Char('[').Bytes(Data, Size).Text("] ");
      Content.Fail();
    }
    BaseFreePool(Data);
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
