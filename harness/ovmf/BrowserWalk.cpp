// Browser mode: opens every registered form set in the firmware's own form
// browser, one after the other, and a few forms of Advanced on their own
// ("Boot Options", "Power Management Options", "Configure PCIE Root
// Port"). The runner watches the screen (tmux) and leaves each form with
// Escape. Before each SendForm the application prints the texts the screen
// must show:
//
//   EXPECT <name> <text>         (the form's title, then its
//                                 unconditional prompts, cut to a word
//                                 boundary before the first character
//                                 that is not printable ASCII)
//   STATE <name> <what>          (a setting the walk stored before
//                                 opening the form set)
//   EXPECT <name> <text>         (items that this state shows)
//   NOTSHOWN <name> <text>       (items that this state hides; none may
//                                 be on the screen)
//   FORM main <form id> <title>             (every form of Main, package order)
//   ITEM main <form id> SHOWN|GREY|UNKNOWN <goto target or 0x0000> <prompt>
//                                          (each item of the form a user
//                                          sees, in form order, the prompt
//                                          cut like the EXPECT texts;
//                                          hidden items and blank prompts
//                                          left out)
//   BROWSE <name> OPEN
//   BROWSE <name> RETURN <status> <action request>
//   BROWSE END <opened>
//
// With the FORM and ITEM lines, printed before Main's top form opens, the
// runner walks into every form of Main that a user can reach (gotos only:
// it never selects an action) and keeps each screen.
//
// <name> is the form set's short name, or the name of a form opened on its
// own; scripts/ovmf-browser.sh walks the same names in the same order.
//
// Last, "main_de" opens Main's top form once more with PlatformLang set to
// "de-DE" (put back afterwards): its EXPECT lines are the German texts,
// its NOTSHOWN lines the English ones that no German text contains. The
// browser takes the language from PlatformLang; an id German skipped would
// show "!" there, as the firmware's browser does not fall back to English.
//
// The browser reaches the driver's Callback for questions with the
// callback flag (FORM_OPEN, RETRIEVE, ...). Until the driver has a
// Callback of its own, no callback registry is installed here.
#include "FormMap.h"
#include "Ifr.h"

namespace harness {

namespace {

constexpr UINTN kMaxExpectUnits = 24;
constexpr UINTN kMaxExpectedItems = 12;

// The text cut after at most kMaxExpectUnits units at a word boundary, so
// that it survives the browser's line wrapping, and before the first unit
// that is not printable ASCII (the serial terminal does not show those as
// they are), without leading and trailing blanks, in Buffer; FALSE when
// nothing is left of it.
BOOLEAN ScreenText(const CHAR16* Text, CHAR16 (&Buffer)[kMaxExpectUnits + 1]) {
  UINTN Start = 0;
  while (Text[Start] == u' ') ++Start;
  UINTN Length = 0;
  while (Text[Start + Length] >= 0x20 && Text[Start + Length] < 0x7F) ++Length;
  BOOLEAN Cut = Text[Start + Length] != 0;
  if (Length > kMaxExpectUnits) {
    Length = kMaxExpectUnits;
    Cut = TRUE;
  }
  if (Cut) {
    // Keep whole words only.
    UINTN Word = Length;
    while (Word > 0 && Text[Start + Word] != u' ') --Word;
    if (Word > 0) Length = Word;
  }
  while (Length > 0 && Text[Start + Length - 1] == u' ') --Length;
  if (Length == 0) return FALSE;
  for (UINTN I = 0; I < Length; ++I) Buffer[I] = Text[Start + I];
  Buffer[Length] = 0;
  return TRUE;
}

// Prints "<Kind> <name> <Marker><text>" with the text cut as ScreenText
// does. Marker (may be empty) is what the browser puts before the text,
// such as "> " before a goto. Blank texts are not printed.
VOID PrintScreenText(const char* Kind, const char* Name, const char* Marker, const CHAR16* Text) {
  CHAR16 Buffer[kMaxExpectUnits + 1];
  if (!ScreenText(Text, Buffer)) return;
  Line().Text(Kind).Char(' ').Text(Name).Char(' ').Text(Marker).Wide(Buffer).Emit();
}

VOID PrintScreenTextId(const char* Kind, const char* Name, const char* Marker, EFI_HII_HANDLE Handle,
                       EFI_STRING_ID Id) {
  CHAR16* Text = nullptr;
  if (EFI_ERROR(ReadString(Handle, "en-US", Id, &Text))) {
    Line().Text("NOTE ").Text(Name).Text(" string ").Hex(Id, 4).Text(" unreadable").Emit();
    return;
  }
  PrintScreenText(Kind, Name, Marker, Text);
  PoolFree(Text);
}

VOID PrintExpectId(const char* Name, EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  PrintScreenTextId("EXPECT", Name, "", Handle, Id);
}

// Prints the FORM and ITEM lines of every form of the form set.
VOID PrintFormMap(const char* Name, EFI_HII_HANDLE Handle) {
  FormMap* Map = nullptr;
  EFI_STATUS Status = ReadFormMap(Handle, &Map);
  if (EFI_ERROR(Status)) {
    Line().Text("NOTE ").Text(Name).Text(" forms unreadable: ").Status(Status).Emit();
    return;
  }
  if (Map->Malformed) Line().Text("NOTE ").Text(Name).Text(" forms not fully read").Emit();
  for (UINTN F = 0; F < Map->FormCount; ++F) {
    CHAR16* Title = nullptr;
    CHAR16 Cut[kMaxExpectUnits + 1] = {};
    if (!EFI_ERROR(ReadString(Handle, "en-US", Map->Forms[F].Title, &Title))) ScreenText(Title, Cut);
    PoolFree(Title);
    Line().Text("FORM ").Text(Name).Char(' ').Hex(Map->Forms[F].FormId, 4).Char(' ').Wide(Cut).Emit();
    for (UINTN I = 0; I < Map->StatementCount; ++I) {
      const MapStatement& S = Map->Statements[I];
      if (S.Form != F || S.Prompt == 0) continue;
      const ItemState State = StatementState(*Map, S);
      if (State == ItemState::Hidden) continue;
      CHAR16* Prompt = nullptr;
      if (EFI_ERROR(ReadString(Handle, "en-US", S.Prompt, &Prompt))) continue;
      const BOOLEAN Shown = ScreenText(Prompt, Cut);
      PoolFree(Prompt);
      if (!Shown) continue;
      const char* Word = State == ItemState::Shown ? "SHOWN" : State == ItemState::GrayedOut ? "GREY" : "UNKNOWN";
      const UINT16 Target = S.OpCode == EFI_IFR_REF_OP ? S.TargetForm : 0;
      Line()
          .Text("ITEM ")
          .Text(Name)
          .Char(' ')
          .Hex(Map->Forms[F].FormId, 4)
          .Char(' ')
          .Text(Word)
          .Char(' ')
          .Hex(Target, 4)
          .Char(' ')
          .Wide(Cut)
          .Emit();
    }
  }
  PoolFree(Map);
}

// "Security" opens with a setup run in which settings may be changed, the
// administrator password is set, no power-on password is set and a
// fingerprint reader is present: SetupMiscMemFlags bytes 0-4, which the
// sign-in outside the driver writes before the menus are shown. Form 0x1
// must then offer to change the administrator password and to create the
// power-on password, show the fingerprint reset, and restore the security
// defaults with the direct action instead of the goto to its confirmation.
constexpr UINT8 kSecurityRunFlags[5] = {0x01, 0x01, 0x00, 0x01, 0x00};

struct StateText {
  EFI_STRING_ID Id;
  BOOLEAN Shown;
  const char* Marker;
};
constexpr StateText kSecurityStateTexts[] = {
    {0x035B, TRUE, ""},     // "Change BIOS Administrator Password"
    {0x035C, TRUE, ""},     // "Create POST Power-On Password"
    {0x03BB, TRUE, ""},     // "Fingerprint Reset on Reboot"
    {0x035A, FALSE, ""},    // "Create BIOS Administrator Password"
    {0x035D, FALSE, ""},    // "Change POST Power-On Password"
    {0x0349, FALSE, "> "},  // the goto "Restore Security Settings to Factory Defaults"
};

// The System Information form of Main and the filled values it shows:
// product name, serial number, processor 1 and memory size.
constexpr EFI_FORM_ID kSystemInformationForm = 0x2;
constexpr EFI_STRING_ID kSystemInformationValues[] = {0x2B9, 0x2D3, 0x2CC, 0x2D1};

// What SetupMiscMemFlags held before the walk changed it.
struct SavedVariable {
  UINT8* Data;
  UINTN Size;
  UINT32 Attributes;
};

// Stores the run flags for "Security" and prints what its top form must
// then show and hide. The earlier bytes go to Saved (Data NULL when
// nothing was changed).
VOID PrepareSecurityState(const char* Name, EFI_HII_HANDLE Handle, SavedVariable* Saved) {
  Saved->Data = nullptr;
  EFI_STATUS Status =
      ReadVariable(u"SetupMiscMemFlags", kSetupVariableGuid, &Saved->Data, &Saved->Size, &Saved->Attributes);
  if (EFI_ERROR(Status) || Saved->Size != sizeof(kSecurityRunFlags)) {
    Line().Text("STATE ").Text(Name).Text(" SetupMiscMemFlags unreadable: ").Status(Status).Emit();
    PoolFree(Saved->Data);
    Saved->Data = nullptr;
    return;
  }
  UINT8 Flags[sizeof(kSecurityRunFlags)];
  CopyMem(Flags, kSecurityRunFlags, sizeof(Flags));
  Status = gCtx.RuntimeServices->SetVariable(u"SetupMiscMemFlags", &kSetupVariableGuid, Saved->Attributes,
                                             sizeof(Flags), Flags);
  Line()
      .Text("STATE ")
      .Text(Name)
      .Text(" SetupMiscMemFlags ")
      .Bytes(Flags, sizeof(Flags))
      .Char(' ')
      .Status(Status)
      .Emit();
  if (EFI_ERROR(Status)) {
    PoolFree(Saved->Data);
    Saved->Data = nullptr;
    return;
  }
  for (const StateText& T : kSecurityStateTexts)
    PrintScreenTextId(T.Shown ? "EXPECT" : "NOTSHOWN", Name, T.Marker, Handle, T.Id);
}

// Puts back what PrepareSecurityState changed.
VOID RestoreSecurityState(SavedVariable* Saved) {
  if (Saved->Data == nullptr) return;
  gCtx.RuntimeServices->SetVariable(u"SetupMiscMemFlags", &kSetupVariableGuid, Saved->Attributes, Saved->Size,
                                    Saved->Data);
  PoolFree(Saved->Data);
  Saved->Data = nullptr;
}

// Selects the 80x50 text mode when the console offers it.
VOID SelectConsoleMode() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = gCtx.SystemTable->ConOut;
  if (Out == nullptr || Out->Mode == nullptr) return;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows))) continue;
    if (Columns == 80 && Rows == 50) {
      EFI_STATUS Status = Out->SetMode(Out, static_cast<UINTN>(Mode));
      Line().Text("CONSOLE 80x50 mode ").Dec(static_cast<UINTN>(Mode)).Char(' ').Status(Status).Emit();
      return;
    }
  }
  Line().Text("CONSOLE no 80x50 mode; current mode ").Dec(static_cast<UINTN>(Out->Mode->Mode)).Emit();
}

// Main's top form with PlatformLang "de-DE": prints what the screen must
// and must not show, opens the form and puts PlatformLang back.
constexpr char kGermanStep[] = "main_de";
constexpr char kGerman[] = "de-DE";

VOID BrowseMainInGerman(EFI_FORM_BROWSER2_PROTOCOL* Browser, const EFI_GUID& FormSetGuid, EFI_HII_HANDLE Handle) {
  UINT8* Saved = nullptr;
  UINTN SavedSize = 0;
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const EFI_STATUS Found = ReadVariable(u"PlatformLang", gEfiGlobalVariableGuid, &Saved, &SavedSize, &Attributes);
  EFI_STATUS Status = gCtx.RuntimeServices->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, Attributes,
                                                        sizeof(kGerman), const_cast<char*>(kGerman));
  Line().Text("STATE ").Text(kGermanStep).Text(" PlatformLang ").Text(kGerman).Char(' ').Status(Status).Emit();

  FormSetInfo* Info = nullptr;
  if (!EFI_ERROR(ReadForm(Handle, 0, &Info))) {
    // The German texts of the title and the top items, kept for the
    // English ones to be looked for in.
    CHAR16* German[kMaxExpectedItems + 1] = {};
    UINT16 Ids[kMaxExpectedItems + 1] = {Info->TopFormTitle};
    UINTN Count = 1;
    for (UINTN I = 0; I < Info->TopItemCount && Count < kMaxExpectedItems + 1; ++I) Ids[Count++] = Info->TopItems[I];
    for (UINTN I = 0; I < Count; ++I) {
      if (EFI_ERROR(ReadString(Handle, kGerman, Ids[I], &German[I]))) {
        Line().Text("NOTE ").Text(kGermanStep).Text(" string ").Hex(Ids[I], 4).Text(" not in German").Emit();
        continue;
      }
      PrintScreenText("EXPECT", kGermanStep, "", German[I]);
    }
    for (UINTN I = 0; I < Count; ++I) {
      CHAR16* English = nullptr;
      CHAR16 Cut[kMaxExpectUnits + 1];
      if (German[I] == nullptr || EFI_ERROR(ReadString(Handle, "en-US", Ids[I], &English)) ||
          !ScreenText(English, Cut)) {
        PoolFree(English);
        continue;
      }
      BOOLEAN InGerman = FALSE;
      for (UINTN J = 0; J < Count; ++J)
        InGerman = InGerman || (German[J] != nullptr && WideFind(German[J], Cut) != nullptr);
      if (!InGerman) Line().Text("NOTSHOWN ").Text(kGermanStep).Char(' ').Wide(Cut).Emit();
      PoolFree(English);
    }
    for (UINTN I = 0; I < Count; ++I) PoolFree(German[I]);
    PoolFree(Info);
  }

  EFI_GUID Guid = FormSetGuid;
  EFI_HII_HANDLE Shown = Handle;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Line().Text("BROWSE ").Text(kGermanStep).Text(" OPEN").Emit();
  Status = Browser->SendForm(Browser, &Shown, 1, &Guid, 0, nullptr, &Request);
  gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
  Line().Text("BROWSE ").Text(kGermanStep).Text(" RETURN ").Status(Status).Char(' ').Dec(Request).Emit();

  if (EFI_ERROR(Found)) {
    gCtx.RuntimeServices->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  } else {
    gCtx.RuntimeServices->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, Attributes, SavedSize, Saved);
  }
  PoolFree(Saved);
}

}  // namespace

VOID RunBrowserWalk() {
  ScanPackageLists();
  VOID* Interface = nullptr;
  EFI_STATUS Status = gCtx.BootServices->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface);
  auto* Browser = static_cast<EFI_FORM_BROWSER2_PROTOCOL*>(Interface);
  if (EFI_ERROR(Status) || Browser == nullptr) {
    Line().Text("BROWSE ERROR form browser not found: ").Status(Status).Emit();
    return;
  }
  SelectConsoleMode();
  // Menu order as a user meets the menus; some forms of Advanced are also
  // opened on their own (SendForm with their form id).
  struct WalkStep {
    UINTN Index;         // row of kKnownLists
    EFI_FORM_ID FormId;  // 0: the form set's first form
    const char* Name;    // NULL: the list's own name
  };
  static const WalkStep kSteps[] = {
      {3, 0, nullptr},
      {2, 0, nullptr},
      {1, 0, nullptr},
      {1, 0x2, "advanced_boot_options"},
      {1, 0x9005, "advanced_power_management"},  // "Power Management Options"
      {1, 0x8801, "advanced_pcie_root_ports"},   // "Configure PCIE Root Port"
      {0, 0, nullptr},
  };
  UINTN Opened = 0;
  for (const WalkStep& Step : kSteps) {
    const FoundList& F = gCtx.Lists[Step.Index];
    const char* Name = Step.Name != nullptr ? Step.Name : kKnownLists[Step.Index].Name;
    if (F.Handle == nullptr) {
      Line().Text("BROWSE ").Text(Name).Text(" ABSENT").Emit();
      continue;
    }
    FormSetInfo* Info = nullptr;
    if (!EFI_ERROR(ReadForm(F.Handle, Step.FormId, &Info))) {
      // The browser's header shows the title of the form it opens (form
      // 0x1 unless a form is named), not the form set's title: "Security"
      // opens on "Password Settings". The first EXPECT line is what tells
      // the walk that the form is up.
      PrintExpectId(Name, F.Handle, Info->TopFormTitle);
      for (UINTN I = 0; I < Info->TopItemCount && I < kMaxExpectedItems; ++I)
        PrintExpectId(Name, F.Handle, Info->TopItems[I]);
      PoolFree(Info);
    }
    if (Step.Index == 3 && Step.FormId == 0) PrintFormMap(Name, F.Handle);  // Main's top form
    SavedVariable Saved = {};
    if (AsciiEqual(Name, "security")) PrepareSecurityState(Name, F.Handle, &Saved);
    EFI_GUID FormSetGuid = kKnownLists[Step.Index].Guid;
    EFI_HII_HANDLE Handle = F.Handle;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Line().Text("BROWSE ").Text(Name).Text(" OPEN").Emit();
    Status = Browser->SendForm(Browser, &Handle, 1, &FormSetGuid, Step.FormId, nullptr, &Request);
    gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
    Line().Text("BROWSE ").Text(Name).Text(" RETURN ").Status(Status).Char(' ').Dec(Request).Emit();
    RestoreSecurityState(&Saved);
    ++Opened;
  }
  // The System Information form of Main (form 0x2) after the fill: the
  // texts the fill set from the machine's SMBIOS table must be on it.
  const FoundList& Main = gCtx.Lists[3];
  if (Main.Handle == nullptr) {
    Line().Text("BROWSE system_info ABSENT").Emit();
  } else {
    Line Note;
    Note.Text("STATE system_info ");
    (void)SignalSystemInfoReady(Note);
    Note.Emit();
    for (EFI_STRING_ID Id : kSystemInformationValues) PrintExpectId("system_info", Main.Handle, Id);
    EFI_GUID FormSetGuid = kKnownLists[3].Guid;
    EFI_HII_HANDLE Handle = Main.Handle;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Line().Text("BROWSE system_info OPEN").Emit();
    Status = Browser->SendForm(Browser, &Handle, 1, &FormSetGuid, kSystemInformationForm, nullptr, &Request);
    gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
    Line().Text("BROWSE system_info RETURN ").Status(Status).Char(' ').Dec(Request).Emit();
    ++Opened;
  }
  // Main's top form once more, in German.
  if (Main.Handle == nullptr) {
    Line().Text("BROWSE ").Text(kGermanStep).Text(" ABSENT").Emit();
  } else {
    BrowseMainInGerman(Browser, kKnownLists[3].Guid, Main.Handle);
    ++Opened;
  }
  Line().Text("BROWSE END ").Dec(Opened).Emit();
}

}  // namespace harness
