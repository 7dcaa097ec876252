// The setup menus walked with scripted keys over the real driver: moving,
// tabs, gotos and back, changes through the browser, greyed items, loading
// defaults, saving into the store file across a cold reset, leaving without
// saving, the language, entry boxes and pop-ups, resizes.
#include <gtest/gtest.h>

#include "PreviewTestSupport.h"
#include "core/SetupVariables.h"
#include "forms/SetupLayouts.h"
#include "preview/FormItems.h"
#include "siblings/SiblingProtocols.h"
#include "sim/Applications.h"
#include "sim/Platform.h"
#include "sim/Text.h"

namespace previewtest {
namespace {

using preview::KeyCode;

// Positions of the tabs from left to right, used both to compare with CurrentTab() and to index
// the host's Tabs().
constexpr std::size_t kMain = 0, kSecurity = 1, kAdvanced = 2, kDrivers = 3;

// Moves the cursor down until the item with this question is selected.
bool SelectQuestion(Menus& menus, std::uint16_t question) {
  // The walk only goes down, so a question above the cursor is not found: start from the top of
  // the form. Down on the last item leaves it selected, so the bound is what ends the search for a
  // question that is not there.
  for (int i = 0; i < 200; ++i) {
    if (menus.ui->Selected() != nullptr && menus.ui->Selected()->questionId == question) return true;
    menus.Keys({K(KeyCode::Down)});
  }
  return false;
}

// Reads the variable as the machine has stored it, not the session's edit copy, so it tells a
// saved change from a pending one. A missing variable gives 0xFF, which the tests cannot mistake
// for the 0 or 1 they expect.
std::uint8_t FastBootByte(preview::DefaultMachine& machine) {
  const auto boot = machine.machine().Variables().Find(u"KX_BootOptions", SetupVariableGuid);
  return boot ? boot->data[SetupLayout::KX_BootOptions::FastBoot.Offset] : 0xFF;
}

TEST(PreviewMenus, OpenOnMainAndMoveBetweenTheTabs) {
  Menus menus;
  ASSERT_NE(menus.ui, nullptr);
  EXPECT_EQ(menus.ui->CurrentTab(), kMain);
  EXPECT_EQ(menus.ui->CurrentForm(), 0x1);
  const std::string screen = menus.Screen();
  // The search is held to the first row, and the result is a position: the tab titles must start
  // in column 2.
  EXPECT_EQ(screen.substr(0, screen.find('\n')).find("Main   Security   Advanced   UEFI Drivers"), 2u) << screen;
  EXPECT_NE(screen.find("System Information"), std::string::npos);
  ASSERT_NE(menus.ui->Selected(), nullptr);
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x1) << "the first item that can be selected";

  menus.Keys({K(KeyCode::Right)});
  EXPECT_EQ(menus.ui->CurrentTab(), kSecurity);
  // The menus and the browser session each keep their own idea of where they are, so the tab and
  // the session's form set are checked together.
  EXPECT_EQ(menus.Session().CurrentFormSet(), menus.host->Tabs()[kSecurity].formSet);
  // Two steps from Security, index 1, reach the last tab, index 3. One more wraps to 0, and Left
  // from there wraps back to 3.
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  EXPECT_EQ(menus.ui->CurrentTab(), kDrivers);
  menus.Keys({K(KeyCode::Right)});
  EXPECT_EQ(menus.ui->CurrentTab(), kMain) << "the tabs go round";
  menus.Keys({K(KeyCode::Left)});
  EXPECT_EQ(menus.ui->CurrentTab(), kDrivers);
}

TEST(PreviewMenus, UpAndDownSkipWhatCannotBeSelectedAndPagesMoveFurther) {
  Menus menus;
  // Main: System Information, System Diagnostics, Update System BIOS, a
  // blank subtitle, Change Date And Time.
  menus.Keys({K(KeyCode::Down), K(KeyCode::Down), K(KeyCode::Down)});
  ASSERT_NE(menus.ui->Selected(), nullptr);
  // Three Downs from the first item land on the fifth line of the form, because the blank subtitle
  // costs no key press.
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x3) << "the subtitle is passed over";
  menus.Keys({K(KeyCode::Up)});
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x2);
  menus.Keys({K(KeyCode::End)});
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x1007);
  menus.Keys({K(KeyCode::Home)});
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x1);
  menus.Keys({K(KeyCode::PageDown)});
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x1007) << "a page is longer than Main's form";
  // Unlike the tabs, the items do not wrap. SelectQuestion depends on this: with wrapping, it
  // would go round the form.
  menus.Keys({K(KeyCode::Down)});
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x1007) << "the last item stays selected";
}

TEST(PreviewMenus, AGotoOpensItsFormAndEscapeComesBack) {
  Menus menus;
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  // Question ids belong to their form set: 0x3 is "Boot Options" on this tab but "Change Date And
  // Time" on Main. The tab has to be changed before the search.
  ASSERT_TRUE(SelectQuestion(menus, 0x3));
  menus.Keys({K(KeyCode::Enter)});
  EXPECT_EQ(menus.ui->CurrentForm(), 0x2);
  // The session must follow the menus into the form and back out again, as both report a current
  // form.
  EXPECT_EQ(menus.Session().CurrentForm(), 0x2);
  EXPECT_NE(menus.Screen().find("Boot Options"), std::string::npos);
  menus.Keys({K(KeyCode::Escape)});
  EXPECT_EQ(menus.ui->CurrentForm(), 0x1);
  EXPECT_EQ(menus.Session().CurrentForm(), 0x1);
  ASSERT_NE(menus.ui->Selected(), nullptr);
  EXPECT_EQ(menus.ui->Selected()->questionId, 0x3) << "back on the goto that was taken";
}

TEST(PreviewMenus, SaveAndExitStoresTheChangeWhichSurvivesTheColdReset) {
  const auto store = Scratch() / "store.bin";
  preview::MachineOptions options;
  options.nvramFile = store;
  Menus menus(options);
  // The test needs the option to be off at the start, so that one toggle turns it on and the 1
  // read later can only come from the save.
  ASSERT_EQ(FastBootByte(*menus.machine), 0);
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  ASSERT_TRUE(SelectQuestion(menus, 0x3));
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_TRUE(SelectQuestion(menus, 0x3002));
  // Space flips the checkbox in the session's copy. The item shows the new value at once, while
  // the stored variable stays at 0 until the save.
  menus.Keys({C(U' ')});
  EXPECT_EQ(menus.ui->Selected()->value, U"[X]");
  EXPECT_EQ(FastBootByte(*menus.machine), 0) << "not saved yet";
  // Taken right before the save, so the difference counts just the restart that the save causes.
  const unsigned boots = menus.machine->Boots();

  menus.Keys({K(KeyCode::F10), K(KeyCode::Enter)});  // "Save configuration changes and leave setup?" Yes
  // The box is closed by now and setup has opened again, so this looks for text that was on the
  // screen along the way, not for what is there now.
  EXPECT_TRUE(menus.Shown("Save configuration changes and leave setup?"));
  EXPECT_EQ(menus.machine->Boots(), boots + 1) << menus.ui->StatusText();
  // The first opening came with the menus themselves, the second after the restart.
  EXPECT_EQ(menus.host->Openings(), 2u);
  EXPECT_EQ(menus.ui->CurrentTab(), kMain) << "setup opens again on Main";
  EXPECT_NE(menus.ui->StatusText().find("the machine restarted"), std::string::npos) << menus.ui->StatusText();
  EXPECT_EQ(FastBootByte(*menus.machine), 1);
  // The store file holds it.
  sim::VariableStore file;
  // A separate store loads the file, so the value checked next comes from the disk and not from
  // the memory of the running machine.
  ASSERT_TRUE(file.LoadNonVolatileFile(store));
  EXPECT_EQ(file.Find(u"KX_BootOptions", SetupVariableGuid)->data[SetupLayout::KX_BootOptions::FastBoot.Offset], 1);
  // And the menus show it.
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  ASSERT_TRUE(SelectQuestion(menus, 0x3));
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_TRUE(SelectQuestion(menus, 0x3002));
  EXPECT_EQ(menus.ui->Selected()->value, U"[X]");
}

TEST(PreviewMenus, AGreyedItemCanBeSelectedButNotChanged) {
  Menus menus;
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  ASSERT_TRUE(SelectQuestion(menus, 0x3));
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_TRUE(SelectQuestion(menus, 0x1A));  // "UEFI Boot Order", greyed on this machine
  ASSERT_TRUE(menus.ui->Selected()->Greyed());
  const std::u32string value = menus.ui->Selected()->value;
  // These are the keys that toggle, step or open an item elsewhere in these tests. On a greyed
  // item each must leave the selection and the value alone and give the reason in the status line.
  for (const preview::Key key : {C(U' '), C(U'+'), C(U'-'), K(KeyCode::Enter)}) {
    menus.Keys({key});
    EXPECT_EQ(menus.ui->Selected()->questionId, 0x1A);
    EXPECT_EQ(menus.ui->Selected()->value, value);
    EXPECT_EQ(menus.ui->StatusText(), "\"UEFI Boot Order\" is greyed out and cannot be changed.");
  }
  // bytes is the edited state and committed the last saved one. Comparing them in every copy also
  // catches a key that altered some other variable than the one behind the selected item.
  for (const sim::VarStoreCopy& copy : menus.Session().Copies()) EXPECT_EQ(copy.bytes, copy.committed) << copy.name;
  EXPECT_NE(menus.Screen().find("This item is greyed out"), std::string::npos);
}

TEST(PreviewMenus, DefaultsThenLeavingWithoutSavingChangesNothing) {
  const auto store = Scratch() / "store.bin";
  preview::MachineOptions options;
  options.nvramFile = store;
  // The profile gives this machine boot settings of its own. StartupDelay 5 is looked for again in
  // the store file at the end, to show that the loaded defaults never got there.
  options.profile = ParsedOrDie(R"({"name": "changed",
      "beforeSetup": [{"name": "SetupMiscMemFlags", "fields": {"SettingsEditable": 1}}],
      "variables": [{"name": "KX_BootOptions", "fields": {"CdRomBoot": 0, "StartupDelay": 5}}]})");
  Menus menus(options);
  // Kept from before any key is pressed, to be compared with the variables found after the
  // restart.
  const auto before = menus.machine->machine().Variables().All();
  const unsigned boots = menus.machine->Boots();

  // The box is answered by the first letter of its button here, without Enter.
  menus.Keys({K(KeyCode::F9), C(U'y')});  // "Load default configuration?" Yes
  EXPECT_TRUE(menus.Shown("Load default configuration?"));
  EXPECT_EQ(menus.ui->StatusText(), "Defaults loaded (not saved yet).");
  bool changed = false;
  // One copy that differs is enough: the flag collects over all of them and is never set back to
  // false.
  for (const sim::VarStoreCopy& copy : menus.Session().Copies()) changed |= copy.bytes != copy.committed;
  EXPECT_TRUE(changed) << "the defaults differ from this machine's settings";

  // "No" is not the same as Escape in this box: it leaves setup and drops the edits, while Escape
  // would keep setup open.
  menus.Keys({K(KeyCode::Escape), C(U'n')});  // on Main's first form: "Save changes and leave setup?" No
  EXPECT_TRUE(menus.Shown("Changes have not been saved."));
  EXPECT_EQ(menus.machine->Boots(), boots + 1);
  EXPECT_NE(menus.ui->StatusText().find("Setup was left without saving"), std::string::npos);
  const auto after = menus.machine->machine().Variables().All();
  std::size_t nonVolatile = 0;
  for (const sim::Variable& variable : before) {
    // Volatile variables do not outlive a reset by definition, so only the non-volatile ones have
    // to come back with the same data.
    if ((variable.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    ++nonVolatile;
    const auto now = menus.machine->machine().Variables().Find(variable.name, variable.guid);
    ASSERT_TRUE(now.has_value()) << sim::Utf8Of(variable.name);
    EXPECT_EQ(now->data, variable.data) << sim::Utf8Of(variable.name);
  }
  // Without this count the loop could pass by skipping every variable.
  EXPECT_GT(nonVolatile, 0u);
  sim::VariableStore file;
  ASSERT_TRUE(file.LoadNonVolatileFile(store));
  EXPECT_EQ(file.Find(u"KX_BootOptions", SetupVariableGuid)->data[SetupLayout::KX_BootOptions::StartupDelay.Offset], 5);
}

TEST(PreviewMenus, EscapeOnTheFirstFormAsksAndCancelKeepsSetupOpen) {
  Menus menus;
  const unsigned boots = menus.machine->Boots();
  // With nothing changed, the question is the plain "Leave setup?" and not the one about unsaved
  // changes. The second Escape answers the box and must not count as another request to leave.
  menus.Keys({K(KeyCode::Escape), K(KeyCode::Escape)});  // the box is cancelled
  EXPECT_TRUE(menus.Shown("Leave setup?"));
  EXPECT_EQ(menus.machine->Boots(), boots);
  // Right moves from the preselected "Yes" to "No". That answer keeps setup open just as
  // cancelling does, so the boot count stays the same.
  menus.Keys({K(KeyCode::Escape), K(KeyCode::Right), K(KeyCode::Enter)});  // "No"
  EXPECT_EQ(menus.machine->Boots(), boots);
  // Enter alone takes "Yes", the button selected when the box opens.
  menus.Keys({K(KeyCode::Escape), K(KeyCode::Enter)});  // "Yes"
  EXPECT_EQ(menus.machine->Boots(), boots + 1);
  EXPECT_NE(menus.ui->StatusText().find("Setup was left"), std::string::npos);
}

TEST(PreviewMenus, TheLanguageKeyShowsTheTextsOfAnotherLanguage) {
  Menus menus;
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  EXPECT_NE(menus.Screen().find("Scheduled Power-On"), std::string::npos);
  // F2 opens the list of languages, and two Downs bring the cursor to the German entry.
  menus.Keys({K(KeyCode::F2), K(KeyCode::Down), K(KeyCode::Down), K(KeyCode::Enter)});
  EXPECT_TRUE(menus.Shown("de-DE  Deutsch"));
  EXPECT_EQ(menus.ui->Language(), "de-DE");
  const std::string screen = menus.Screen();
  EXPECT_NE(screen.find("Geplanter Systemstart"), std::string::npos) << screen;
  // Finding the German text is not enough: the English text must also be gone, which shows that
  // the form was drawn anew.
  EXPECT_EQ(screen.find("Scheduled Power-On"), std::string::npos) << screen;
  // Each label is compared with a direct lookup of its string in German. This covers the items
  // already on the form when the language changed, which must not keep their old prompts.
  for (const preview::MenuItem& item : menus.ui->Items()) {
    EXPECT_EQ(item.prompt, preview::StringText(menus.Session(), menus.host->Tabs()[kAdvanced].formSet,
                                               item.statement->prompt, "de-DE"));
  }
}

TEST(PreviewMenus, OneOfPopUpAndNumericEntryChangeTheValueWithinItsRange) {
  Menus menus;
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  ASSERT_TRUE(SelectQuestion(menus, 0x3));
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_TRUE(SelectQuestion(menus, 0x10));  // "Startup Delay (sec.)"
  // Held by value, so the texts compared below do not depend on the item that is selected after
  // each change.
  const auto options = menus.ui->Selected()->options;
  // The checks below use the first two options by index.
  ASSERT_GE(options.size(), 2u);
  // The pop-up opens on the current value, so one Down moves from the first option to the second.
  menus.Keys({K(KeyCode::Enter), K(KeyCode::Down), K(KeyCode::Enter)});
  EXPECT_TRUE(menus.Shown(preview::Utf8OfU32(options[1].text)));
  EXPECT_EQ(menus.ui->Selected()->value, U"[" + options[1].text + U"]");
  // Minus steps to the previous option without a pop-up, from index 1 back to 0.
  menus.Keys({C(U'-')});
  EXPECT_EQ(menus.ui->Selected()->value, U"[" + options[0].text + U"]");

  // Scheduled Power-On, Hour: 0 to 23.
  menus.Keys({K(KeyCode::Escape), K(KeyCode::Home)});
  ASSERT_TRUE(SelectQuestion(menus, 0x2));
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_TRUE(SelectQuestion(menus, 0x12E));
  const auto& hour = *menus.ui->Selected()->statement;
  // Enter opens the box, Backspace removes the "0" in it, and 99 is typed. The next Enter is
  // refused because 99 is above the maximum, and the last one closes the "Invalid value" message.
  // The hour stays at 0.
  menus.Keys({K(KeyCode::Enter), K(KeyCode::Backspace), C(U'9'), C(U'9'), K(KeyCode::Enter), K(KeyCode::Enter)});
  EXPECT_TRUE(menus.Shown("Range: " + std::to_string(hour.minimum) + " to " + std::to_string(hour.maximum)));
  EXPECT_TRUE(menus.Shown("Invalid value"));
  EXPECT_EQ(menus.ui->Selected()->value, U"[0]");
  // The same steps with a value inside the range: the "0" is removed, 7 is accepted, and plus then
  // adds one without opening the box.
  menus.Keys({K(KeyCode::Enter), K(KeyCode::Backspace), C(U'7'), K(KeyCode::Enter)});
  EXPECT_EQ(menus.ui->Selected()->value, U"[7]");
  menus.Keys({C(U'+')});
  EXPECT_EQ(menus.ui->Selected()->value, U"[8]");
}

TEST(PreviewMenus, TheDateGoesToTheMachinesClock) {
  Menus menus;
  ASSERT_TRUE(SelectQuestion(menus, 0x3));  // "Change Date And Time"
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_TRUE(SelectQuestion(menus, 0x1D));
  // Push and Type only queue input. The entry box opens inside the handling of this Enter and
  // reads its keys from the same queue, so the whole script must be in place before Keys runs it.
  menus.terminal.Push(KeyCode::Enter);
  // A date such as 12/24/2030 has ten characters, so ten Backspaces empty the box before the new
  // one is typed.
  for (int i = 0; i < 10; ++i) menus.terminal.Push(KeyCode::Backspace);
  menus.terminal.Type(U"12/24/2030");
  menus.Keys({K(KeyCode::Enter)});
  // The clock has the new date as soon as the entry is accepted, with no save in between.
  const EFI_TIME clock = menus.machine->machine().Clock();
  EXPECT_EQ(clock.Year, 2030);
  EXPECT_EQ(clock.Month, 12);
  EXPECT_EQ(clock.Day, 24);
  EXPECT_EQ(menus.ui->Selected()->value, U"[12/24/2030]");
  menus.terminal.Push(KeyCode::Enter);
  for (int i = 0; i < 10; ++i) menus.terminal.Push(KeyCode::Backspace);
  // Month 2 and day 30 each look valid alone. Only a check of the whole date can refuse them.
  menus.terminal.Type(U"02/30/2031");
  menus.Keys({K(KeyCode::Enter), K(KeyCode::Enter)});  // the entry, then the message box
  EXPECT_EQ(menus.machine->machine().Clock().Day, 24) << "no such date";
  EXPECT_TRUE(menus.Shown("There is no such date."));
  // Running out of input would end the menus, so this shows that the message box appeared and took
  // the second Enter.
  EXPECT_FALSE(menus.ui->Quit());
}

TEST(PreviewMenus, MaskedEntryShowsStarsAndWipesWhatWasTyped) {
  Menus menus;
  // The dialog is called directly below and does not return until it is answered, so its keys are
  // queued first.
  menus.terminal.Type(U"secret");
  menus.terminal.Push(KeyCode::Backspace);
  std::string shown;
  // The hook runs before each key is taken and overwrites the text, so the last screen kept is the
  // one just before Enter, with all typing done.
  menus.terminal.beforeKey = [&](const preview::ScriptedTerminal& t) { shown = t.LastGrid().Text(); };
  menus.terminal.Push(KeyCode::Enter);
  // The screen before the Enter: five stars.
  const auto typed = menus.ui->TextDialog(U"Enter Password", {U"New password:"}, true, 32);
  ASSERT_TRUE(typed.has_value());
  // "secret" less the one character taken back. It was typed as UTF-32 and comes back as UTF-16.
  EXPECT_EQ(*typed, u"secre");
  EXPECT_NE(shown.find("[*****"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secre"), std::string::npos);
  EXPECT_NE(shown.find("Enter Password"), std::string::npos);

  menus.terminal.Type(U"abc");
  menus.terminal.Push(KeyCode::Escape);
  // A cancelled entry has no value at all, which keeps it apart from an empty text that was
  // confirmed.
  EXPECT_FALSE(menus.ui->TextDialog(U"Enter Password", {U"New password:"}, true, 32).has_value());
  // No more than the maximum is taken.
  menus.terminal.Type(U"abcdef");
  menus.terminal.Push(KeyCode::Enter);
  // The letters "e" and "f" are ignored once four are in the box. Reaching the maximum does not
  // close it, so Enter is still needed.
  EXPECT_EQ(menus.ui->TextDialog(U"Title", {}, false, 4), u"abcd");
}

TEST(PreviewMenus, MessageBoxesAnswerByButtonOrFirstLetter) {
  Menus menus;
  menus.terminal.Push(KeyCode::Right);
  menus.terminal.Push(KeyCode::Enter);
  // The result is the position of the button, counted from 0: Right moves from "Yes" to "No",
  // which is 1.
  EXPECT_EQ(menus.ui->MessageDialog(U"T", {U"line"}, {U"Yes", U"No", U"Cancel"}), 1u);
  // The letter answers at once, without Enter: "Cancel" is at position 2.
  menus.terminal.Push(preview::Key::Char(U'C'));
  EXPECT_EQ(menus.ui->MessageDialog(U"T", {U"line"}, {U"Yes", U"No", U"Cancel"}), 2u);
  menus.terminal.Push(KeyCode::Escape);
  // Escape gives no position, even in a box that offers no "Cancel".
  EXPECT_FALSE(menus.ui->MessageDialog(U"T", {U"line"}, {U"Yes", U"No"}).has_value());
  // The end of the input cancels and ends the menus.
  EXPECT_FALSE(menus.ui->MessageDialog(U"T", {U"line"}, {U"OK"}).has_value());
  // The queue was empty for the last box. That also ends the menus, so a script that is too short
  // cannot leave a test waiting for a key.
  EXPECT_TRUE(menus.ui->Quit());
}

TEST(PreviewMenus, ABiggerTerminalIsUsedAndASmallOneIsAskedToGrow) {
  Menus menus;
  // The new size goes with a Resize key, and the checks read the grid drawn after it.
  menus.terminal.SetSize(132, 43);
  menus.Keys({K(KeyCode::Resize)});
  EXPECT_EQ(menus.terminal.LastGrid().Columns(), 132);
  EXPECT_EQ(menus.terminal.LastGrid().Rows(), 43);
  const std::string wide = menus.Screen();
  EXPECT_NE(wide.find("F10 Save and Exit"), std::string::npos) << wide;
  // The help pane lies further right.
  const std::size_t firstLine = wide.find('\n');
  EXPECT_GT(wide.find("Item Specific Help"), firstLine + 80);

  menus.terminal.SetSize(60, 20);
  menus.Keys({K(KeyCode::Resize)});
  const std::string small = menus.Screen();
  EXPECT_NE(small.find("need a terminal of at least"), std::string::npos) << small;
  // The request to grow names the present size next to the size needed.
  EXPECT_NE(small.find("60x20"), std::string::npos) << small;
  // Growing back to 80 by 25 brings the menus back in the same session, with no restart.
  menus.terminal.SetSize(80, 25);
  menus.Keys({K(KeyCode::Resize)});
  EXPECT_NE(menus.Screen().find("Item Specific Help"), std::string::npos);
}

TEST(PreviewMenus, RunEndsAtCtrlXAndKeepsTheStoreFile) {
  const auto store = Scratch() / "store.bin";
  preview::MachineOptions options;
  options.nvramFile = store;
  Menus menus(options);
  // Three keys are queued with Quit in the middle, so exactly one must be left over if reading
  // stops there.
  menus.terminal.Push(KeyCode::Down);
  menus.terminal.Push(KeyCode::Quit);
  menus.terminal.Push(KeyCode::Down);
  // Run takes the keys from the terminal by itself until it is told to stop, and 0 is its result
  // for a normal end.
  EXPECT_EQ(menus.ui->Run(), 0);
  EXPECT_EQ(menus.terminal.Pending(), 1u) << "nothing is read after Ctrl-X";
  // Nothing was edited or saved from the menus here, yet the store file must be there after the
  // run.
  EXPECT_TRUE(std::filesystem::exists(store));
}

}  // namespace
}  // namespace previewtest

namespace previewtest {
namespace {

using preview::KeyCode;

TEST(PreviewMenusGotos, NoOnTheConfirmationFormGoesBackToTheFirstForm) {
  Menus menus;
  ASSERT_TRUE(SelectQuestion(menus, 0xA));  // "Ignore Changes and Exit"
  menus.Keys({K(KeyCode::Enter)});
  // The item does not leave setup at once: it opens a form that asks for confirmation.
  ASSERT_EQ(menus.ui->CurrentForm(), 0x4);
  ASSERT_TRUE(SelectQuestion(menus, 0x10));  // "No"
  menus.Keys({K(KeyCode::Enter)});
  EXPECT_EQ(menus.ui->CurrentForm(), 0x1);
  const unsigned boots = menus.machine->Boots();
  // After "No" the first form must again count as the start of the path. If the confirmation form
  // were still on it, Escape would go back there and not ask about leaving.
  menus.Keys({K(KeyCode::Escape), K(KeyCode::Escape)});  // the first form: leaving setup is asked, then cancelled
  EXPECT_TRUE(menus.Shown("Leave setup?"));
  EXPECT_EQ(menus.ui->CurrentForm(), 0x1);
  EXPECT_EQ(menus.machine->Boots(), boots);
}

}  // namespace
}  // namespace previewtest

namespace previewtest {
namespace {

using preview::KeyCode;

// Looks the service up by its GUID in the machine. The tests check the result for null before they
// call through it.
const PopupDialogProtocol* Popups(Menus& menus) {
  return static_cast<const PopupDialogProtocol*>(menus.machine->machine().FindProtocol(PopupDialogProtocolGuid));
}

TEST(PreviewMenusDialogs, ThePopUpServicesTextEntryIsAMaskedBoxOfTheMenus) {
  Menus menus;
  const PopupDialogProtocol* popups = Popups(menus);
  ASSERT_NE(popups, nullptr);
  const CHAR16* prompt = u"Enter BIOS Administrator Password";
  UINT16 length = 0;
  CHAR16* text = nullptr;
  // TextEntry returns only when its box is closed, so the answer has to be queued before the call.
  menus.terminal.Type(U"Pass1234");
  menus.terminal.Push(KeyCode::Enter);
  // The service takes an array of prompt lines and their count, so a single line is passed as 1
  // and the address of its pointer.
  EXPECT_EQ(popups->TextEntry(u"BIOS Administrator Password", 1, &prompt, 1, 32, &length, &text), EFI_SUCCESS);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Pass1234");
  // The length counts characters, not bytes, and leaves out the terminating null: 8 for
  // "Pass1234".
  EXPECT_EQ(length, 8);
  // The last grid drawn still shows the box after the call has returned, so the mask can be
  // checked here.
  const std::string shown = menus.terminal.LastGrid().Text();
  EXPECT_NE(shown.find("BIOS Administrator Password"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[********"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Pass1234"), std::string::npos) << shown;
  // On success the text is a buffer from the machine's pool that the caller has to give back. It
  // is freed here because the next successful call puts a new pointer in the same variable.
  menus.machine->machine().Memory().FreePool(text);

  // Esc is a cancelled entry; the service's maximum holds.
  menus.terminal.Type(U"abc");
  menus.terminal.Push(KeyCode::Escape);
  // After a cancelled entry the text is neither read nor freed: the earlier buffer has already
  // been given back.
  EXPECT_EQ(popups->TextEntry(u"T", 1, &prompt, 1, 32, &length, &text), EFI_ABORTED);
  menus.terminal.Type(U"0123456789");
  menus.terminal.Push(KeyCode::Enter);
  ASSERT_EQ(popups->TextEntry(u"T", 1, &prompt, 1, 4, &length, &text), EFI_SUCCESS);
  // Of the ten digits typed, the first four are kept, as the call allows no more.
  EXPECT_EQ(std::u16string(text), u"0123");
  menus.machine->machine().Memory().FreePool(text);
}

TEST(PreviewMenusDialogs, ThePopUpServicesMessageBoxWaitsForItsButton) {
  Menus menus;
  const PopupDialogProtocol* popups = Popups(menus);
  ASSERT_NE(popups, nullptr);
  const CHAR16* lines[] = {u"The password must have at least 8 characters.", u"It must hold a digit."};
  const CHAR16* button = u"Close";
  std::string shown;
  // Keeps the screen as it is before the key that closes the box.
  menus.terminal.beforeKey = [&](const preview::ScriptedTerminal& t) { shown = t.LastGrid().Text(); };
  menus.terminal.Push(KeyCode::Enter);
  EXPECT_EQ(popups->MessageBox(u"Password Policy", 2, lines, 1, &button, 0, 0), EFI_SUCCESS);
  EXPECT_NE(shown.find("Password Policy"), std::string::npos) << shown;
  EXPECT_NE(shown.find("at least 8 characters."), std::string::npos) << shown;
  EXPECT_NE(shown.find("[ Close ]"), std::string::npos) << shown;
  // The one queued Enter was used, so the call really waited for an answer.
  EXPECT_EQ(menus.terminal.Pending(), 0u);
}

TEST(PreviewMenusDialogs, WithoutTheMenusThePopUpServiceIsScriptedAgain) {
  auto menus = std::make_unique<Menus>();
  // A borrowed pointer: the machine still belongs to the menus object, which stays alive to the
  // end of the test.
  preview::DefaultMachine* machine = menus->machine.get();
  sim::SiblingSet* siblings = machine->platform().Siblings();
  // While the menus exist, the service sends its boxes to them.
  ASSERT_NE(siblings->popups->frontEnd, nullptr);
  // The menus end; the machine stays (as for `show` after the menus).
  menus->ui.reset();
  EXPECT_EQ(siblings->popups->frontEnd, nullptr);
}

}  // namespace
}  // namespace previewtest

namespace previewtest {
namespace {

using preview::KeyCode;

TEST(PreviewMenusDialogs, CreatingTheAdministratorPasswordAsksTwiceWithMaskedEntry) {
  Menus menus;
  sim::SiblingSet* siblings = menus.machine->platform().Siblings();
  ASSERT_NE(siblings, nullptr);
  siblings->passwords->cost = sim::PasswordService::LightCost();
  menus.Keys({K(KeyCode::Right)});
  ASSERT_NE(menus.ui->Selected(), nullptr);
  ASSERT_EQ(menus.ui->Selected()->questionId, 0x2027) << "Create BIOS Administrator Password";
  // This Enter starts the item, and both entry boxes then open while it is being handled. The
  // script is therefore the password, Enter, and the password again, with the final Enter coming
  // from Keys.
  menus.terminal.Push(KeyCode::Enter);
  menus.terminal.Type(U"Secret12");
  menus.terminal.Push(KeyCode::Enter);
  menus.terminal.Type(U"Secret12");
  menus.Keys({K(KeyCode::Enter)});
  EXPECT_TRUE(menus.Shown("Enter BIOS Administrator Password"));
  EXPECT_TRUE(menus.Shown("[********"));
  // Looks through the recorded frames and not just the last one, since the typed text must not be
  // readable even for a moment. Searching for the first six letters also catches a password that
  // is not yet complete.
  for (const auto& frame : menus.frames) EXPECT_EQ(frame.find("Secret"), std::string::npos) << frame;
  EXPECT_TRUE(siblings->passwords->HasPassword(sim::PasswordService::kAdminName));
  EXPECT_TRUE(siblings->passwords->Matches(sim::PasswordService::kAdminName, u"Secret12"));
  // Still running, so the two entries used no more keys than were queued.
  EXPECT_FALSE(menus.ui->Quit());
}

TEST(PreviewMenusDialogs, EscapeInThePasswordEntryCreatesNothing) {
  Menus menus;
  sim::SiblingSet* siblings = menus.machine->platform().Siblings();
  siblings->passwords->cost = sim::PasswordService::LightCost();
  menus.Keys({K(KeyCode::Right)});
  menus.terminal.Push(KeyCode::Enter);
  menus.terminal.Type(U"Secret12");
  // The password has been typed but not confirmed when Escape comes, so nothing may be stored.
  menus.Keys({K(KeyCode::Escape)});
  EXPECT_FALSE(siblings->passwords->HasPassword(sim::PasswordService::kAdminName));
  EXPECT_FALSE(menus.ui->Quit());
}

// Reads the stored option, so an edit in the menus does not show here until it is saved. The
// variable must exist on the machine.
std::uint8_t CdRomByte(preview::DefaultMachine& machine) {
  return machine.machine().Variables().Find(u"KX_BootOptions", SetupVariableGuid)->data[SetupLayout::KX_BootOptions::CdRomBoot.Offset];
}

// Advanced -> Boot Options -> CD-ROM Boot toggled, then back to Main.
void ToggleCdRomBoot(Menus& menus) {
  menus.Keys({K(KeyCode::Right), K(KeyCode::Right)});
  // A failed ASSERT in this helper returns from the helper only, and the test that called it goes
  // on.
  ASSERT_TRUE(SelectQuestion(menus, 0x3));
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_TRUE(SelectQuestion(menus, 0x11));
  // The two Lefts leave Advanced from inside the Boot Options form, by way of Security, without
  // going back first. The toggle stays pending in the session meanwhile.
  menus.Keys({C(U' '), K(KeyCode::Left), K(KeyCode::Left)});
  ASSERT_EQ(menus.ui->CurrentTab(), kMain);
}

TEST(PreviewMenusActions, IgnoreChangesAndExitDropsTheChangeAndTheMachineResets) {
  Menus menus;
  const std::uint8_t before = CdRomByte(*menus.machine);
  const unsigned boots = menus.machine->Boots();
  ToggleCdRomBoot(menus);
  ASSERT_TRUE(SelectQuestion(menus, 0xA));  // "Ignore Changes and Exit"
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_EQ(menus.ui->CurrentForm(), 0x4);
  // "Yes" makes the driver itself ask for the reset, which is a different way out from the Escape
  // and F10 questions.
  ASSERT_TRUE(SelectQuestion(menus, 0x1006));  // "Yes"
  menus.Keys({K(KeyCode::Enter)});
  EXPECT_EQ(menus.machine->Boots(), boots + 1);
  // A match at position 0 means that the status begins with these words. What follows them is left
  // open.
  EXPECT_EQ(menus.ui->StatusText().rfind("The driver asked for a cold reset", 0), 0u) << menus.ui->StatusText();
  // The toggle was pending when the reset came, so the stored value must be the one read at the
  // start.
  EXPECT_EQ(CdRomByte(*menus.machine), before);
}

TEST(PreviewMenusActions, SaveChangesAndExitStoresTheChangeAndTheMachineResets) {
  const auto store = Scratch() / "store.bin";
  preview::MachineOptions options;
  options.nvramFile = store;
  Menus menus(options);
  const std::uint8_t before = CdRomByte(*menus.machine);
  const unsigned boots = menus.machine->Boots();
  ToggleCdRomBoot(menus);
  ASSERT_TRUE(SelectQuestion(menus, 0x1007));  // "Save Changes and Exit"
  // One Enter is enough: unlike "Ignore Changes and Exit", this item opens no confirmation form.
  menus.Keys({K(KeyCode::Enter)});
  EXPECT_EQ(menus.machine->Boots(), boots + 1) << menus.ui->StatusText();
  // The start value is not fixed, so the expected one is worked out from it: 0 becomes 1, and
  // anything else becomes 0.
  EXPECT_EQ(CdRomByte(*menus.machine), before == 0 ? 1 : 0);
  sim::VariableStore file;
  ASSERT_TRUE(file.LoadNonVolatileFile(store));
  EXPECT_EQ(file.Find(u"KX_BootOptions", SetupVariableGuid)->data[SetupLayout::KX_BootOptions::CdRomBoot.Offset],
            before == 0 ? 1 : 0);
}

TEST(PreviewMenusActions, SystemDiagnosticsStartsTheApplicationFromTheFlash) {
  Menus menus;
  const sim::SimulatedApplication* diagnostics =
      menus.machine->platform().Firmware()->Application(sim::kDiagnosticsApplicationFile);
  ASSERT_NE(diagnostics, nullptr);
  // Compared as a difference, so runs from before this point do not matter.
  const std::size_t runs = diagnostics->Runs().size();
  ASSERT_TRUE(SelectQuestion(menus, 0x1001));  // "System Diagnostics"
  menus.Keys({K(KeyCode::Enter)});
  EXPECT_EQ(diagnostics->Runs().size(), runs + 1);
  EXPECT_EQ(menus.ui->StatusText(), "The firmware application \"System Diagnostics\" ran and returned.");
}

TEST(PreviewMenusActions, MachineUniqueDataIsTypedInTheSetupDialogsEntryBox) {
  Menus menus;
  // Question and form numbers are separate: question 0x4 is an item on Main, while form 0x4 is the
  // exit confirmation used above.
  ASSERT_TRUE(SelectQuestion(menus, 0x4));  // "Set Machine Unique Data"
  menus.Keys({K(KeyCode::Enter)});
  ASSERT_EQ(menus.ui->CurrentForm(), 0x7);
  ASSERT_TRUE(SelectQuestion(menus, 0x100A));  // "Serial Number"
  menus.terminal.Push(KeyCode::Enter);
  menus.terminal.Type(U"CZC0001");
  menus.Keys({K(KeyCode::Enter)});
  EXPECT_TRUE(menus.Shown("Serial Number"));
  // This entry is not masked, so the typed text can be read in the box.
  EXPECT_TRUE(menus.Shown("[CZC000"));
  const sim::VarStoreCopy* mud = nullptr;
  for (const auto& copy : menus.Session().Copies())
    if (copy.name == "KX_MUD") mud = &copy;
  // The pointer stays null if no copy has this name, and the test must stop before the bytes are
  // read.
  ASSERT_NE(mud, nullptr);
  const std::u16string expected = u"CZC0001";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The text lies in the edit copy as UTF-16, low byte first, so character i starts at 2 * i:
    // the "Z" at index 1 is two bytes in. The characters are all ASCII, so the low byte alone
    // equals the expected one.
    EXPECT_EQ(mud->bytes[SetupLayout::KX_MUD::SerialNumber.Offset + 2 * i], expected[i]);
  }
}

}  // namespace
}  // namespace previewtest
