// Walks of the setup menus in a terminal (tmux): a change saved with F10
// survives the cold reset and lands in the variable store file; defaults
// loaded and left without saving change nothing; a greyed item cannot be
// changed; the language key shows German texts; a resize redraws.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "TmuxPane.h"
#include "core/SetupVariables.h"
#include "forms/SetupLayouts.h"
#include "preview/DefaultMachine.h"
#include "preview/Profile.h"
#include "sim/Text.h"

namespace walk {
namespace {

// The test's own folder of screens and files, emptied.
std::filesystem::path Dir() {
  // The test info exists only while a test runs, so this must be called from within a test body.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto dir = std::filesystem::path(WALK_SCREENS_DIR) / info->name();
  // Leftovers would mislead a new run: WaitExit would accept an old exit-status at once, and an
  // old store.bin would bring its variables along.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Only the program path is quoted here. The arguments stay shell text, so callers can add a `2>`
// redirection but must quote their own paths.
std::string Preview(const std::string& arguments) {
  return Quote(SETUP_PREVIEW) + " " + arguments;
}

// The screen line that holds the text, or "".
std::string LineWith(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) return line;
  return "";
}

// Unlike WaitFor, this wants both texts on one line, so a mark beside another item does not count.
// While no line holds `text`, LineWith gives "" and the search goes on, for 600 pauses of 100 ms,
// about 60 seconds plus the time of the captures.
bool WaitForLine(TmuxPane& pane, const std::string& text, const std::string& alsoOnIt) {
  for (int i = 0; i < 600; ++i) {
    if (LineWith(pane.Screen(), text).find(alsoOnIt) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The tests redirect the program's error output to this file, which keeps it off the pane's
// screen. A missing file gives "", so it can be added to any failure message.
std::string Stderr(const std::filesystem::path& dir) {
  std::ifstream in(dir / "stderr.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Main -> Advanced -> Boot Options.
void OpenBootOptions(TmuxPane& pane) {
  // Counts on Main being the selected tab, as after a start or a reset; two steps right pass
  // Security and reach Advanced. A failed ASSERT here leaves only this helper, and the calling
  // test continues.
  pane.Keys({"Right", "Right"});
  ASSERT_TRUE(pane.WaitFor({"Display Language", "Boot Options"})) << pane.Screen();
  pane.Keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(pane.WaitFor({"Startup Delay (sec.)", "Fast Boot"})) << pane.Screen();
}

TEST(PreviewWalk, FastBootSavedWithF10IsThereAfterTheResetAndInTheVariable) {
  const auto dir = Dir();
  const auto store = dir / "store.bin";
  TmuxPane pane("fastboot", Preview("--nvram " + Quote(store.string()) + " 2>" + Quote((dir / "stderr.txt").string())),
                80, 25, dir);
  ASSERT_TRUE(pane.Started());
  // Keys are sent only once the menu is drawn, so that none arrive before the program is ready for
  // them.
  ASSERT_TRUE(pane.WaitFor({"Main", "Security", "Advanced", "UEFI Drivers", "System Information", "F10 Save"}))
      << pane.Screen() << Stderr(dir);
  pane.Keep("01-main");
  OpenBootOptions(pane);
  pane.Keep("02-boot-options");
  // Pins the starting value, so that the [X] seen later can only come from the change.
  EXPECT_NE(LineWith(pane.Screen(), "Fast Boot").find("[ ]"), std::string::npos) << pane.Screen();

  pane.Keys({"Down", "Space"});
  ASSERT_TRUE(WaitForLine(pane, "Fast Boot", "[X]")) << pane.Screen();
  pane.Keep("03-fast-boot-changed");
  pane.Keys({"F10"});
  ASSERT_TRUE(pane.WaitFor({"Save configuration changes and leave setup?", "[ Yes ]"})) << pane.Screen();
  pane.Keep("04-save-confirmation");
  pane.Keys({"Enter"});
  // The boot number tells the new screen from the old one; the menu texts alone could match a
  // screen drawn before the reset.
  ASSERT_TRUE(pane.WaitFor({"the machine restarted (boot 2)"})) << pane.Screen();
  pane.Keep("05-after-reset");
  EXPECT_NE(pane.Screen().find("System Information"), std::string::npos) << "setup opened again on Main";

  OpenBootOptions(pane);
  EXPECT_NE(LineWith(pane.Screen(), "Fast Boot").find("[X]"), std::string::npos) << pane.Screen();
  pane.Keep("06-boot-options-again");
  pane.Keys({"C-x"});
  // Waiting for the end comes before the next command, which opens the same store file in a second
  // process.
  ASSERT_EQ(pane.WaitExit(), 0) << Stderr(dir);

  std::string value;
  // Runs the program again without tmux, so the value comes from the store file and not from the
  // memory of the first process. The expected text includes the newline that ends the output.
  ASSERT_EQ(RunCapture(Preview("--nvram " + Quote(store.string()) + " vars get KX_BootOptions FastBoot"), &value), 0);
  EXPECT_EQ(value, "1 (0x01)\n");
}

TEST(PreviewWalk, DefaultsThenEscapeWithoutSavingChangesNothing) {
  const auto dir = Dir();
  const auto profile = dir / "changed.json";
  // The temporary stream closes the file at the end of this statement, so the profile is complete
  // before the program reads it. CdRomBoot is 0 here while the default turns it on, which makes
  // loading the defaults visible as [ ] becoming [X].
  std::ofstream(profile) << R"({"name": "Changed settings",
    "beforeSetup": [{"name": "SetupMiscMemFlags", "fields": {"SettingsEditable": 1}}],
    "variables": [{"name": "KX_BootOptions", "fields": {"CdRomBoot": 0, "StartupDelay": 5}}]})";
  const auto store = dir / "store.bin";
  TmuxPane pane("defaults",
                Preview("--machine " + Quote(profile.string()) + " --nvram " + Quote(store.string()) + " 2>" +
                        Quote((dir / "stderr.txt").string())),
                80, 25, dir);
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(pane.WaitFor({"System Information", "Changed settings"})) << pane.Screen() << Stderr(dir);
  OpenBootOptions(pane);
  EXPECT_NE(LineWith(pane.Screen(), "CD-ROM Boot").find("[ ]"), std::string::npos) << pane.Screen();
  pane.Keys({"F9"});
  ASSERT_TRUE(pane.WaitFor({"Load default configuration?"})) << pane.Screen();
  pane.Keep("01-load-defaults");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor({"Defaults loaded (not saved yet)."})) << pane.Screen();
  EXPECT_NE(LineWith(pane.Screen(), "CD-ROM Boot").find("[X]"), std::string::npos) << pane.Screen();
  pane.Keep("02-defaults-loaded");
  pane.Keys({"Escape"});  // back to Advanced's first form
  // Waiting between the two Escapes makes sure the first has returned to the outer form before the
  // second asks to leave setup.
  ASSERT_TRUE(pane.WaitFor({"Display Language"})) << pane.Screen();
  pane.Keys({"Escape"});  // leave setup
  ASSERT_TRUE(pane.WaitFor({"Changes have not been saved.", "Save changes and leave setup?"})) << pane.Screen();
  pane.Keep("03-leave-without-saving");
  pane.Keys({"n"});
  ASSERT_TRUE(pane.WaitFor({"Setup was left without saving; the machine restarted (boot 2)"})) << pane.Screen();
  OpenBootOptions(pane);
  // The profile's 0 shows again, so the [X] from the loaded defaults was dropped with the answer
  // "n".
  EXPECT_NE(LineWith(pane.Screen(), "CD-ROM Boot").find("[ ]"), std::string::npos) << pane.Screen();
  pane.Keep("04-after-reset");
  pane.Keys({"C-x"});
  ASSERT_EQ(pane.WaitExit(), 0) << Stderr(dir);

  // The store file holds what the same machine has before anyone changed
  // anything.
  std::string error;
  auto parsed = preview::LoadProfile(profile, &error);
  ASSERT_TRUE(parsed.has_value()) << error;
  preview::MachineOptions options;
  options.profile = *parsed;
  // A second machine is started in this process from the same profile and gets no key presses, so
  // its variables serve as the expected values.
  preview::DefaultMachine reference(options);
  ASSERT_TRUE(reference.Start(&error)) << error;
  sim::VariableStore file;
  ASSERT_TRUE(file.LoadNonVolatileFile(store));
  std::size_t compared = 0;
  for (const sim::Variable& variable : reference.machine().Variables().All()) {
    // Only non-volatile variables belong in the store file, so the others are left out of both the
    // comparison and the count.
    if ((variable.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    const auto stored = file.Find(variable.name, variable.guid);
    // Stops the test here if the variable is absent, since `stored` is dereferenced next.
    ASSERT_TRUE(stored.has_value()) << sim::Utf8Of(variable.name);
    EXPECT_EQ(stored->data, variable.data) << sim::Utf8Of(variable.name);
    ++compared;
  }
  // The loop proves that each expected variable is in the file; the equal count proves that the
  // file holds no extra one. With 12 compared and 13 stored, this fails.
  EXPECT_EQ(compared, file.Count());
}

TEST(PreviewWalk, AGreyedItemCannotBeChanged) {
  const auto dir = Dir();
  TmuxPane pane("greyed", Preview("2>" + Quote((dir / "stderr.txt").string())), 80, 25, dir);
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(pane.WaitFor({"System Information"})) << pane.Screen() << Stderr(dir);
  OpenBootOptions(pane);
  // Down until the help says the selected item is greyed out.
  for (int i = 0; i < 30 && pane.Screen().find("This item is greyed out") == std::string::npos; ++i) {
    pane.Keys({"Down"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_TRUE(pane.WaitFor({"This item is greyed out"})) << pane.Screen();
  const std::string before = pane.Keep("01-greyed-selected");
  pane.Keys({"Space"});
  ASSERT_TRUE(pane.WaitFor({"is greyed out and cannot be changed."})) << pane.Screen();
  const std::string after = pane.Keep("02-change-refused");
  // The status names the item; its line did not change.
  const std::string status = LineWith(after, "is greyed out and cannot be changed.");
  const std::size_t open = status.find('"');
  const std::size_t close = status.find('"', open + 1);
  // This covers a missing opening quote too: `open` is then npos, `open + 1` wraps to 0, and the
  // second search finds nothing either. For a status starting with "Abc" in quotes, open is 0 and
  // close is 4, so the prompt is the 3 characters from index 1.
  ASSERT_NE(close, std::string::npos) << status;
  const std::string prompt = status.substr(open + 1, close - open - 1);
  // Without this check, a prompt missing from both screens would compare "" with "" and pass.
  ASSERT_FALSE(LineWith(before, prompt).empty()) << prompt;
  EXPECT_EQ(LineWith(after, prompt), LineWith(before, prompt));
  for (const char* key : {"Enter", "+", "-"}) {
    pane.Keys({key});
    // The refusal text is already on the screen from the Space key, so there is nothing new to
    // wait for; a fixed pause gives a wrong change time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(LineWith(pane.Screen(), prompt), LineWith(before, prompt)) << key;
  }
  pane.Keys({"C-x"});
  ASSERT_EQ(pane.WaitExit(), 0) << Stderr(dir);
}

TEST(PreviewWalk, TheLanguageKeyShowsGermanTexts) {
  const auto dir = Dir();
  TmuxPane pane("language", Preview("2>" + Quote((dir / "stderr.txt").string())), 80, 25, dir);
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(pane.WaitFor({"System Information"})) << pane.Screen() << Stderr(dir);
  pane.Keys({"F2"});
  ASSERT_TRUE(pane.WaitFor({"Language", "de-DE  Deutsch"})) << pane.Screen();
  pane.Keep("01-languages");
  pane.Keys({"Down", "Down", "Enter"});
  // The umlaut is compared as UTF-8 bytes, which relies on the UTF-8 locale that TmuxPane sets for
  // the program.
  ASSERT_TRUE(pane.WaitFor({"Hauptmenü", "Sicherheit", "Erweitert", "Systeminformationen", "Language: de-DE"}))
      << pane.Screen();
  pane.Keep("02-german-main");
  // The German texts could appear beside English ones; this checks that the English heading is
  // really gone.
  EXPECT_EQ(pane.Screen().find("System Information"), std::string::npos);
  pane.Keys({"Right", "Right"});
  ASSERT_TRUE(pane.WaitFor({"Geplanter Systemstart", "Startoptionen"})) << pane.Screen();
  pane.Keep("03-german-advanced");
  pane.Keys({"C-x"});
  ASSERT_EQ(pane.WaitExit(), 0) << Stderr(dir);
}

TEST(PreviewWalk, AResizeRedrawsForTheNewSize) {
  const auto dir = Dir();
  TmuxPane pane("resize", Preview("2>" + Quote((dir / "stderr.txt").string())), 80, 25, dir);
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(pane.WaitFor({"System Information", "F10 Save"})) << pane.Screen() << Stderr(dir);
  pane.Resize(120, 40);
  // Waits for the longer label, because the "F10 Save" seen at 80 columns is also a part of it and
  // would match the screen from before the resize.
  ASSERT_TRUE(pane.WaitFor({"F10 Save and Exit"})) << pane.Screen();
  const std::string wide = pane.Keep("01-wide");
  EXPECT_GT(LineWith(wide, "Item Specific Help").find("Item Specific Help"), 80u);
  pane.Resize(70, 20);
  // Below its minimum size the program shows a message instead of the menus and keeps running;
  // going back to 80 x 25 must bring the menus back without a key press.
  ASSERT_TRUE(pane.WaitFor({"need a terminal of"})) << pane.Screen();
  pane.Keep("02-too-small");
  pane.Resize(80, 25);
  ASSERT_TRUE(pane.WaitFor({"System Information", "Item Specific Help"})) << pane.Screen();
  pane.Keys({"C-x"});
  ASSERT_EQ(pane.WaitExit(), 0) << Stderr(dir);
}

}  // namespace
}  // namespace walk

namespace walk {
namespace {

TEST(PreviewWalk, CreatingTheAdministratorPasswordShowsOnlyStars) {
  const auto dir = Dir();
  const auto store = dir / "store.bin";
  TmuxPane pane("password", Preview("--nvram " + Quote(store.string()) + " 2>" + Quote((dir / "stderr.txt").string())),
                80, 25, dir);
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(pane.WaitFor({"System Information"})) << pane.Screen() << Stderr(dir);
  pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitFor({"Password Settings", "Create BIOS Administrator Password"})) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor({"Enter BIOS Administrator Password"})) << pane.Screen();
  pane.Type("Walk2024pw");
  // Ten typed characters must give ten stars, so this also waits until the last key has been
  // handled.
  ASSERT_TRUE(pane.WaitFor({"[**********"})) << pane.Screen();
  // Keep returns the same capture it writes, so the file kept on disk is the one checked for the
  // clear text.
  EXPECT_EQ(pane.Keep("01-password-typed").find("Walk2024pw"), std::string::npos);
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor({"re-enter your password"})) << pane.Screen();
  pane.Type("Walk2024pw");
  ASSERT_TRUE(pane.WaitFor({"[**********"})) << pane.Screen();
  EXPECT_EQ(pane.Keep("02-password-confirmed").find("Walk2024pw"), std::string::npos);
  pane.Keys({"Enter"});
  // The prompt's disappearance is the sign that the second entry was accepted; if it stayed open,
  // the Escape below would go to it instead of the menu.
  ASSERT_TRUE(pane.WaitGone("re-enter your password")) << pane.Screen();
  // After a reset the menus offer to change it instead.
  pane.Keys({"Escape"});
  // No F10 was pressed: the password is stored when the dialogue ends, not with the other
  // settings.
  ASSERT_TRUE(pane.WaitFor({"Leave setup?"})) << pane.Screen();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor({"the machine restarted (boot 2)"})) << pane.Screen();
  pane.Keys({"Right"});
  ASSERT_TRUE(pane.WaitFor({"Change BIOS Administrator Password"})) << pane.Screen();
  pane.Keep("03-after-reset");
  pane.Keys({"C-x"});
  ASSERT_EQ(pane.WaitExit(), 0) << Stderr(dir);
  // The password service keeps the password's hash, not the password.
  std::ifstream in(store, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Finding this name first shows that the file was written and holds names as UTF-16, so the two
  // absence checks below mean something. The 14 letters take 2 bytes each, hence 28; the explicit
  // length is needed because the text contains zero bytes.
  EXPECT_NE(bytes.find(std::string("P\0a\0s\0s\0w\0o\0r\0d\0H\0a\0s\0h\0e\0s\0", 28)), std::string::npos);
  // Looks for the first four letters of the password in UTF-16, 8 bytes; the next check looks for
  // the whole password as plain bytes.
  EXPECT_EQ(bytes.find(std::string("W\0a\0l\0k\0", 8)), std::string::npos);
  EXPECT_EQ(bytes.find("Walk2024pw"), std::string::npos);
}

}  // namespace
}  // namespace walk
