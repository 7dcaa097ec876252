// Command line of setup-preview and its commands.
#include "preview/Options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>
#include <sstream>

#include "preview/BootReport.h"
#include "preview/CursesTerminal.h"
#include "preview/Export.h"
#include "preview/FormItems.h"
#include "preview/Manual.h"
#include "preview/Profile.h"
#include "preview/SetupHost.h"
#include "preview/SetupUi.h"
#include "preview/Variables.h"
#include "sim/Text.h"

namespace preview {
namespace {

// One parse's worth of state: the CLI11 app, the places its options write to, and pointers that
// tell afterwards which subcommand ran. The options hold references to the members below, so the
// object has to stay where it was built until parsing is over. ParseCommandLine therefore hands
// out a copy of line and lets the rest go.
struct Parser {
  CLI::App app{"Boots the setup driver on a simulated machine and shows its setup menus.", "setup-preview"};
  CommandLine line;
  // These strings stay apart from line because they are raw input. ParseCommandLine moves each one
  // into line only after checking that its option was given and is not empty.
  std::string nvram;
  std::string smbios;
  std::string machine;
  std::string form;
  CLI::App* menu = nullptr;
  CLI::App* report = nullptr;
  CLI::App* show = nullptr;
  CLI::App* vars = nullptr;
  CLI::App* varsList = nullptr;
  CLI::App* varsGet = nullptr;
  CLI::App* varsSet = nullptr;
  CLI::App* exporter = nullptr;
  CLI::App* manual = nullptr;
  // Both flags are worded as negations and stay false when absent; ParseCommandLine inverts them,
  // so both protocol steps are on by default.
  bool noEndOfDxe = false;
  bool noSystemInfo = false;

  Parser() {
    app.set_help_flag("-h,--help", "print this text");
    // Option defaults apply to options added afterwards, so this has to come before the first
    // add_option.
    app.option_defaults()->always_capture_default(false);
    app.add_option("--machine", machine, "the machine profile (a JSON file; default: the built-in laptop)")
        ->type_name("PROFILE");
    app.add_option("--nvram", nvram,
                   "the machine's non-volatile variable store file: loaded when it exists, created otherwise, "
                   "and written whenever the variables change")
        ->type_name("FILE");
    app.add_option("--smbios", smbios,
                   "the machine's SMBIOS table from a raw dump (the format of dmidecode --dump-bin FILE) "
                   "instead of the profile's")
        ->type_name("FILE");
    app.add_flag("--no-end-of-dxe", noEndOfDxe, "do not signal End-of-DXE after the driver started");
    app.add_flag("--no-system-info", noSystemInfo, "do not install SystemInfoReadyProtocol after the driver started");
    // Zero subcommands is valid: line.command then keeps its initial value, and RunCommand chooses
    // between menu and report.
    app.require_subcommand(0, 1);
    app.fallthrough();

    menu = app.add_subcommand("menu", "the setup menus on this terminal");
    menu->add_option("--lang", line.language, "display language (e.g. de-DE)")->type_name("CODE");
    report = app.add_subcommand("report", "the boot report");
    show = app.add_subcommand("show", "one form set as text: items, values, states");
    show->add_option("formset", line.formSet, "main, security, advanced, uefi-drivers or a GUID")
        ->required()
        ->type_name("FORMSET");
    show->add_option("--form", form, "only this form (0x2 or 2)")->type_name("ID");
    show->add_option("--lang", line.language, "language of the texts (e.g. de-DE)")->type_name("CODE");
    vars = app.add_subcommand("vars", "the machine's variables");
    // Exactly one of list, get and set must follow, so get and set can share line.variable and
    // line.guid without ever both writing them.
    vars->require_subcommand(1);
    varsList = vars->add_subcommand("list", "every variable");
    varsGet = vars->add_subcommand("get", "one variable, in hexadecimal and by layout field");
    varsGet->add_option("name", line.variable, "the variable's name")->required()->type_name("NAME");
    varsGet->add_option("field", line.field, "only this field")->type_name("FIELD");
    varsGet->add_option("--guid", line.guid, "its namespace: setup, factory, global or a GUID")->type_name("NS");
    varsSet = vars->add_subcommand("set", "change a non-volatile variable (needs --nvram)");
    varsSet->add_option("name", line.variable, "the variable's name")->required()->type_name("NAME");
    // The first positional goes to the name and what is left goes here, so at least one assignment
    // is needed.
    varsSet->add_option("assignments", line.assignments, "FIELD=VALUE or @OFFSET=VALUE")
        ->required()
        ->type_name("ASSIGNMENT");
    varsSet->add_option("--guid", line.guid, "its namespace: setup, factory, global or a GUID")->type_name("NS");
    exporter = app.add_subcommand("export", "the HII package lists as files");
    exporter->add_option("dir", line.exportDir, "the folder to write into")->required()->type_name("DIR");
    manual = app.add_subcommand("manual", "the setup manual: the menus as HTML pages, per form set and language");
    manual->add_option("dir", line.manualDir, "the folder to write into")->required()->type_name("OUT_DIR");
    manual->add_option("--lang", line.language, "one language (e.g. de-DE) or all (the default)")->type_name("CODE");
    // Fallthrough lets a subcommand pass options it does not know to its parent, so "vars list
    // --nvram FILE" works although --nvram belongs to the app. The nested commands need it too,
    // because the option has to climb two levels there.
    for (CLI::App* sub : {menu, report, show, vars, varsList, varsGet, varsSet, exporter, manual}) sub->fallthrough();
  }
};

// Finds a form set by tab name or GUID. Names are compared by their letters and digits only, in
// lower case, so "uefi-drivers" becomes "uefidrivers" and would match a tab called "UEFI Drivers".
// The first matching tab wins; without a match, the error lists the tabs that exist.
std::optional<std::size_t> FindTab(SetupHost& host, const std::string& name, std::string* error) {
  std::string wanted;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) wanted.push_back(static_cast<char>(std::tolower(c)));
  const auto guid = sim::ParseGuid(name);
  for (const SetupTab& tab : host.Tabs()) {
    std::string tabName;
    for (const char* c = tab.name; *c != '\0'; ++c)
      if (std::isalnum(static_cast<unsigned char>(*c))) tabName.push_back(static_cast<char>(std::tolower(*c)));
    if (tabName == wanted || (guid && sim::SameGuid(*guid, tab.guid))) return tab.formSet;
  }
  std::string known;
  for (const SetupTab& tab : host.Tabs()) known += (known.empty() ? "" : ", ") + std::string(tab.name);
  if (error != nullptr) *error = "no form set '" + name + "' in the setup menus (they hold: " + known + ")";
  return std::nullopt;
}

// The code has to match exactly, including case: "de-de" does not find "de-DE". The codes passed
// on the way are collected so that a miss can name the choices.
bool KnownLanguage(SetupHost& host, const std::string& language, std::string* error) {
  std::string known;
  for (const LanguageInfo& info : host.Languages()) {
    if (info.code == language) return true;
    known += (known.empty() ? "" : ", ") + info.code;
  }
  if (error != nullptr) *error = "no string package for the language '" + language + "' (there are: " + known + ")";
  return false;
}

// CLI11's messages, said more plainly where they name an option.
std::string Clarify(const std::string& message) {
  // The patterns follow CLI11's wording to the letter; a message that fits none of them is
  // returned unchanged. Here "--nvram: 1 required FILE missing" becomes "--nvram needs a value (a
  // file name)", while a type such as CODE is merely put in lower case: "(code)".
  static const std::regex missing(R"(^(-[-\w]+): 1 required (\w+) missing$)");
  // "--nvram: At Most 1 required but received 2" becomes "--nvram is given twice", whatever the
  // count was.
  static const std::regex twice(R"(^(-[-\w]+): At Most 1 required but received \d+$)");
  std::smatch match;
  if (std::regex_match(message, match, missing)) {
    std::string type = match[2].str();
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return match[1].str() + " needs a value (" + (type == "file" ? "a file name" : type) + ")";
  }
  if (std::regex_match(message, match, twice)) return match[1].str() + " is given twice";
  if (message == "A subcommand is required") return "a subcommand is required (see --help)";
  // CLI11 lists several unexpected arguments last one first.
  static const std::string several = "The following arguments were not expected: ";
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (message.rfind(several, 0) == 0) {
    std::istringstream words(message.substr(several.size()));
    std::vector<std::string> list;
    // Inserting at the front undoes the reversal: "b a" comes out as "a b", the order in which the
    // user typed them.
    for (std::string word; words >> word;) list.insert(list.begin(), word);
    std::string out = "The following arguments were not expected:";
    for (const auto& word : list) out += " " + word;
    return out;
  }
  return message;
}

}  // namespace

// Needs no parse: building the Parser declares all options and subcommands, and the help text is
// made from those declarations.
std::string Usage(const std::string& program) {
  Parser parser;
  parser.app.name(program);
  return parser.app.help();
}

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
  Parser parser;
  // CLI11's vector overload takes the arguments last one first and consumes them from the back. It
  // expects no program name among them.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    parser.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports a help request by throwing. The checks further down are skipped, so the caller
    // has to look at help before it uses any other field.
    parser.line.help = true;
    return parser.line;
  } catch (const CLI::CallForAllHelp&) {
    parser.line.help = true;
    return parser.line;
  } catch (const CLI::ParseError& e) {
    if (error != nullptr) *error = Clarify(e.what());
    return std::nullopt;
  }
  CommandLine& line = parser.line;
  line.machine.signalEndOfDxe = !parser.noEndOfDxe;
  line.machine.installSystemInfoReady = !parser.noSystemInfo;
  // The count tells an option that was left out from one given with an empty value; the string
  // alone looks the same in both cases. --smbios and --machine follow the same pattern.
  if (parser.app.count("--nvram") > 0) {
    if (parser.nvram.empty()) {
      if (error != nullptr) *error = "--nvram needs a file name";
      return std::nullopt;
    }
    line.machine.nvramFile = parser.nvram;
  }
  if (parser.app.count("--smbios") > 0) {
    if (parser.smbios.empty()) {
      if (error != nullptr) *error = "--smbios needs a file name";
      return std::nullopt;
    }
    line.machine.smbiosFile = parser.smbios;
  }
  if (parser.app.count("--machine") > 0) {
    if (parser.machine.empty()) {
      if (error != nullptr) *error = "--machine needs a profile file";
      return std::nullopt;
    }
    line.profileFile = parser.machine;
  }
  // At most one top-level command can have been parsed, so the order of these tests does not
  // matter. There is none for vars itself, since it cannot be parsed without one of its own
  // subcommands.
  if (parser.menu->parsed()) line.command = Command::Menu;
  if (parser.report->parsed()) line.command = Command::Report;
  if (parser.show->parsed()) line.command = Command::Show;
  if (parser.varsList->parsed()) line.command = Command::VarsList;
  if (parser.varsGet->parsed()) line.command = Command::VarsGet;
  if (parser.varsSet->parsed()) line.command = Command::VarsSet;
  if (parser.exporter->parsed()) line.command = Command::Export;
  if (parser.manual->parsed()) line.command = Command::Manual;
  if (!parser.form.empty()) {
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "10" is ten, but "010" is octal 8.
    // "08" fails, because reading stops at the 8 and leaves text behind.
    const unsigned long id = std::strtoul(parser.form.c_str(), &end, 0);
    if (end == parser.form.c_str() || *end != '\0' || id > 0xFFFF) {
      if (error != nullptr) *error = "--form: '" + parser.form + "' is not a form id (write 0x2 or 2)";
      return std::nullopt;
    }
    line.formId = static_cast<std::uint16_t>(id);
  }
  // Checked here because RunCommand parses the text again and treats an empty result as "no
  // namespace given"; a misspelt one would otherwise widen the search silently.
  if (line.guid && !ParseNamespace(*line.guid)) {
    if (error != nullptr) *error = "--guid: '" + *line.guid + "' is not setup, factory, global or a GUID";
    return std::nullopt;
  }
  // Has to follow both the --nvram block and the choice of the command, since it reads what they
  // set.
  if (line.command == Command::VarsSet && !line.machine.nvramFile) {
    if (error != nullptr) *error = "vars set needs --nvram FILE: without a store file the change would not last";
    return std::nullopt;
  }
  return line;
}

// Joins the texts of all tabs, each after an empty line. One failing form set fails the whole
// call, so the caller never prints a partial list. The host is opened here and lives only as long
// as the call.
std::optional<std::string> AllFormSetsText(DefaultMachine& machine, const std::string& language, std::string* error) {
  SetupHost host(machine);
  if (!host.Open(error)) return std::nullopt;
  std::string out;
  for (const SetupTab& tab : host.Tabs()) {
    auto text = FormSetText(host.Session(), tab.formSet, std::nullopt, language, error);
    if (!text) return std::nullopt;
    out += "\n" + *text;
  }
  return out;
}

// Returns 2 when the request itself cannot be met, such as a bad profile or an unknown form set,
// language or variable, and 1 when the machine, the terminal or a file operation fails. A command
// that gets to the end still returns 1 if the driver reported an error. The menu and a failed
// manual return their own status.
int RunCommand(const CommandLine& input, std::ostream& out, std::ostream& err, bool interactive) {
  CommandLine line = input;
  std::string error;
  if (line.profileFile) {
    auto profile = LoadProfile(*line.profileFile, &error);
    if (!profile) {
      err << "setup-preview: " << error << "\n";
      return 2;
    }
    // The profile has to be in place before the DefaultMachine is built from line.machine just
    // below.
    line.machine.profile = std::move(*profile);
  }
  DefaultMachine machine(line.machine);
  if (!machine.Start(&error)) {
    err << "setup-preview: " << error << "\n";
    return 1;
  }
  const std::string language = line.language.empty() ? machine.MachineProfile().platformLanguage : line.language;
  // A driver that failed does not stop the run: the boot report is still printed, and the failure
  // shows in the exit status.
  const bool driverFailed = EFI_ERROR(machine.DriverStatus());
  Command command = line.command;
  if (command == Command::Automatic) command = interactive ? Command::Menu : Command::Report;

  switch (command) {
    case Command::Report: {
      out << FormatBootReport(CollectBootReport(machine));
      // Tests line.command, not the resolved command: an explicit "report" prints the report
      // alone, while a run without a subcommand adds the form sets. After a driver failure they
      // are left out.
      if (line.command == Command::Automatic && !driverFailed) {
        auto text = AllFormSetsText(machine, language, &error);
        if (!text) {
          err << "setup-preview: " << error << "\n";
          return 1;
        }
        out << *text;
      }
      break;
    }
    case Command::Menu: {
      if (!interactive) {
        err << "setup-preview: the menus need a terminal (standard input and output); without one, "
               "`report` and `show` print the same as text\n";
        return 2;
      }
      SetupHost host(machine);
      if (!host.Open(&error)) {
        err << "setup-preview: " << error << "\n";
        return 1;
      }
      if (!KnownLanguage(host, language, &error)) {
        err << "setup-preview: " << error << "\n";
        return 2;
      }
      // The inner block ends the life of the UI and the terminal before any message is written
      // below. Status and text are copied out first because ui is gone by then.
      int status = 0;
      {
        CursesTerminal terminal;
        if (!terminal.Ready()) {
          err << "setup-preview: this terminal cannot be driven (TERM=" << (getenv("TERM") ? getenv("TERM") : "")
              << ")\n";
          return 1;
        }
        UiOptions options;
        options.language = language;
        options.wallClock = true;
        options.machineName = machine.MachineProfile().name;
        SetupUi ui(host, terminal, options);
        status = ui.Run();
        error = ui.StatusText();
      }
      if (status != 0) err << "setup-preview: " << error << "\n";
      return status;
    }
    case Command::Show: {
      SetupHost host(machine);
      if (!host.Open(&error)) {
        err << "setup-preview: " << error << "\n";
        return 1;
      }
      const auto formSet = FindTab(host, line.formSet, &error);
      // The short circuit keeps FindTab's message: the language is checked only once the form set
      // is known.
      if (!formSet || !KnownLanguage(host, language, &error)) {
        err << "setup-preview: " << error << "\n";
        return 2;
      }
      auto text = FormSetText(host.Session(), *formSet, line.formId, language, &error);
      if (!text) {
        err << "setup-preview: " << error << "\n";
        return 2;
      }
      out << *text;
      break;
    }
    case Command::VarsList: out << VariableListText(machine.machine().Variables()); break;
    case Command::VarsGet: {
      const std::optional<EFI_GUID> guid = line.guid ? ParseNamespace(*line.guid) : std::nullopt;
      auto variable = FindVariable(machine.machine().Variables(), line.variable, guid, &error);
      if (!variable) {
        err << "setup-preview: " << error << "\n";
        return 2;
      }
      if (line.field.empty()) {
        out << VariableText(*variable);
      } else {
        auto text = FieldText(*variable, line.field, &error);
        if (!text) {
          err << "setup-preview: " << error << "\n";
          return 2;
        }
        out << *text << "\n";
      }
      break;
    }
    case Command::VarsSet: {
      const std::optional<EFI_GUID> guid = line.guid ? ParseNamespace(*line.guid) : std::nullopt;
      if (!SetVariableFields(machine.machine().Variables(), line.variable, guid, line.assignments, &error)) {
        err << "setup-preview: " << error << "\n";
        return 2;
      }
      // The store file is written before anything is printed, so the new content is shown only
      // when it has been kept. A failure here returns 1, where a bad assignment returns 2.
      if (!machine.SyncStoreFile(&error)) {
        err << "setup-preview: " << error << "\n";
        return 1;
      }
      // Looked up again so that the output shows the variable as it now stands, not what was asked
      // for.
      auto variable = FindVariable(machine.machine().Variables(), line.variable, guid, &error);
      if (variable) out << VariableText(*variable);
      break;
    }
    case Command::Export: {
      auto files = ExportPackageLists(machine, line.exportDir, &error);
      if (!files) {
        err << "setup-preview: " << error << "\n";
        return 1;
      }
      for (const ExportedList& file : *files) {
        out << file.file.string() << "  " << file.name << "  " << file.bytes << " bytes\n";
      }
      break;
    }
    case Command::Manual: {
      // Gets line.language rather than the resolved language, so a missing --lang arrives empty
      // and is not replaced by the platform language.
      const int status = RunManualCommand(machine, line.manualDir, line.language, out, err);
      if (status != 0) return status;
      break;
    }
    // Not reached, since Automatic was replaced by Menu or Report above; it completes the switch
    // over the enumeration.
    case Command::Automatic: break;
  }
  return driverFailed ? 1 : 0;
}

}  // namespace preview
