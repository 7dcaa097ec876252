// Browser mode: opens every registered form set in the firmware's own form
// browser, one after the other, then a few forms deeper in the menus
// directly (kDeepForms). The runner watches the screen (tmux) and leaves
// each form with Escape. Before each SendForm the application prints the
// texts the screen must show:
//
//   EXPECT <name> <text>         (the form's title, then its unconditional
//                                 prompts, cut to a word boundary)
//   BROWSE <name> OPEN
//   BROWSE <name> RETURN <status> <action request>
//   BROWSE END <opened>
//
// <name> is the form set's short name, or the name of a deep form.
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

// Forms opened directly after the form sets' top forms (SendForm with
// their form id), in this order. The runner (scripts/ovmf-browser.sh) walks
// the same names.
struct DeepForm {
  UINTN List;  // index in kKnownLists
  UINT16 FormId;
  const char* Name;
};
constexpr DeepForm kDeepForms[] = {
    {1, 0x9005, "advanced_power_management"},  // Advanced "Power Management Options"
    {1, 0x8801, "advanced_pcie_root_ports"},   // Advanced "Configure PCIE Root Port"
};

// Prints the expected texts of a form and opens it; TRUE when SendForm was
// called.
BOOLEAN Browse(EFI_FORM_BROWSER2_PROTOCOL* Browser, UINTN Index, UINT16 FormId, const char* Name) {
  const FoundList& F = gCtx.Lists[Index];
  if (F.Handle == nullptr) {
    Line().Text("BROWSE ").Text(Name).Text(" ABSENT").Emit();
    return FALSE;
  }
  FormSetInfo* Info = nullptr;
  if (!EFI_ERROR(ReadFormSet(F.Handle, &Info, FormId))) {
    if (Info->ItemsFormFound) {
      // The browser's header shows the title of the form it opens (form
      // 0x1 for a form set), not the form set's title: "Security" opens on
      // "Password Settings". The first EXPECT line is what tells the walk
      // that the form is up.
      PrintExpectId(Name, F.Handle, Info->ItemsFormTitle);
      for (UINTN I = 0; I < Info->ItemCount && I < kMaxExpectedItems; ++I)
        PrintExpectId(Name, F.Handle, Info->Items[I]);
    } else {
      Line().Text("NOTE ").Text(Name).Text(" form ").Hex(FormId, 4).Text(" not in the form set").Emit();
    }
    PoolFree(Info);
  }
  EFI_GUID FormSetGuid = kKnownLists[Index].Guid;
  EFI_HII_HANDLE Handle = F.Handle;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Line().Text("BROWSE ").Text(Name).Text(" OPEN").Emit();
  EFI_STATUS Status = Browser->SendForm(Browser, &Handle, 1, &FormSetGuid, FormId, nullptr, &Request);
  gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
  Line().Text("BROWSE ").Text(Name).Text(" RETURN ").Status(Status).Char(' ').Dec(Request).Emit();
  return TRUE;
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
  // Menu order as a user meets the menus.
  static const UINTN kOrder[kFormSetCount] = {3, 2, 1, 0};
  UINTN Opened = 0;
  for (UINTN Index : kOrder) {
    if (Browse(Browser, Index, 0, kKnownLists[Index].Name)) ++Opened;
  }
  for (const DeepForm& D : kDeepForms) {
    if (Browse(Browser, D.List, D.FormId, D.Name)) ++Opened;
  }
  Line().Text("BROWSE END ").Dec(Opened).Emit();
}

}  // namespace harness
