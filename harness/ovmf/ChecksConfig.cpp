// Checks of the driver's configuration access: ExtractConfig and
// RouteConfig called directly on a form set's interface and through the
// firmware's configuration routing, and the refusal of malformed input.
#include "Ifr.h"

namespace harness {

namespace {

// The form set whose handle a request is routed to: the one that declares
// the varstore (as the browser would use), else the first form set that
// has a configuration-access interface.
struct Route {
  const FoundList* List;
  const char* ListName;
  BOOLEAN Declared;
};

BOOLEAN FindRoute(const CHAR16* Name, const EFI_GUID& Guid, Route* Out) {
  *Out = {};
  for (UINTN K = 0; K < kFormSetCount; ++K) {
    const FoundList& F = gCtx.Lists[K];
    if (F.ConfigAccess == nullptr || F.DevicePath == nullptr) continue;
    if (Out->List == nullptr) {
      Out->List = &F;
      Out->ListName = kKnownLists[K].Name;
    }
    FormSetInfo* Info = nullptr;
    if (EFI_ERROR(ReadFormSet(F.Handle, &Info))) continue;
    BOOLEAN Found = FALSE;
    for (UINTN V = 0; V < Info->VarStoreCount && !Found; ++V) {
      Found = CompareGuid(&Info->VarStores[V].Guid, &Guid) && WideEqual(Info->VarStores[V].Name, Name);
    }
    PoolFree(Info);
    if (Found) {
      Out->List = &F;
      Out->ListName = kKnownLists[K].Name;
      Out->Declared = TRUE;
      return TRUE;
    }
  }
  return Out->List != nullptr;
}

// "&OFFSET=<o>&WIDTH=<w>" and optionally "&VALUE=<hex>".
VOID FormatElement(CHAR16* Out, UINTN Capacity, UINTN Offset, UINTN Width, const char* Value) {
  Line L;
  L.Text("&OFFSET=");
  // Lower-case hex without prefix.
  static const char kDigits[] = "0123456789abcdef";
  auto Hex = [&](UINTN V) {
    char Digits[16];
    UINTN N = 0;
    do {
      Digits[N++] = kDigits[V & 0xF];
      V >>= 4;
    } while (V != 0);
    while (N > 0) L.Char(Digits[--N]);
  };
  Hex(Offset);
  L.Text("&WIDTH=");
  Hex(Width);
  if (Value != nullptr) L.Text("&VALUE=").Text(Value);
  UINTN I = 0;
  for (; I + 1 < Capacity && I < L.Length(); ++I) Out[I] = L.Buffer()[I];
  Out[I] = 0;
}

CHAR16* BuildRequest(const CHAR16* Name, const EFI_GUID& Guid, const Route& R, UINTN Offset, UINTN Width,
                     const char* Value) {
  CHAR16 Tail[128];
  FormatElement(Tail, 128, Offset, Width, Value);
  return BuildConfigHeader(Guid, Name, R.List->DevicePath, Tail);
}

UINT32 HexValue(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return 0x100;
}

// Decodes the first VALUE element of a configuration response into Width
// bytes (the value is a little-endian number written most significant
// digit first). FALSE when there is none or it has the wrong length.
BOOLEAN DecodeFirstValue(const CHAR16* Results, UINTN Width, UINT8* Out) {
  const CHAR16* V = WideFind(Results, u"&VALUE=");
  if (V == nullptr) return FALSE;
  V += 7;
  UINTN Digits = 0;
  while (V[Digits] != 0 && V[Digits] != u'&') {
    if (HexValue(V[Digits]) > 0xF) return FALSE;
    ++Digits;
  }
  if (Digits != Width * 2) return FALSE;
  for (UINTN I = 0; I < Width; ++I) {
    const CHAR16* Pair = V + (Width - 1 - I) * 2;
    Out[I] = static_cast<UINT8>((HexValue(Pair[0]) << 4) | HexValue(Pair[1]));
  }
  return TRUE;
}

// Where *Progress points: "@end" (the terminating NUL), "@<offset>" into
// Text, "-untouched" (still Preset), "-null", or "-outside" the text.
VOID DescribeProgress(Line& L, const CHAR16* Text, const CHAR16* Progress, const CHAR16* Preset) {
  if (Progress == Preset) {
    L.Text("-untouched");
  } else if (Progress == nullptr) {
    L.Text("-null");
  } else if (Text == nullptr || Progress < Text || Progress > Text + WideLength(Text)) {
    L.Text("-outside");
  } else if (Progress == Text + WideLength(Text)) {
    L.Text("@end");
  } else {
    L.Char('@').Dec(static_cast<UINTN>(Progress - Text));
  }
}

// A new pool string "<First>&<Second>": a multi-part configuration string.
CHAR16* JoinConfigs(const CHAR16* First, const CHAR16* Second) {
  UINTN A = WideLength(First);
  UINTN B = WideLength(Second);
  auto* Out = static_cast<CHAR16*>(PoolAllocate((A + 1 + B + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  CopyMem(Out, First, A * sizeof(CHAR16));
  Out[A] = u'&';
  CopyMem(Out + A + 1, Second, B * sizeof(CHAR16));
  Out[A + 1 + B] = 0;
  return Out;
}

// A new pool copy of a configuration string whose PATH names a device path
// that no handle carries: the first digit of the vendor GUID in the path
// is changed.
CHAR16* WithUnknownPath(const CHAR16* Config) {
  const CHAR16* Path = WideFind(Config, u"&PATH=");
  UINTN Length = WideLength(Config);
  UINTN Digit = Path == nullptr ? 0 : static_cast<UINTN>(Path - Config) + 6 + 8;  // past type, subtype, length
  if (Path == nullptr || Digit >= Length) return nullptr;
  auto* Out = static_cast<CHAR16*>(PoolAllocate((Length + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  CopyMem(Out, Config, (Length + 1) * sizeof(CHAR16));
  Out[Digit] = Out[Digit] == u'0' ? u'1' : u'0';
  return Out;
}

// A valid request for the seeded HddOptions tells whether the driver's
// ExtractConfig is implemented at all.
EFI_STATUS ProbeDriverExtract(const FoundList** With) {
  *With = nullptr;
  Route R;
  if (!FindRoute(u"HddOptions", kSetupVariableGuid, &R)) return EFI_NOT_FOUND;
  *With = R.List;
  CHAR16* Request = BuildRequest(u"HddOptions", kSetupVariableGuid, R, 0, 2, nullptr);
  CHAR16* Progress = nullptr;
  CHAR16* Results = nullptr;
  EFI_STATUS Status = R.List->ConfigAccess->ExtractConfig(R.List->ConfigAccess, Request, &Progress, &Results);
  PoolFree(Results);
  PoolFree(Request);
  return Status;
}

// Shared SKIP rule of the configuration checks. TRUE when skipped.
BOOLEAN SkipWithoutConfigAccess(Check& C) {
  const FoundList* With = nullptr;
  EFI_STATUS Status = ProbeDriverExtract(&With);
  if (With == nullptr) {
    C.Detail().Text("no form set handle carries a configuration-access interface");
    C.Skip();
    return TRUE;
  }
  if (Status == EFI_UNSUPPORTED) {
    C.Detail().Text("the driver's ExtractConfig answers EFI_UNSUPPORTED");
    C.Skip();
    return TRUE;
  }
  return FALSE;
}

// Start of every configuration check: a check that needs the routing
// protocol fails without it, and every one skips while the driver serves
// no configuration access. TRUE when the check may run; otherwise it has
// been reported.
BOOLEAN BeginConfigCheck(Check& C, BOOLEAN NeedsRouting) {
  if (NeedsRouting && gCtx.Routing == nullptr) {
    C.Detail().Text("configuration routing protocol not found");
    C.Fail();
    C.Report();
    return FALSE;
  }
  if (SkipWithoutConfigAccess(C)) {
    C.Report();
    return FALSE;
  }
  return TRUE;
}

enum class Path { Driver, Routing };

EFI_STATUS Extract(Path Via, const Route& R, const CHAR16* Request, CHAR16** Progress, CHAR16** Results) {
  if (Via == Path::Driver) return R.List->ConfigAccess->ExtractConfig(R.List->ConfigAccess, Request, Progress, Results);
  return gCtx.Routing->ExtractConfig(gCtx.Routing, Request, Progress, Results);
}

EFI_STATUS RouteIt(Path Via, const Route& R, const CHAR16* Config, CHAR16** Progress) {
  if (Via == Path::Driver) return R.List->ConfigAccess->RouteConfig(R.List->ConfigAccess, Config, Progress);
  return gCtx.Routing->RouteConfig(gCtx.Routing, Config, Progress);
}

struct ExtractCase {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  BOOLEAN MustExist;  // FALSE: checked only when the variable exists
};

constexpr ExtractCase kExtractCases[] = {
    {u"HddOptions", &kSetupVariableGuid, TRUE},
    {u"SetupMemFlags", &kSetupVariableGuid, FALSE},
    {u"PlatformSupport", &kSetupVariableGuid, FALSE},
};

VOID CheckExtract(Path Via, const char* CheckName) {
  Check C(CheckName);
  if (!BeginConfigCheck(C, Via == Path::Routing ? TRUE : FALSE)) return;
  for (const auto& Case : kExtractCases) {
    UINT8* Stored = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadVariable(Case.Name, *Case.Guid, &Stored, &Size, nullptr);
    C.Detail().Wide(Case.Name).Char('=');
    if (EFI_ERROR(Status)) {
      C.Detail().Text(Case.MustExist ? "missing-variable " : "not-present ");
      if (Case.MustExist) C.Fail();
      continue;
    }
    Route R;
    FindRoute(Case.Name, *Case.Guid, &R);
    CHAR16* Request = BuildRequest(Case.Name, *Case.Guid, R, 0, Size, nullptr);
    CHAR16* Progress = nullptr;
    CHAR16* Results = nullptr;
    Status = Extract(Via, R, Request, &Progress, &Results);
    UINT8 Got[64] = {};
    BOOLEAN Decoded = !EFI_ERROR(Status) && Size <= sizeof(Got) && DecodeFirstValue(Results, Size, Got);
    C.Detail().Text(R.ListName).Text(R.Declared ? "" : "(undeclared)").Char(':').Status(Status).Text(" progress");
    DescribeProgress(C.Detail(), Request, Progress, nullptr);
    if (!EFI_ERROR(Status) && Progress != Request + WideLength(Request)) {
      C.Detail().Text(" (expected @end)");
      C.Fail();
    }
    if (!Decoded || CompareMem(Got, Stored, Size) != 0) {
      C.Detail().Text(" stored[").Bytes(Stored, Size).Text("] results \"").Wide(Results, 160).Char('"');
      C.Fail();
    } else {
      C.Detail().Text(" [").Bytes(Got, Size).Char(']');
    }
    C.Detail().Char(' ');
    PoolFree(Results);
    PoolFree(Request);
    PoolFree(Stored);
  }
  C.Pass();
  C.Report();
}

// The bytes a VALUE element of Width bytes stands for: its last two
// digits are the first byte.
VOID ValueBytes(const char* Value, UINTN Width, UINT8* Out) {
  UINTN Digits = AsciiLength(Value);
  for (UINTN I = 0; I < Width && 2 * (I + 1) <= Digits; ++I) {
    const char* Pair = Value + Digits - 2 * (I + 1);
    Out[I] = static_cast<UINT8>((HexValue(static_cast<CHAR16>(Pair[0])) << 4) | HexValue(static_cast<CHAR16>(Pair[1])));
  }
}

struct RouteCase {
  const char* Label;
  Path Via;
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINTN Offset;
  UINTN Width;
  const char* Value;         // response VALUE digits
  EFI_STATUS Status;         // expected status
  BOOLEAN Changes;           // the stored bytes change at [Offset, Offset + Width)
  BOOLEAN OptionalVariable;  // the case runs only when the variable exists
  BOOLEAN ProgressAtEnd;     // *Progress at the terminating NUL, else at the start
};

// KX_AudioAlert and FactoryConfigFlags were seeded before the driver
// started; RestoreApplyDisplay is a volatile status variable of the driver.
// A merged response leaves *Progress at its end; the factory flags are
// answered before the response is read, and a missing variable is refused
// before it is merged, so *Progress stays at the start.
constexpr RouteCase kRouteCases[] = {
    {"setting", Path::Routing, u"KX_AudioAlert", &kSetupVariableGuid, 0, 2, "a55a", EFI_SUCCESS, TRUE, FALSE, TRUE},
    {"volatile", Path::Routing, u"RestoreApplyDisplay", &kSetupVariableGuid, 1, 2, "1234", EFI_SUCCESS, TRUE, TRUE,
     TRUE},
    {"same-bytes", Path::Driver, u"KX_AudioAlert", &kSetupVariableGuid, 0, 2, "a55a", EFI_SUCCESS, FALSE, FALSE, TRUE},
    {"factory-flags", Path::Driver, u"FactoryConfigFlags", &kFactoryVariableGuid, 0, 1, "ff", EFI_SUCCESS, FALSE, FALSE,
     FALSE},
    {"missing", Path::Driver, u"OvmfCheckAbsent", &kSetupVariableGuid, 0, 1, "01", EFI_NOT_FOUND, FALSE, FALSE, FALSE},
};

VOID CheckMultiPartRoutes(Check& C);

VOID CheckRoute() {
  Check C("route_config");
  if (!BeginConfigCheck(C, TRUE)) return;
  for (const auto& Case : kRouteCases) {
    C.Detail().Text(Case.Label).Char('=');
    UINT8* Before = nullptr;
    UINTN BeforeSize = 0;
    UINT32 BeforeAttributes = 0;
    EFI_STATUS Status = ReadVariable(Case.Name, *Case.Guid, &Before, &BeforeSize, &BeforeAttributes);
    BOOLEAN Exists = !EFI_ERROR(Status);
    if (!Exists && Case.OptionalVariable) {
      C.Detail().Text("not-present ");
      continue;
    }
    if (Exists == (Case.Status == EFI_NOT_FOUND)) {
      C.Detail().Text("precondition: variable ").Text(Exists ? "exists " : "missing ");
      C.Fail();
      PoolFree(Before);
      continue;
    }
    Route R;
    FindRoute(Case.Name, *Case.Guid, &R);
    CHAR16* Config = BuildRequest(Case.Name, *Case.Guid, R, Case.Offset, Case.Width, Case.Value);
    CHAR16* Progress = nullptr;
    Status = RouteIt(Case.Via, R, Config, &Progress);
    Line ProgressText;
    DescribeProgress(ProgressText, Config, Progress, nullptr);
    const CHAR16* WantProgress = Config == nullptr    ? nullptr
                                 : Case.ProgressAtEnd ? Config + WideLength(Config)
                                                      : Config;
    BOOLEAN ProgressOk = Config != nullptr && Progress == WantProgress;
    PoolFree(Config);

    UINT8* After = nullptr;
    UINTN AfterSize = 0;
    UINT32 AfterAttributes = 0;
    EFI_STATUS AfterStatus = ReadVariable(Case.Name, *Case.Guid, &After, &AfterSize, &AfterAttributes);
    C.Detail().Status(Status);
    BOOLEAN Ok = Status == Case.Status;
    if (Case.Status == EFI_NOT_FOUND) {
      if (AfterStatus != EFI_NOT_FOUND) {
        C.Detail().Text(" (variable created)");
        Ok = FALSE;
      }
    } else if (EFI_ERROR(AfterStatus) || AfterSize != BeforeSize || AfterAttributes != BeforeAttributes) {
      C.Detail()
          .Text(" after ")
          .Status(AfterStatus)
          .Char(' ')
          .Dec(AfterSize)
          .Char('/')
          .Hex(AfterAttributes)
          .Text(" (was ")
          .Dec(BeforeSize)
          .Char('/')
          .Hex(BeforeAttributes)
          .Char(')');
      Ok = FALSE;
    } else {
      // Expected bytes: the old content, with the element merged in.
      UINT8 Want[64] = {};
      CopyMem(Want, Before, BeforeSize < sizeof(Want) ? BeforeSize : sizeof(Want));
      if (Case.Changes && Case.Offset + Case.Width <= sizeof(Want))
        ValueBytes(Case.Value, Case.Width, Want + Case.Offset);
      if (CompareMem(Want, After, AfterSize) != 0) {
        C.Detail().Text(" [").Bytes(After, AfterSize, 24).Text("] expected [").Bytes(Want, AfterSize, 24).Char(']');
        Ok = FALSE;
      } else {
        C.Detail().Char('/').Hex(AfterAttributes);
      }
    }
    C.Detail().Text(" progress").Wide(ProgressText.Buffer());
    if (!ProgressOk) {
      C.Detail().Text(Case.ProgressAtEnd ? " (expected @end)" : " (expected @0)");
      Ok = FALSE;
    }
    if (!Ok) C.Fail();
    C.Detail().Char(' ');
    PoolFree(Before);
    PoolFree(After);
  }
  CheckMultiPartRoutes(C);
  C.Pass();
  C.Report();
}

// A multi-part string goes through the routing part by part: a part that
// no driver serves ends the call there with EFI_NOT_FOUND and *Progress at
// that part; the parts before it are stored, the parts after it are not.
VOID CheckMultiPartRoutes(Check& C) {
  struct MultiCase {
    const char* Label;
    const char* Value;  // for the seeded KX_AudioAlert, different from what it holds
    BOOLEAN UnroutableFirst;
  };
  constexpr MultiCase kCases[] = {
      {"multi-stored-then-unroutable", "3cc3", FALSE},
      {"multi-unroutable-then-not-stored", "4bb4", TRUE},
  };
  Route R;
  FindRoute(u"KX_AudioAlert", kSetupVariableGuid, &R);
  for (const auto& Case : kCases) {
    C.Detail().Text(Case.Label).Char('=');
    UINT8* Before = nullptr;
    UINTN BeforeSize = 0;
    if (EFI_ERROR(ReadVariable(u"KX_AudioAlert", kSetupVariableGuid, &Before, &BeforeSize, nullptr)) ||
        BeforeSize != 2) {
      C.Detail().Text("precondition: KX_AudioAlert is not the seeded 2 bytes ");
      C.Fail();
      PoolFree(Before);
      continue;
    }
    CHAR16* Part = BuildRequest(u"KX_AudioAlert", kSetupVariableGuid, R, 0, 2, Case.Value);
    CHAR16* Unroutable = Part == nullptr ? nullptr : WithUnknownPath(Part);
    CHAR16* Config = Unroutable == nullptr  ? nullptr
                     : Case.UnroutableFirst ? JoinConfigs(Unroutable, Part)
                                            : JoinConfigs(Part, Unroutable);
    CHAR16* Progress = nullptr;
    EFI_STATUS Status =
        Config == nullptr ? EFI_OUT_OF_RESOURCES : gCtx.Routing->RouteConfig(gCtx.Routing, Config, &Progress);
    const CHAR16* WantProgress = Config == nullptr      ? nullptr
                                 : Case.UnroutableFirst ? Config
                                                        : Config + WideLength(Part) + 1;
    UINT8 Want[2];
    CopyMem(Want, Before, 2);
    if (!Case.UnroutableFirst) ValueBytes(Case.Value, 2, Want);
    UINT8* After = nullptr;
    UINTN AfterSize = 0;
    ReadVariable(u"KX_AudioAlert", kSetupVariableGuid, &After, &AfterSize, nullptr);
    BOOLEAN Ok =
        Status == EFI_NOT_FOUND && Progress == WantProgress && AfterSize == 2 && CompareMem(After, Want, 2) == 0;
    C.Detail().Status(Status).Text(" progress");
    DescribeProgress(C.Detail(), Config, Progress, nullptr);
    C.Detail().Text(" [").Bytes(After, AfterSize).Char(']');
    if (!Ok) {
      C.Detail().Text(" expected EFI_NOT_FOUND progress");
      DescribeProgress(C.Detail(), Config, WantProgress, nullptr);
      C.Detail().Text(" [").Bytes(Want, 2).Char(']');
      C.Fail();
    }
    C.Detail().Char(' ');
    PoolFree(After);
    PoolFree(Config);
    PoolFree(Unroutable);
    PoolFree(Part);
    PoolFree(Before);
  }
}

VOID CheckMalformed() {
  Check C("malformed_request");
  if (!BeginConfigCheck(C, TRUE)) return;
  Route R;
  FindRoute(u"HddOptions", kSetupVariableGuid, &R);
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = R.List->ConfigAccess;
  CHAR16* Valid = BuildRequest(u"HddOptions", kSetupVariableGuid, R, 0, 2, nullptr);
  CHAR16* ValidResponse = BuildRequest(u"HddOptions", kSetupVariableGuid, R, 0, 2, "0002");
  // A header of exactly 43 units ("GUID=" + 32 digits + "&NAME=").
  CHAR16 Short[44];
  for (UINTN I = 0; I < 43; ++I) Short[I] = Valid[I];
  Short[43] = 0;
  // Position 37 is not '&'.
  CHAR16* NoAmpersand = BuildRequest(u"HddOptions", kSetupVariableGuid, R, 0, 2, nullptr);
  if (NoAmpersand != nullptr) NoAmpersand[37] = u'X';
  // The name is not ended by '&'.
  CHAR16 Unended[64];
  for (UINTN I = 0; I < 43; ++I) Unended[I] = Valid[I];
  const CHAR16 kName[] = u"00480064";
  for (UINTN I = 0; I < 9; ++I) Unended[43 + I] = kName[I];
  // Routed by PATH to no driver.
  CHAR16* Unroutable = WithUnknownPath(Valid);
  CHAR16* UnroutableResponse = WithUnknownPath(ValidResponse);
  // NAME with 3 digits: the routing leaves the NAME to the driver, whose
  // decoder ignores digits short of a character, so the request names the
  // empty name, which no variable has.
  CHAR16 ThreeDigitName[512] = {};
  {
    const CHAR16* PathKey = WideFind(Valid, u"&PATH=");
    UINTN N = 0;
    for (UINTN I = 0; I < 43 + 3; ++I) ThreeDigitName[N++] = Valid[I];
    for (const CHAR16* P = PathKey; P != nullptr && *P != 0 && N + 1 < 512; ++P) ThreeDigitName[N++] = *P;
    ThreeDigitName[N] = 0;
  }

  struct Case {
    const char* Label;
    BOOLEAN Route;  // RouteConfig rather than ExtractConfig
    BOOLEAN ViaRouting;
    const CHAR16* Text;
    BOOLEAN NullProgress;
    EFI_STATUS Status;        // expected
    BOOLEAN ProgressAtStart;  // *Progress must point at Text
  };
  const Case Cases[] = {
      {"extract-null-progress", FALSE, FALSE, Valid, TRUE, EFI_INVALID_PARAMETER, FALSE},
      {"extract-null-request", FALSE, FALSE, nullptr, FALSE, EFI_NOT_FOUND, FALSE},
      {"extract-43-units", FALSE, FALSE, Short, FALSE, EFI_INVALID_PARAMETER, TRUE},
      {"extract-no-amp-at-37", FALSE, FALSE, NoAmpersand, FALSE, EFI_INVALID_PARAMETER, TRUE},
      {"extract-name-unended", FALSE, FALSE, Unended, FALSE, EFI_INVALID_PARAMETER, TRUE},
      {"route-null-config", TRUE, FALSE, nullptr, FALSE, EFI_INVALID_PARAMETER, FALSE},
      {"route-null-progress", TRUE, FALSE, ValidResponse, TRUE, EFI_INVALID_PARAMETER, FALSE},
      {"route-43-units", TRUE, FALSE, Short, FALSE, EFI_INVALID_PARAMETER, TRUE},
      // The routing finds the driver by PATH: a PATH that names no device
      // path of a driver is not found, whatever the GUID; a string that is
      // no ConfigHdr at all is refused.
      {"routing-extract-short-guid", FALSE, TRUE, u"GUID=12&NAME=0041&PATH=00&OFFSET=0&WIDTH=1", FALSE, EFI_NOT_FOUND,
       TRUE},
      {"routing-extract-unknown-path", FALSE, TRUE, Unroutable, FALSE, EFI_NOT_FOUND, TRUE},
      {"routing-route-unknown-path", TRUE, TRUE, UnroutableResponse, FALSE, EFI_NOT_FOUND, TRUE},
      {"routing-extract-name-3-digits", FALSE, TRUE, ThreeDigitName, FALSE, EFI_NOT_FOUND, TRUE},
      {"routing-route-no-header", TRUE, TRUE, u"OFFSET=0&WIDTH=1&VALUE=00", FALSE, EFI_INVALID_PARAMETER, TRUE},
      {"routing-extract-empty", FALSE, TRUE, u"", FALSE, EFI_INVALID_PARAMETER, TRUE},
  };
  UINTN Good = 0;
  for (const auto& K : Cases) {
    CHAR16* const kUntouched = reinterpret_cast<CHAR16*>(static_cast<UINTN>(0x5A5A5A5A5A5A5A50ULL));
    CHAR16* Progress = kUntouched;
    CHAR16* Results = nullptr;
    CHAR16** ProgressArg = K.NullProgress ? nullptr : &Progress;
    EFI_STATUS Status;
    if (K.ViaRouting) {
      Status = K.Route ? gCtx.Routing->RouteConfig(gCtx.Routing, K.Text, ProgressArg)
                       : gCtx.Routing->ExtractConfig(gCtx.Routing, K.Text, ProgressArg, &Results);
    } else {
      Status = K.Route ? Access->RouteConfig(Access, K.Text, ProgressArg)
                       : Access->ExtractConfig(Access, K.Text, ProgressArg, &Results);
    }
    BOOLEAN Ok = Status == K.Status;
    if (K.ProgressAtStart && Progress != K.Text) Ok = FALSE;
    if (EFI_ERROR(Status) && Results != nullptr) Ok = FALSE;  // nothing handed out on refusal
    if (!EFI_ERROR(Status)) PoolFree(Results);
    if (Ok) {
      ++Good;
      continue;
    }
    C.Detail().Text(K.Label).Char('=').Status(Status);
    if (!K.NullProgress) {
      C.Detail().Text(" progress");
      DescribeProgress(C.Detail(), K.Text, Progress, kUntouched);
    }
    C.Detail().Text(" expected ").Status(K.Status).Text(K.ProgressAtStart ? " progress@0; " : "; ");
    C.Fail();
  }
  C.Detail().Dec(Good).Char('/').Dec(sizeof(Cases) / sizeof(Cases[0])).Text(" refused as expected");
  PoolFree(Valid);
  PoolFree(ValidResponse);
  PoolFree(NoAmpersand);
  PoolFree(Unroutable);
  PoolFree(UnroutableResponse);
  C.Pass();
  C.Report();
}

}  // namespace

VOID RunConfigChecks() {
  ScanPackageLists();
  CheckExtract(Path::Driver, "extract_config_driver");
  CheckExtract(Path::Routing, "extract_config_routing");
  CheckRoute();
  CheckMalformed();
}

}  // namespace harness
