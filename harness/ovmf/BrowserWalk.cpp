// Browser mode: opens every registered form set in the firmware's own form
// browser, one after the other. The runner watches the screen (tmux) and
// leaves each form with Escape. Before each SendForm the application prints
// the texts the screen must show:
//
//   EXPECT <formset> <text>      (the top form's title, then its
//                                 unconditional prompts, cut to a word
//                                 boundary)
//   FORM <formset> <form id> <title>       (Main: every form, package order)
//   ITEM <formset> <form id> SHOWN|GREY|UNKNOWN <goto target or 0x0000> <prompt>
//                                          (Main: each item a user sees, in
//                                          form order, prompt cut like the
//                                          EXPECT texts; hidden items and
//                                          blank prompts left out)
//   BROWSE <formset> OPEN
//   BROWSE <formset> RETURN <status> <action request>
//   BROWSE END <opened>
//
// With the FORM and ITEM lines the runner walks into every form of Main
// that a user can reach (gotos only: it never selects an action) and keeps
// each screen.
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
// that it survives the browser's line wrapping, without leading and
// trailing blanks; FALSE for a blank text.
BOOLEAN CutText(const CHAR16* Text, CHAR16 (&Buffer)[kMaxExpectUnits + 1]) {
  UINTN Start = 0;
  while (Text[Start] == u' ') ++Start;
  UINTN Length = WideLength(Text + Start);
  if (Length == 0) return FALSE;
  UINTN Cut = Length;
  if (Cut > kMaxExpectUnits) {
    Cut = kMaxExpectUnits;
    while (Cut > 0 && Text[Start + Cut] != u' ') --Cut;
    if (Cut == 0) Cut = kMaxExpectUnits;
  }
  while (Cut > 0 && Text[Start + Cut - 1] == u' ') --Cut;
  for (UINTN I = 0; I < Cut; ++I) Buffer[I] = Text[Start + I];
  Buffer[Cut] = 0;
  return Cut > 0;
}

// Prints "EXPECT <name> <text>" with the text cut. Blank texts are not
// printed.
VOID PrintExpect(const char* Name, const CHAR16* Text) {
  CHAR16 Buffer[kMaxExpectUnits + 1];
  if (!CutText(Text, Buffer)) return;
  Line().Text("EXPECT ").Text(Name).Char(' ').Wide(Buffer).Emit();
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
    if (!EFI_ERROR(ReadString(Handle, "en-US", Map->Forms[F].Title, &Title))) CutText(Title, Cut);
    PoolFree(Title);
    Line().Text("FORM ").Text(Name).Char(' ').Hex(Map->Forms[F].FormId, 4).Char(' ').Wide(Cut).Emit();
    for (UINTN I = 0; I < Map->StatementCount; ++I) {
      const MapStatement& S = Map->Statements[I];
      if (S.Form != F || S.Prompt == 0) continue;
      const ItemState State = StatementState(*Map, S);
      if (State == ItemState::Hidden) continue;
      CHAR16* Prompt = nullptr;
      if (EFI_ERROR(ReadString(Handle, "en-US", S.Prompt, &Prompt))) continue;
      const BOOLEAN Shown = CutText(Prompt, Cut);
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
  // Menu order as a user meets the menus.
  static const UINTN kOrder[kFormSetCount] = {3, 2, 1, 0};
  UINTN Opened = 0;
  for (UINTN Index : kOrder) {
    const FoundList& F = gCtx.Lists[Index];
    const char* Name = kKnownLists[Index].Name;
    if (F.Handle == nullptr) {
      Line().Text("BROWSE ").Text(Name).Text(" ABSENT").Emit();
      continue;
    }
    FormSetInfo* Info = nullptr;
    if (!EFI_ERROR(ReadFormSet(F.Handle, &Info))) {
      // The browser's header shows the title of the form it opens (form
      // 0x1), not the form set's title: "Security" opens on "Password
      // Settings". The first EXPECT line is what tells the walk that the
      // form is up.
      PrintExpectId(Name, F.Handle, Info->TopFormTitle);
      for (UINTN I = 0; I < Info->TopItemCount && I < kMaxExpectedItems; ++I)
        PrintExpectId(Name, F.Handle, Info->TopItems[I]);
      PoolFree(Info);
    }
    if (Index == 3) PrintFormMap(Name, F.Handle);  // Main
    EFI_GUID FormSetGuid = kKnownLists[Index].Guid;
    EFI_HII_HANDLE Handle = F.Handle;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Line().Text("BROWSE ").Text(Name).Text(" OPEN").Emit();
    Status = Browser->SendForm(Browser, &Handle, 1, &FormSetGuid, 0, nullptr, &Request);
    gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
    Line().Text("BROWSE ").Text(Name).Text(" RETURN ").Status(Status).Char(' ').Dec(Request).Emit();
    ++Opened;
  }
  Line().Text("BROWSE END ").Dec(Opened).Emit();
}

}  // namespace harness
