// Browser mode: opens every registered form set in the firmware's own form
// browser, one after the other, and a few forms of Advanced on their own
// ("Boot Options", "Power Management Options", "Configure PCIE Root
// Port"). The runner watches the screen (tmux) and leaves each form with
// Escape. Before each SendForm the application prints the texts the screen
// must show:
//
//   EXPECT <name> <text>         (the form's title, then its unconditional
//                                 prompts, cut to a word boundary)
//   BROWSE <name> OPEN
//   BROWSE <name> RETURN <status> <action request>
//   BROWSE END <opened>
//
// <name> is the form set's short name, or the name of a form opened on its
// own; scripts/ovmf-browser.sh walks the same names in the same order.
//
// The browser reaches the driver's Callback for questions with the
// callback flag (FORM_OPEN, RETRIEVE, ...). Until the driver has a
// Callback of its own, no callback registry is installed here.
#include "Ifr.h"

namespace harness {

namespace {

constexpr UINTN kMaxExpectUnits = 24;
constexpr UINTN kMaxExpectedItems = 12;

// Prints "EXPECT <name> <text>" with the text cut after at most
// kMaxExpectUnits units at a word boundary, so that it survives the
// browser's line wrapping. Blank texts are not printed.
VOID PrintExpect(const char* Name, const CHAR16* Text) {
  UINTN Start = 0;
  while (Text[Start] == u' ') ++Start;
  UINTN Length = WideLength(Text + Start);
  if (Length == 0) return;
  UINTN Cut = Length;
  if (Cut > kMaxExpectUnits) {
    Cut = kMaxExpectUnits;
    while (Cut > 0 && Text[Start + Cut] != u' ') --Cut;
    if (Cut == 0) Cut = kMaxExpectUnits;
  }
  while (Cut > 0 && Text[Start + Cut - 1] == u' ') --Cut;
  CHAR16 Buffer[kMaxExpectUnits + 1];
  for (UINTN I = 0; I < Cut; ++I) Buffer[I] = Text[Start + I];
  Buffer[Cut] = 0;
  Line().Text("EXPECT ").Text(Name).Char(' ').Wide(Buffer).Emit();
}

VOID PrintExpectId(const char* Name, EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  CHAR16* Text = nullptr;
  if (EFI_ERROR(ReadString(Handle, "en-US", Id, &Text))) {
    Line().Text("NOTE ").Text(Name).Text(" string ").Hex(Id, 4).Text(" unreadable").Emit();
    return;
  }
  PrintExpect(Name, Text);
  PoolFree(Text);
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
    EFI_GUID FormSetGuid = kKnownLists[Step.Index].Guid;
    EFI_HII_HANDLE Handle = F.Handle;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Line().Text("BROWSE ").Text(Name).Text(" OPEN").Emit();
    Status = Browser->SendForm(Browser, &Handle, 1, &FormSetGuid, Step.FormId, nullptr, &Request);
    gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
    Line().Text("BROWSE ").Text(Name).Text(" RETURN ").Status(Status).Char(' ').Dec(Request).Emit();
    ++Opened;
  }
  Line().Text("BROWSE END ").Dec(Opened).Emit();
}

}  // namespace harness
