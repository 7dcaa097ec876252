// The setup manual: the setup menus of a machine as static HTML pages, one
// page per form set and language, an index per language, a coverage page
// per language (which bytes of every variable of the layout table the
// questions bind) and a language chooser, written from the package lists
// the driver registered on the machine, so that the manual says what the
// image holds.
//
// Layout of the output folder:
//
//   index.html              the languages, each by its own name
//   manual.css              screen and print styles (no external resource)
//   <CODE>/index.html       the form sets and their forms, in menu order
//   <CODE>/<formset>.html   main, security, advanced, uefi-drivers
//   <CODE>/coverage.html    the byte maps of the variables
//
// A form-set page lists every form in menu order (the top form, then the
// forms in the order its gotos first reach them, then the forms no goto
// reaches) and in each form every item: prompt, help, type, options (label
// and value), range, standard default, the conditions that grey, hide or
// disable it in words ("Greyed while “Fast Boot” is off"), the variable,
// field, offset and width it binds, the callback and reset-required flags;
// gotos link to their forms. The hidden helper questions (inside a
// DISABLE_IF TRUE) are listed once, after the forms, with the items their
// values control. A question a condition tests is named by its prompt, or
// by the field it binds when it has none.
//
// Texts are those of the language's string package in the form set's own
// package list (the system-information texts as the machine filled them);
// a text the language lacks is shown in English and marked (class "fb").
// The frame (headings, labels, conditions' wording) is English.
//
// Every question carries its id and storage as data attributes, e.g.
//   <div class="item q" id="q-0x3002" data-qid="0x3002" data-kind="checkbox"
//        data-varstore="KX_BootOptions" data-offset="3" data-width="1">
// (data-storage="none" or "rtc" for a question without a varstore), so
// that checks can read the pages back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "ifr/Model.h"
#include "preview/DefaultMachine.h"

namespace preview {

struct ManualFormSet {
  std::string name;   // "Main", "Security", "Advanced", "UEFI Drivers"
  std::string file;   // "main", "security", "advanced", "uefi-drivers"
  char letter = 'M';  // M, S, A, U: names the form set in the coverage view
  EFI_GUID guid{};
  ifr::Packages packages;  // the package list as the HII database exports it
};

struct ManualSource {
  std::string machineName;
  std::string machineDescription;
  std::string profileSource;            // the profile file, or "built-in"
  std::vector<ManualFormSet> formSets;  // in menu (tab) order
};

// The package lists of the setup menus that the driver registered on the
// started machine, in tab order (a form set that is not registered is left
// out); nullopt with *error when the machine has no HII database, none of
// them is registered or a list cannot be read.
std::optional<ManualSource> ReadManualSource(DefaultMachine& machine, std::string* error);

// The language codes of the string packages, in package order.
std::vector<std::string> ManualLanguages(const ManualSource& source);

struct ManualPage {
  std::filesystem::path path;  // relative to the output folder, e.g. "de-DE/main.html"
  std::string text;
};

// Every page of the manual in the languages given (empty: every language
// of the string packages); nullopt with *error naming an unknown language.
std::optional<std::vector<ManualPage>> BuildManual(const ManualSource& source,
                                                   const std::vector<std::string>& languages, std::string* error);

// Writes the pages under `dir` (created when missing). False with *error
// when a folder or file cannot be written.
bool WriteManual(const std::vector<ManualPage>& pages, const std::filesystem::path& dir, std::string* error);

// `setup-preview manual OUT_DIR [--lang CODE|all]` on the started machine:
// empty or "all" every language. Prints one line per language and the
// folder; returns 0, 1 when the pages cannot be read or written, 2 for an
// unknown language.
int RunManualCommand(DefaultMachine& machine, const std::filesystem::path& dir, const std::string& language,
                     std::ostream& out, std::ostream& err);

}  // namespace preview
