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
// own. The walk starts with
//
//   WALK <name> <name> ...       (every step, in order)
//
// and scripts/ovmf-browser.sh walks those names in that order. A step may
// ask the runner to act on the form once its texts are on screen:
//
//   DO <name> KEY F9|ENTER|Y|N   (one key)
//   DO <name> KEY UP|DOWN <count> (an arrow, <count> times)
//   DO <name> SELECT <text>      (the arrows until the browser highlights
//                                 the item whose prompt holds the text)
//   DO <name> WAITFOR <text>     (until the text is on screen)
//   DO <name> CLEARED            (the firmware cleared the screen after
//                                 the last KEY, and has since finished
//                                 drawing)
//   DO <name> DRAWN <text>       (the firmware drew the text after that
//                                 clear, and it is on screen)
//   DO <name> MOVES              (one more DOWN moves the highlight: the
//                                 form takes keys)
//   DO <name> ROW <prompt>|<value> (until the item's row shows the value)
//   DO <name> SNAP <label>       (keep the screen as <name>.<label>)
//   DO <name> SHOWN <text>       (the text must be on screen now: the
//                                 machine is still in setup)
//
// After Main's top form (and its forms, as above) the walk opens each other
// form of Main on its own (main_form_0xNNNN), then Main on "Update System
// BIOS", where the runner loads the defaults (F9) and leaves, on its top
// form again, where it selects "Save Changes and Exit" (the last item),
// and once more, where it selects "System Diagnostics"
// (main_diagnostics): no volume of OVMF holds the application, and the
// form must come back on a usable screen (the driver clears the screen
// before and after its attempt; the browser must draw the form again and
// take keys).
//
// After "Boot Options" of Advanced the walk opens it twice more with the
// settings editable and KX_BootOptions stored (advanced_boot_defaults,
// then advanced_boot_defaults_answered): the runner changes "Startup Delay
// (sec.)", "Fast Boot" and "USB Storage Boot", loads the defaults and
// reads what F9 put back. OVMF's browser asks Callback first
// (DEFAULT_STANDARD) and keeps the value in place when it answers
// EFI_SUCCESS. The driver answers EFI_UNSUPPORTED to a defaults action of
// a callback question without a handler ("Startup Delay"), so all three
// get their defaults; in the second run a tracer that answers EFI_SUCCESS
// is that question's handler, and the question keeps its value (which is
// why the driver does not answer so).
//
// The browser reaches the driver's Callback for every callback question
// (FORM_OPEN, RETRIEVE, CHANGING, CHANGED, DEFAULT_STANDARD, ...) through
// the application's own callback registry, whose tracer sees every action
// that reaches an action item of the driver.
// After each SendForm the application judges what it saw:
//
//   VERDICT <name> PASS|FAIL <detail>
//
// (opening a form and walking it chooses no item; loading defaults brings
// the items more DEFAULT_STANDARD callbacks than opening the form set did,
// none of them runs and no image is loaded; "Save Changes and Exit" is
// chosen and, without an exit service, leaves the machine in setup;
// "System Diagnostics" is chosen (CHANGING and CHANGED, no other item),
// every LoadImage while it was on screen was for the diagnostics file,
// at least one was tried and no image was started; on "Boot Options"
// "Fast Boot" is changed and gets a DEFAULT_STANDARD, and no action item
// is chosen).
// Opening a form set already brings every action item a DEFAULT_STANDARD:
// the browser retrieves each callback question without storage and asks
// for its default when the driver gives none.
//
// Last, "main_de" opens Main's top form once more with PlatformLang set to
// "de-DE" (put back afterwards): its EXPECT lines are the German texts,
// its NOTSHOWN lines the English ones that no German text contains. The
// browser takes the language from PlatformLang; an id German skipped would
// show "!" there, as the firmware's browser does not fall back to English.
#include "CallbackRegistry.h"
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

// What a variable held before the walk changed it for a step.
struct SavedVariable {
  const CHAR16* Name;  // NULL: nothing was changed
  const EFI_GUID* Guid;
  BOOLEAN Existed;
  UINT8* Data;
  UINTN Size;
  UINT32 Attributes;
};

// Stores Size bytes of Data as the variable for a step (with the
// attributes it has, or those of a setting when it does not exist yet)
// and prints a STATE line. What the variable held goes to Saved (Name
// NULL when nothing was changed); FALSE when nothing was. ExpectedSize,
// when not 0, is the size an existing variable must have.
BOOLEAN StoreStepVariable(const char* StepName, const CHAR16* Name, const EFI_GUID& Guid, const UINT8* Data, UINTN Size,
                          UINTN ExpectedSize, SavedVariable* Saved) {
  *Saved = {};
  UINT8* Old = nullptr;
  UINTN OldSize = 0;
  UINT32 Attributes = kSettingsAttributes;
  EFI_STATUS Status = ReadVariable(Name, Guid, &Old, &OldSize, &Attributes);
  const BOOLEAN Existed = !EFI_ERROR(Status);
  if ((!Existed && Status != EFI_NOT_FOUND) || (Existed && ExpectedSize != 0 && OldSize != ExpectedSize)) {
    Line().Text("STATE ").Text(StepName).Char(' ').Wide(Name).Text(" unreadable: ").Status(Status).Emit();
    PoolFree(Old);
    return FALSE;
  }
  if (!Existed) Attributes = kSettingsAttributes;
  Status = gCtx.RuntimeServices->SetVariable(Name, &Guid, Attributes, Size, Data);
  Line().Text("STATE ").Text(StepName).Char(' ').Wide(Name).Char(' ').Bytes(Data, Size).Char(' ').Status(Status).Emit();
  if (EFI_ERROR(Status)) {
    PoolFree(Old);
    return FALSE;
  }
  *Saved = {Name, &Guid, Existed, Old, OldSize, Attributes};
  return TRUE;
}

// Puts back what StoreStepVariable changed (deletes a variable that did
// not exist).
VOID RestoreStepVariable(SavedVariable* Saved) {
  if (Saved->Name == nullptr) return;
  gCtx.RuntimeServices->SetVariable(Saved->Name, Saved->Guid, Saved->Existed ? Saved->Attributes : 0,
                                    Saved->Existed ? Saved->Size : 0, Saved->Data);
  PoolFree(Saved->Data);
  *Saved = {};
}

// Stores the run flags for "Security" and prints what its top form must
// then show and hide.
VOID PrepareSecurityState(const char* Name, EFI_HII_HANDLE Handle, SavedVariable* Saved) {
  if (!StoreStepVariable(Name, u"SetupMiscMemFlags", kSetupVariableGuid, kSecurityRunFlags, sizeof(kSecurityRunFlags),
                         sizeof(kSecurityRunFlags), Saved))
    return;
  for (const StateText& T : kSecurityStateTexts)
    PrintScreenTextId(T.Shown ? "EXPECT" : "NOTSHOWN", Name, T.Marker, Handle, T.Id);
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

// The question ids of the driver's action items (its callback table).
constexpr EFI_QUESTION_ID kActionItems[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x201C, 0x201D, 0x1006, 0x1007,
                                            0x2000, 0x2005, 0x2027, 0x2028, 0x2015, 0x2014, 0x3001, 0xF001, 0x3002,
                                            0x1008, 0x1009, 0x100A, 0x100B, 0x100C, 0x100D, 0x100E};
constexpr EFI_QUESTION_ID kSaveChangesAndExit = 0x1007;
constexpr EFI_QUESTION_ID kSystemDiagnostics = 0x1001;
// The firmware file of the diagnostics application.
constexpr EFI_GUID kDiagnosticsFile = {0xAF8898C9, 0x9B92, 0x4556, {0x83, 0x18, 0xE4, 0x25, 0xC9, 0xDE, 0x0A, 0x65}};
constexpr EFI_FORM_ID kMainTopForm = 0x1;
constexpr EFI_FORM_ID kUpdateSystemBiosForm = 0xA;  // shows questions with storage: F9 works there
constexpr UINTN kMainRow = 3;
constexpr UINTN kAdvancedRow = 1;
// "Boot Options" of Advanced and three of its questions: "Startup Delay
// (sec.)" (callback flag, no handler: the dispatcher answers EFI_SUCCESS
// to every action), "Fast Boot" (callback flag, the driver's handler:
// EFI_UNSUPPORTED to DEFAULT_STANDARD) and "USB Storage Boot" (no
// callback). Their defaults: the first option ("0"), off, on. With the
// settings editable, no power-on password and fast boot not locked, all
// three can be changed.
constexpr EFI_FORM_ID kBootOptionsForm = 0x2;
constexpr EFI_QUESTION_ID kStartupDelay = 0x10;
constexpr EFI_QUESTION_ID kFastBoot = 0x3002;
constexpr EFI_QUESTION_ID kUsbStorageBoot = 0x12;
constexpr EFI_STRING_ID kStartupDelayLastOption = 0x000F;  // "60"
constexpr UINT8 kEditableRunFlags[5] = {0x01, 0x00, 0x00, 0x00, 0x00};
// KX_BootOptions as a platform stores it (OVMF has none, and without it
// the browser could get no defaults from the configuration routing):
// network boot on, fast boot off, no startup delay, CD-ROM and USB boot on.
constexpr UINT8 kBootOptionsSeed[6] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x01};
constexpr UINTN kMaxSteps = 96;
constexpr UINTN kNameCapacity = 40;

enum class StepKind : UINT8 {
  Show,                // open, look, leave
  LoadDefaults,        // open, F9, confirm, leave without saving
  SaveAndExit,         // open, select "Save Changes and Exit", leave
  Diagnostics,         // open, select "System Diagnostics", see the form drawn again, move, leave
  ChangeThenDefaults,  // open, change items, F9, confirm, see what F9 put back, leave without saving
};

struct WalkStep {
  UINTN Index;         // row of kKnownLists
  EFI_FORM_ID FormId;  // 0: the form set's first form
  StepKind Kind;
  char Name[kNameCapacity];
  EFI_QUESTION_ID Answered;  // a question the tracer also takes while the step runs (0: none)
};

VOID CopyName(char* Out, const char* Text) {
  UINTN I = 0;
  for (; Text[I] != 0 && I + 1 < kNameCapacity; ++I) Out[I] = Text[I];
  Out[I] = 0;
}

// "main_form_0x000A"
VOID FormStepName(char* Out, EFI_FORM_ID FormId) {
  static const char kDigits[] = "0123456789ABCDEF";
  CopyName(Out, "main_form_0x0000");
  for (UINTN I = 0; I < 4; ++I) Out[12 + I] = kDigits[(FormId >> (12 - 4 * I)) & 0xF];
}

// The steps in walk order: "Main" (into whose forms the runner walks),
// each of its other forms on its own, its defaults, its save item and its
// diagnostics item, then the other form sets and the forms of Advanced
// opened on their own. Main's System Information form follows them, after
// the fill.
UINTN PlanSteps(WalkStep* Steps) {
  UINTN Count = 0;
  auto Add = [&](UINTN Index, EFI_FORM_ID FormId, StepKind Kind, const char* Name, EFI_QUESTION_ID Answered = 0) {
    if (Count == kMaxSteps) return;
    WalkStep& S = Steps[Count++];
    S.Index = Index;
    S.FormId = FormId;
    S.Kind = Kind;
    CopyName(S.Name, Name != nullptr ? Name : kKnownLists[Index].Name);
    S.Answered = Answered;
  };
  Add(kMainRow, 0, StepKind::Show, nullptr);
  // Every other form of Main on its own, also those that the state of the
  // machine keeps a user from reaching.
  FormMap* Map = nullptr;
  if (gCtx.Lists[kMainRow].Handle != nullptr && !EFI_ERROR(ReadFormMap(gCtx.Lists[kMainRow].Handle, &Map))) {
    for (UINTN I = 0; I < Map->FormCount; ++I) {
      if (Map->Forms[I].FormId == kMainTopForm) continue;
      char Name[kNameCapacity];
      FormStepName(Name, Map->Forms[I].FormId);
      Add(kMainRow, Map->Forms[I].FormId, StepKind::Show, Name);
    }
    PoolFree(Map);
  }
  Add(kMainRow, kUpdateSystemBiosForm, StepKind::LoadDefaults, "main_defaults");
  Add(kMainRow, kMainTopForm, StepKind::SaveAndExit, "main_save_exit");
  Add(kMainRow, kMainTopForm, StepKind::Diagnostics, "main_diagnostics");
  Add(2, 0, StepKind::Show, nullptr);
  Add(1, 0, StepKind::Show, nullptr);
  Add(1, 0x2, StepKind::Show, "advanced_boot_options");
  // F9 after changes, then the same with the tracer as the handler of
  // "Startup Delay", so that the driver's Callback answers EFI_UNSUPPORTED
  // for it instead of EFI_SUCCESS.
  Add(kAdvancedRow, kBootOptionsForm, StepKind::ChangeThenDefaults, "advanced_boot_defaults");
  Add(kAdvancedRow, kBootOptionsForm, StepKind::ChangeThenDefaults, "advanced_boot_defaults_answered", kStartupDelay);
  Add(1, 0x9005, StepKind::Show, "advanced_power_management");  // "Power Management Options"
  Add(1, 0x8801, StepKind::Show, "advanced_pcie_root_ports");   // "Configure PCIE Root Port"
  Add(0, 0, StepKind::Show, nullptr);
  return Count;
}

VOID PrintDo(const char* Name, const char* What) { Line().Text("DO ").Text(Name).Char(' ').Text(What).Emit(); }

// The prompt of a question of the form set; 0 when no statement has it.
EFI_STRING_ID QuestionPrompt(EFI_HII_HANDLE Handle, EFI_QUESTION_ID QuestionId) {
  FormMap* Map = nullptr;
  if (EFI_ERROR(ReadFormMap(Handle, &Map))) return 0;
  EFI_STRING_ID Prompt = 0;
  for (UINTN I = 0; I < Map->StatementCount && Prompt == 0; ++I) {
    if (Map->Statements[I].QuestionId == QuestionId) Prompt = Map->Statements[I].Prompt;
  }
  PoolFree(Map);
  return Prompt;
}

// "DO <name> ROW <prompt>|<value>": the screen row of the item whose
// prompt is the question's shows the value (as the browser draws it: a
// one-of's option text in <>, a check box as [X] or [ ]).
VOID PrintRow(const char* Name, EFI_HII_HANDLE Handle, EFI_QUESTION_ID QuestionId, const char* Value) {
  CHAR16* Prompt = nullptr;
  CHAR16 Cut[kMaxExpectUnits + 1];
  const EFI_STRING_ID Id = QuestionPrompt(Handle, QuestionId);
  if (Id == 0 || EFI_ERROR(ReadString(Handle, "en-US", Id, &Prompt)) || !ScreenText(Prompt, Cut)) {
    PoolFree(Prompt);
    // The runner then fails the step: no row shows this.
    Line().Text("DO ").Text(Name).Text(" ROW question ").Hex(QuestionId, 4).Text(" has no prompt|").Text(Value).Emit();
    return;
  }
  PoolFree(Prompt);
  Line().Text("DO ").Text(Name).Text(" ROW ").Wide(Cut).Char('|').Text(Value).Emit();
}

// "DO <name> SELECT <prompt>" for a question of the form set.
VOID PrintSelect(const char* Name, EFI_HII_HANDLE Handle, EFI_QUESTION_ID QuestionId) {
  const EFI_STRING_ID Id = QuestionPrompt(Handle, QuestionId);
  if (Id == 0) {
    Line().Text("DO ").Text(Name).Text(" SELECT question ").Hex(QuestionId, 4).Text(" (no prompt)").Emit();
    return;
  }
  PrintScreenTextId("DO", Name, "SELECT ", Handle, Id);
}

// What the runner does on the form once it is up. Info describes the
// form (its title and unconditional items; may be NULL).
VOID PrintActions(const WalkStep& Step, EFI_HII_HANDLE Handle, const FormSetInfo* Info) {
  const EFI_STRING_ID Title = Info != nullptr ? Info->TopFormTitle : 0;
  switch (Step.Kind) {
    case StepKind::Show:
      return;
    case StepKind::LoadDefaults:
      PrintDo(Step.Name, "KEY F9");
      PrintDo(Step.Name, "WAITFOR Load default configuration?");
      PrintDo(Step.Name, "KEY Y");
      break;
    case StepKind::SaveAndExit:
      // The last selectable item of the top form: one up from the first
      // (the browser's highlight wraps around).
      PrintDo(Step.Name, "KEY UP 1");
      PrintDo(Step.Name, "KEY ENTER");
      break;
    case StepKind::Diagnostics: {
      // No volume of OVMF holds the application: the driver finds nothing
      // to start, clears the screen and hands it back to the browser,
      // which must draw the whole form again and take keys.
      const EFI_STRING_ID Prompt = QuestionPrompt(Handle, kSystemDiagnostics);
      if (Prompt == 0) {
        // Nothing to select: the verdict fails the step.
        Line().Text("NOTE ").Text(Step.Name).Text(" no item for question ").Hex(kSystemDiagnostics, 4).Emit();
        break;
      }
      PrintScreenTextId("DO", Step.Name, "SELECT ", Handle, Prompt);
      PrintDo(Step.Name, "KEY ENTER");
      PrintDo(Step.Name, "CLEARED");
      if (Info != nullptr) {
        PrintScreenTextId("DO", Step.Name, "DRAWN ", Handle, Info->TopFormTitle);
        for (UINTN J = 0; J < Info->TopItemCount && J < kMaxExpectedItems; ++J)
          PrintScreenTextId("DO", Step.Name, "DRAWN ", Handle, Info->TopItems[J]);
      }
      PrintDo(Step.Name, "MOVES");
      PrintScreenTextId("DO", Step.Name, "SHOWN ", Handle, Prompt);
      break;
    }
    case StepKind::ChangeThenDefaults:
      // "Startup Delay (sec.)" from 0 to 5 through its pop-up, "Fast
      // Boot" on, "USB Storage Boot" off; the screen then; F9.
      PrintSelect(Step.Name, Handle, kStartupDelay);
      PrintDo(Step.Name, "KEY ENTER");
      // The pop-up is up once it shows the last option, "60" (no other
      // text of the form does).
      PrintScreenTextId("DO", Step.Name, "WAITFOR ", Handle, kStartupDelayLastOption);
      PrintDo(Step.Name, "KEY DOWN 1");
      PrintDo(Step.Name, "KEY ENTER");
      PrintRow(Step.Name, Handle, kStartupDelay, "<5>");
      PrintSelect(Step.Name, Handle, kFastBoot);
      PrintDo(Step.Name, "KEY ENTER");
      PrintRow(Step.Name, Handle, kFastBoot, "[X]");
      PrintSelect(Step.Name, Handle, kUsbStorageBoot);
      PrintDo(Step.Name, "KEY ENTER");
      PrintRow(Step.Name, Handle, kUsbStorageBoot, "[ ]");
      PrintDo(Step.Name, "SNAP changed");
      PrintDo(Step.Name, "KEY F9");
      PrintDo(Step.Name, "WAITFOR Load default configuration?");
      PrintDo(Step.Name, "KEY Y");
      // The questions whose Callback refuses DEFAULT_STANDARD
      // (EFI_UNSUPPORTED) or that have none get the form's defaults. One
      // whose Callback answers EFI_SUCCESS (the succeeding tracer) keeps
      // its value: OVMF's browser takes that answer as the driver's
      // default and the value left in place as that default. "Startup
      // Delay" is drawn above the other two, so once they show their
      // defaults its row has been drawn again too.
      PrintRow(Step.Name, Handle, kFastBoot, "[ ]");
      PrintRow(Step.Name, Handle, kUsbStorageBoot, "[X]");
      PrintRow(Step.Name, Handle, kStartupDelay, Step.Answered == kStartupDelay ? "<5>" : "<0>");
      break;
  }
  // Still in setup: the form's title is on screen.
  PrintScreenTextId("DO", Step.Name, "SHOWN ", Handle, Title);
}

// TRUE when the last node of the path (before its end) is the firmware
// file node of File.
BOOLEAN PathNamesFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_GUID& File) {
  if (DevicePathSize(Path) == 0) return FALSE;  // malformed
  const EFI_DEVICE_PATH_PROTOCOL* Last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path;
       !(Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE);
       Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                                (Node->Length[0] | (Node->Length[1] << 8))))
    Last = Node;
  if (Last == nullptr || Last->Type != MEDIA_DEVICE_PATH || Last->SubType != MEDIA_PIWG_FW_FILE_DP) return FALSE;
  if ((Last->Length[0] | (Last->Length[1] << 8)) != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) return FALSE;
  EFI_GUID Named;
  CopyMem(&Named, reinterpret_cast<const UINT8*>(Last) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(Named));
  return CompareGuid(&Named, &File);
}

// Counts LoadImage and StartImage calls while a form is shown: loading the
// defaults must load no application, and "System Diagnostics" must try to
// load the diagnostics file only and start nothing (OVMF holds no such
// file).
EFI_IMAGE_LOAD gSavedLoadImage = nullptr;
EFI_IMAGE_START gSavedStartImage = nullptr;
UINTN gImagesLoaded = 0;
UINTN gDiagnosticsLoads = 0;  // of gImagesLoaded, those for the diagnostics file
UINTN gImagesStarted = 0;
EFI_STATUS EFIAPI CountingLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL* Path,
                                    VOID* Source, UINTN SourceSize, EFI_HANDLE* ImageHandle) {
  ++gImagesLoaded;
  if (Path != nullptr && PathNamesFile(Path, kDiagnosticsFile)) ++gDiagnosticsLoads;
  return gSavedLoadImage(BootPolicy, ParentImageHandle, Path, Source, SourceSize, ImageHandle);
}
EFI_STATUS EFIAPI CountingStartImage(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData) {
  ++gImagesStarted;
  return gSavedStartImage(ImageHandle, ExitDataSize, ExitData);
}
VOID ClearImageCounts() {
  gImagesLoaded = 0;
  gDiagnosticsLoads = 0;
  gImagesStarted = 0;
}

// The DEFAULT_STANDARD callbacks that opening each form set's first form
// brought (the browser retrieves every callback question without storage
// when the form set opens and asks for its default when the driver has
// none to give, and asks for the defaults of the callback questions of a
// varstore it could not load); the defaults steps must bring more.
UINTN gOpeningDefaults[kPackageListCount] = {};

// Judges what reached the action items while the step's form was shown.
VOID ReportVerdict(const WalkStep& Step, EFI_STATUS Status) {
  UINTN Count = 0;
  UINTN Dropped = 0;
  const CallbackTraceEntry* Trace = CallbackTrace(&Count, &Dropped);
  UINTN Choices = 0;  // CHANGING or CHANGED
  UINTN Defaults = 0;
  BOOLEAN SaveChosen = FALSE;
  BOOLEAN DiagnosticsChosen = FALSE;
  BOOLEAN FastBootChanged = FALSE;
  UINTN OtherChanges = 0;      // CHANGING or CHANGED of an item the step does not change
  UINTN FastBootDefaults = 0;  // DEFAULT_STANDARD of "Fast Boot"
  UINTN OtherChoices = 0;      // CHANGING or CHANGED of another item than the diagnostics
  EFI_QUESTION_ID FirstChoice = 0;
  for (UINTN I = 0; I < Count; ++I) {
    const CallbackTraceEntry& E = Trace[I];
    if (E.Action == EFI_BROWSER_ACTION_CHANGING || E.Action == EFI_BROWSER_ACTION_CHANGED) {
      if (Choices++ == 0) FirstChoice = E.QuestionId;
      if (E.QuestionId == kSaveChangesAndExit && E.Action == EFI_BROWSER_ACTION_CHANGED) SaveChosen = TRUE;
      if (E.QuestionId == kSystemDiagnostics && E.Action == EFI_BROWSER_ACTION_CHANGED) DiagnosticsChosen = TRUE;
      if (E.QuestionId != kSystemDiagnostics) ++OtherChoices;
      if (E.QuestionId == kFastBoot && E.Action == EFI_BROWSER_ACTION_CHANGED) FastBootChanged = TRUE;
      if (E.QuestionId != kFastBoot && E.QuestionId != Step.Answered) ++OtherChanges;
    }
    if (E.Action == EFI_BROWSER_ACTION_DEFAULT_STANDARD) ++Defaults;
    if (E.Action == EFI_BROWSER_ACTION_DEFAULT_STANDARD && E.QuestionId == kFastBoot) ++FastBootDefaults;
  }
  VOID* Exit = nullptr;
  const BOOLEAN ExitService =
      !EFI_ERROR(gCtx.BootServices->LocateProtocol(&SetupExitProtocolGuid, nullptr, &Exit)) ? TRUE : FALSE;

  Line L;
  L.Text("VERDICT ").Text(Step.Name).Char(' ');
  BOOLEAN Pass = Status == EFI_SUCCESS && Dropped == 0;
  const char* Why = Status != EFI_SUCCESS ? "SendForm failed" : Dropped != 0 ? "trace overflow" : nullptr;
  switch (Step.Kind) {
    case StepKind::Show:
      if (Pass && Choices != 0) {
        Pass = FALSE;
        Why = "opening the form chose an item";
      }
      if (Step.FormId == 0 && Step.Index < kPackageListCount) gOpeningDefaults[Step.Index] = Defaults;
      break;
    case StepKind::LoadDefaults:
      if (Pass && Defaults <= gOpeningDefaults[Step.Index]) {
        Pass = FALSE;
        Why = "loading the defaults brought no DEFAULT_STANDARD beyond the opening's (were they loaded?)";
      } else if (Pass && Choices != 0) {
        Pass = FALSE;
        Why = "an item was chosen";
      } else if (Pass && gImagesLoaded != 0) {
        Pass = FALSE;
        Why = "an image was loaded";
      }
      break;
    case StepKind::SaveAndExit:
      if (Pass && !SaveChosen) {
        Pass = FALSE;
        Why = "\"Save Changes and Exit\" was not selected";
      } else if (Pass && ExitService) {
        Pass = FALSE;
        Why = "an exit service is present";
      }
      break;
    case StepKind::Diagnostics:
      // The driver looked for the application (LoadImage of its own
      // volume's path with the file node at least) and, as OVMF's volumes
      // do not hold the file, started nothing and came back.
      if (Pass && !DiagnosticsChosen) {
        Pass = FALSE;
        Why = "\"System Diagnostics\" was not selected (no CHANGED for 0x1001)";
      } else if (Pass && OtherChoices != 0) {
        Pass = FALSE;
        Why = "another item was chosen too";
      } else if (Pass && gDiagnosticsLoads == 0) {
        Pass = FALSE;
        Why = "the driver tried to load no diagnostics application";
      } else if (Pass && gDiagnosticsLoads != gImagesLoaded) {
        Pass = FALSE;
        Why = "an image other than the diagnostics file was loaded";
      } else if (Pass && gImagesStarted != 0) {
        Pass = FALSE;
        Why = "an image was started";
      }
      break;
    case StepKind::ChangeThenDefaults:
      // Of the changed items "Fast Boot" is traced (CHANGING, CHANGED;
      // CHANGED again when the changes are discarded on the way out), and
      // the one the step answers for. Its varstore loads, so only F9 asks
      // for its default.
      if (Pass && !FastBootChanged) {
        Pass = FALSE;
        Why = "\"Fast Boot\" was not changed (no CHANGED for 0x3002)";
      } else if (Pass && OtherChanges != 0) {
        Pass = FALSE;
        Why = "an action item was chosen";
      } else if (Pass && FastBootDefaults == 0) {
        Pass = FALSE;
        Why = "\"Fast Boot\" got no DEFAULT_STANDARD (were the defaults loaded?)";
      } else if (Pass && gImagesLoaded != 0) {
        Pass = FALSE;
        Why = "an image was loaded";
      }
      break;
  }
  L.Text(Pass ? "PASS " : "FAIL ");
  if (Why != nullptr) L.Text(Why).Text("; ");
  L.Dec(Count).Text(" item callbacks, ").Dec(Defaults).Text(" DEFAULT_STANDARD, ").Dec(Choices).Text(" chosen");
  if (Choices != 0) L.Text(" (first ").Hex(FirstChoice, 4).Char(')');
  L.Text(", ").Dec(gImagesLoaded).Text(" images loaded");
  if (gDiagnosticsLoads != 0) L.Text(" (").Dec(gDiagnosticsLoads).Text(" the diagnostics file)");
  L.Text(", ").Dec(gImagesStarted).Text(" started, exit service ").Text(ExitService ? "present" : "absent");
  L.Emit();
}

// Main's top form with PlatformLang "de-DE": prints what the screen must
// and must not show, opens the form and puts PlatformLang back.
constexpr char kGermanStep[] = "main_de";
constexpr char kGerman[] = "de-DE";

EFI_STATUS BrowseMainInGerman(EFI_FORM_BROWSER2_PROTOCOL* Browser, const EFI_GUID& FormSetGuid, EFI_HII_HANDLE Handle) {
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
  return Status;
}

}  // namespace

VOID PrepareBrowserWalk() {
  const EFI_STATUS Status = InstallCallbackRegistry();
  TraceQuestions(kActionItems, sizeof(kActionItems) / sizeof(kActionItems[0]));
  Line().Text("REGISTRY installed ").Status(Status).Emit();
}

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
  static WalkStep Steps[kMaxSteps];
  const UINTN StepCount = PlanSteps(Steps);
  {
    Line L;
    L.Text("WALK");
    for (UINTN I = 0; I < StepCount; ++I) L.Char(' ').Text(Steps[I].Name);
    L.Text(" system_info ").Text(kGermanStep);
    L.Emit();
  }
  UINTN Opened = 0;
  for (UINTN I = 0; I < StepCount; ++I) {
    const WalkStep& Step = Steps[I];
    const FoundList& F = gCtx.Lists[Step.Index];
    const char* Name = Step.Name;
    if (F.Handle == nullptr) {
      Line().Text("BROWSE ").Text(Name).Text(" ABSENT").Emit();
      continue;
    }
    FormSetInfo* Info = nullptr;
    if (EFI_ERROR(ReadForm(F.Handle, Step.FormId, &Info))) {
      Info = nullptr;
    } else {
      // The browser's header shows the title of the form it opens (form
      // 0x1 unless a form is named), not the form set's title: "Security"
      // opens on "Password Settings". The first EXPECT line is what tells
      // the walk that the form is up.
      PrintExpectId(Name, F.Handle, Info->TopFormTitle);
      for (UINTN J = 0; J < Info->TopItemCount && J < kMaxExpectedItems; ++J)
        PrintExpectId(Name, F.Handle, Info->TopItems[J]);
    }
    // Main's top form: the runner walks into its forms.
    if (Step.Index == kMainRow && Step.FormId == 0 && Step.Kind == StepKind::Show) PrintFormMap(Name, F.Handle);
    SavedVariable Saved[2] = {};
    if (AsciiEqual(Name, "security")) PrepareSecurityState(Name, F.Handle, &Saved[0]);
    if (Step.Kind == StepKind::ChangeThenDefaults) {
      (void)StoreStepVariable(Name, u"SetupMiscMemFlags", kSetupVariableGuid, kEditableRunFlags,
                              sizeof(kEditableRunFlags), sizeof(kEditableRunFlags), &Saved[0]);
      (void)StoreStepVariable(Name, u"KX_BootOptions", kSetupVariableGuid, kBootOptionsSeed, sizeof(kBootOptionsSeed),
                              0, &Saved[1]);
    }
    if (Step.Answered != 0) {
      TraceQuestionsAnsweringSuccess(&Step.Answered, 1);
      Line()
          .Text("STATE ")
          .Text(Name)
          .Text(" question ")
          .Hex(Step.Answered, 4)
          .Text(" answered EFI_SUCCESS")
          .Emit();
    }
    PrintActions(Step, F.Handle, Info);
    PoolFree(Info);
    EFI_GUID FormSetGuid = kKnownLists[Step.Index].Guid;
    EFI_HII_HANDLE Handle = F.Handle;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    ClearCallbackTrace();
    ClearImageCounts();
    gSavedLoadImage = gCtx.BootServices->LoadImage;
    gSavedStartImage = gCtx.BootServices->StartImage;
    gCtx.BootServices->LoadImage = CountingLoadImage;
    gCtx.BootServices->StartImage = CountingStartImage;
    Line().Text("BROWSE ").Text(Name).Text(" OPEN").Emit();
    Status = Browser->SendForm(Browser, &Handle, 1, &FormSetGuid, Step.FormId, nullptr, &Request);
    gCtx.BootServices->LoadImage = gSavedLoadImage;
    gCtx.BootServices->StartImage = gSavedStartImage;
    gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
    Line().Text("BROWSE ").Text(Name).Text(" RETURN ").Status(Status).Char(' ').Dec(Request).Emit();
    ReportVerdict(Step, Status);
    if (Step.Answered != 0) UntraceQuestions(&Step.Answered, 1);
    for (SavedVariable& V : Saved) RestoreStepVariable(&V);
    ++Opened;
  }
  // The System Information form of Main (form 0x2) after the fill: the
  // texts the fill set from the machine's SMBIOS table must be on it.
  const FoundList& Main = gCtx.Lists[kMainRow];
  if (Main.Handle == nullptr) {
    Line().Text("BROWSE system_info ABSENT").Emit();
  } else {
    Line Note;
    Note.Text("STATE system_info ");
    (void)SignalSystemInfoReady(Note);
    Note.Emit();
    for (EFI_STRING_ID Id : kSystemInformationValues) PrintExpectId("system_info", Main.Handle, Id);
    EFI_GUID FormSetGuid = kKnownLists[kMainRow].Guid;
    EFI_HII_HANDLE Handle = Main.Handle;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    ClearCallbackTrace();
    Line().Text("BROWSE system_info OPEN").Emit();
    Status = Browser->SendForm(Browser, &Handle, 1, &FormSetGuid, kSystemInformationForm, nullptr, &Request);
    gCtx.SystemTable->ConOut->ClearScreen(gCtx.SystemTable->ConOut);
    Line().Text("BROWSE system_info RETURN ").Status(Status).Char(' ').Dec(Request).Emit();
    WalkStep Info = {kMainRow, kSystemInformationForm, StepKind::Show, {}, 0};
    CopyName(Info.Name, "system_info");
    ClearImageCounts();
    ReportVerdict(Info, Status);
    ++Opened;
  }
  // Main's top form once more, in German.
  if (Main.Handle == nullptr) {
    Line().Text("BROWSE ").Text(kGermanStep).Text(" ABSENT").Emit();
  } else {
    ClearCallbackTrace();
    ClearImageCounts();
    Status = BrowseMainInGerman(Browser, kKnownLists[kMainRow].Guid, Main.Handle);
    WalkStep German = {kMainRow, 0, StepKind::Show, {}, 0};
    CopyName(German.Name, kGermanStep);
    ReportVerdict(German, Status);
    ++Opened;
  }
  Line().Text("BROWSE END ").Dec(Opened).Emit();
}

}  // namespace harness
