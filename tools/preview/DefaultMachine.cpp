// The previewer's default machine and its settings variables.
#include "preview/DefaultMachine.h"

#include <array>
#include <cstring>
#include <map>
#include <span>
#include <utility>

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/Guids.h"
#include "forms/FormPackages.h"
#include "ifr/Reader.h"
#include "sim/Applications.h"
#include "sim/Siblings.h"
#include "sim/Text.h"
#include "sysinfo/SystemInformation.h"

namespace preview {
namespace {

// Builds a simulated firmware machine from a profile and options, fills its variable store and
// runs the setup driver on it. The constructor turns the profile into platform options and answers
// for the sibling services. Start then loads the store from the NVRAM file, or composes it from
// the form defaults and the profile's variables, and boots the driver. Reboot writes a changed
// store to the file before it boots the same platform again. A problem met during construction
// waits in smbiosProblem_ until Start reports it, so Start must come before Reboot, and it
// succeeds only once.
constexpr UINT32 kSettingsAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Variables of the setup namespace that the driver writes itself: they are
// not settings and do not exist before it runs.
constexpr std::array<std::u16string_view, 8> kDriverWritten = {
    u"PlatformSupport",     u"SetupMiscMemFlags",   u"SetupMemFlags", u"SecurtiyMemFlags",
    u"MudAndSysIdsDisplay", u"RestoreApplyDisplay", u"PwDisplay",     u"KxCpuFlags"};

// Question flags and option flags of the form data.
constexpr std::uint8_t kCheckboxDefault = 0x01;
constexpr std::uint8_t kOptionDefault = 0x10;
// Default id 0 is the standard default class of UEFI. Defaults given for another id, such as the
// manufacturing class, are passed over.
constexpr std::uint16_t kStandardDefaultStore = 0;

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// A UEFI variable is identified by GUID and name together, so both take part in the order.
// Comparing the raw GUID bytes gives no meaningful sequence but a consistent one, which is all the
// map needs; it also fixes the order in which SettingsFromForms returns its variables.
struct VariableKey {
  EFI_GUID guid;
  std::u16string name;
  bool operator<(const VariableKey& other) const {
    const int byGuid = std::memcmp(&guid, &other.guid, sizeof(EFI_GUID));
    return byGuid != 0 ? byGuid < 0 : name < other.name;
  }
};

// The GUID has to match as well: a varstore named PwDisplay under another GUID still counts as a
// setting.
bool IsDriverWritten(const EFI_GUID& guid, std::u16string_view name) {
  if (!SameGuid(guid, SetupVariableGuid)) return false;
  for (auto written : kDriverWritten)
    if (written == name) return true;
  return false;
}

// The standard default a question's form data gives, if any.
std::optional<std::uint64_t> StandardDefault(const ifr::Statement& statement) {
  // Later sources replace earlier ones. A flagged checkbox or option gives a first value, and a
  // default statement of the standard store overrides it: a one-of with option 2 flagged and a
  // standard default of 1 ends as 1. With neither, the result stays empty and the question's bytes
  // keep their zeros.
  std::optional<std::uint64_t> value;
  if (statement.kind == ifr::StatementKind::Checkbox && (statement.flags & kCheckboxDefault) != 0) value = 1;
  if (statement.kind == ifr::StatementKind::OneOf) {
    // There is no break, so if several options are flagged the last one counts.
    for (const auto& option : statement.options)
      if (!option.ignored && (option.flags & kOptionDefault) != 0) value = option.value;
  }
  for (const auto& byDefault : statement.defaults) {
    // The type codes up to this one are the integers of 8 to 64 bits. Defaults of other types,
    // such as strings or dates, are left out.
    if (byDefault.defaultId == kStandardDefaultStore && byDefault.type <= EFI_IFR_TYPE_NUM_SIZE_64) {
      value = byDefault.number;
    }
  }
  return value;
}

}  // namespace

// Collects one variable for each GUID and name over all arrays, then writes the question defaults
// into its bytes. A problem is reported and the item skipped, so the result can be partial; a null
// problems pointer discards the messages.
std::vector<sim::Variable> SettingsFromForms(const std::vector<std::span<const std::uint8_t>>& formsArrays,
                                             std::vector<std::string>* problems) {
  auto complain = [&](std::string text) {
    if (problems != nullptr) problems->push_back(std::move(text));
  };
  std::map<VariableKey, sim::Variable> settings;

  for (std::size_t index = 0; index < formsArrays.size(); ++index) {
    auto packages = ifr::ReadPackageArray(formsArrays[index]);
    if (!packages) {
      complain("forms array " + std::to_string(index + 1) + " cannot be read: " + packages.error().ToString());
      continue;
    }
    for (const auto& forms : packages->forms) {
      for (const auto& formSet : forms.formSets) {
        // Zero bytes of every declared varstore first, then the defaults.
        for (const auto& store : formSet.varStores) {
          const EFI_GUID guid = store.guid.ToEfi();
          const std::u16string name = sim::Utf16Of(store.name);
          if (IsDriverWritten(guid, name)) continue;
          // Several form sets can declare the same varstore. try_emplace keeps the first
          // declaration, so defaults already written by an earlier form set survive, and a later
          // declaration with another size is reported without resizing the data.
          auto [it, inserted] = settings.try_emplace(VariableKey{guid, name});
          if (inserted) {
            it->second = sim::Variable{name, guid, kSettingsAttributes, std::vector<std::uint8_t>(store.size, 0)};
          } else if (it->second.data.size() != store.size) {
            complain("varstore " + store.name + " is declared with " + std::to_string(store.size) + " and " +
                     std::to_string(it->second.data.size()) + " bytes");
          }
        }
        for (const auto& form : formSet.forms) {
          for (const auto& statement : form.statements) {
            // Varstore id 0 marks a question without storage, and a width of 0 leaves no bytes to
            // write.
            if (!statement.question || statement.question->varStoreId == 0 || statement.width == 0) continue;
            const auto value = StandardDefault(statement);
            const ifr::VarStore* store = formSet.FindVarStore(statement.question->varStoreId);
            if (!value || store == nullptr) continue;
            auto it = settings.find(VariableKey{store->guid.ToEfi(), sim::Utf16Of(store->name)});
            if (it == settings.end()) continue;  // a variable the driver writes
            auto& data = it->second.data;
            const std::size_t offset = statement.question->varOffset;
            // The size is that of the first declaration, so a question of a larger later one can
            // fall outside it. Offset 6 with width 4 needs 10 bytes and is refused in a variable
            // of 8, while offset 4 with width 4 just fits.
            if (offset + statement.width > data.size()) {
              complain("question " + std::to_string(statement.question->questionId) + " lies beyond " + store->name);
              continue;
            }
            // The low byte goes first: 0x1234 with width 2 at offset 4 puts 0x34 in byte 4 and
            // 0x12 in byte 5. The width must not exceed 8, because shifting a 64-bit value by 64
            // is undefined.
            for (std::size_t i = 0; i < statement.width; ++i) {
              data[offset + i] = static_cast<std::uint8_t>(*value >> (8 * i));
            }
          }
        }
      }
    }
  }

  std::vector<sim::Variable> out;
  out.reserve(settings.size());
  for (auto& [key, variable] : settings) out.push_back(std::move(variable));
  return out;
}

std::vector<sim::Variable> DefaultSettings(std::vector<std::string>* problems) {
  std::vector<std::span<const std::uint8_t>> arrays;
  for (const FormSetTableEntry& row : FormSetTable) {
    arrays.emplace_back(row.FormsPackage, PackageArrayLength(row.FormsPackage));
  }
  std::vector<sim::Variable> out = SettingsFromForms(arrays, problems);
  // The platform language, as ASCII with its NUL.
  const char language[] = "en-US";
  // Six bytes are stored, five characters and the NUL that sizeof counts. Start replaces this
  // value with the profile's language when it composes the store.
  out.push_back(sim::Variable{u"PlatformLang", gEfiGlobalVariableGuid, kSettingsAttributes,
                              std::vector<std::uint8_t>(language, language + sizeof(language))});
  return out;
}

namespace {

// The machine of the profile: its SMBIOS table (from the dump file of the
// options, the profile's dump or records, or the standard table of the
// simulated platform), processor and clock; the sibling set as present.
sim::PlatformOptions PlatformFor(const Profile& profile, const MachineOptions& options, std::string* problem) {
  sim::PlatformOptions platform;
  platform.siblingPresence = profile.presence;
  sim::MachineProfile machine = sim::MachineProfile::Default();
  machine.name = profile.name;
  std::string error;
  // A dump from the options wins over the profile's dump, and either wins over the profile's
  // records. A dump that cannot be loaded does not fall back to the records; it sets the problem
  // text that makes Start fail.
  if (options.smbiosFile || profile.smbiosDump) {
    const std::filesystem::path file = options.smbiosFile ? *options.smbiosFile : *profile.smbiosDump;
    auto table = sim::SmbiosTable::LoadDumpFile(file, &error);
    if (table) {
      machine.smbios = std::move(*table);
      // A dump chosen in the options also renames the machine after its file; the profile's own
      // dump leaves the profile's name.
      if (options.smbiosFile) machine.name = file.string();
    } else {
      *problem = (options.smbiosFile ? std::string() : profile.source + ": smbios.dump: ") +
                 "cannot use the SMBIOS dump " + error;
    }
  } else if (!profile.smbiosRecords.empty()) {
    std::vector<sim::SmbiosStructure> structures;
    for (const SmbiosRecordSpec& record : profile.smbiosRecords) {
      structures.push_back({record.type, record.handle, record.fields, record.strings});
    }
    machine.smbios = sim::SmbiosTable::Build(structures);
  }
  if (profile.processorSignature) machine.processorSignature = *profile.processorSignature;
  if (profile.microcodeRevision) machine.microcodeRevision = *profile.microcodeRevision;
  if (profile.clock) machine.clock = profile.clock;
  platform.profile = std::move(machine);

  // The flash: the setup driver's volume, the applications the profile
  // keeps, the graphics output.
  sim::FirmwareContentsConfig firmware = sim::FirmwareContentsConfig::Standard();
  for (sim::VolumeSpec& volume : firmware.volumes) {
    std::erase_if(volume.applications, [&](const sim::ApplicationSpec& application) {
      return (!profile.diagnostics && sim::SameGuid(application.file, sim::kDiagnosticsApplicationFile)) ||
             (!profile.biosUpdate && sim::SameGuid(application.file, sim::kBiosUpdateApplicationFile));
    });
  }
  firmware.graphicsOutput = profile.graphicsOutput;
  // The profile's modes replace the standard list as a whole, and graphicsMode is taken over only
  // together with them. Without modes the standard list and its initial mode stay.
  if (!profile.graphicsModes.empty()) {
    firmware.graphicsModes.clear();
    for (const GraphicsModeSpec& mode : profile.graphicsModes) firmware.graphicsModes.push_back({mode.width, mode.height});
    firmware.initialGraphicsMode = static_cast<UINT32>(profile.graphicsMode);
  }
  platform.firmwareContents = std::move(firmware);
  return platform;
}

// The answers of the sibling services, as the profile gives them.
void ApplyServiceAnswers(const Profile& profile, sim::Platform& platform) {
  sim::SiblingSet* siblings = platform.Siblings();
  if (siblings == nullptr) return;
  // An answer the profile leaves unset keeps the sibling's own value. The statuses and the
  // password values are not tested first and overwrite it every time.
  if (profile.platformFeatureRecord) siblings->platformFeature->record = *profile.platformFeatureRecord;
  siblings->platformFeature->readStatus = profile.platformFeatureStatus;
  if (profile.securityStateByte) siblings->securityState->stateByte = *profile.securityStateByte;
  if (profile.mmQueryAnswers) siblings->mm->config.queryAnswers = *profile.mmQueryAnswers;
  if (profile.mmQueryHandler) siblings->mm->config.queryHandler = *profile.mmQueryHandler;
  if (profile.mmFactoryHandler) siblings->mm->config.factoryHandler = *profile.mmFactoryHandler;
  if (profile.mmFactoryAnswer) siblings->mm->config.factoryAnswer = *profile.mmFactoryAnswer;
  siblings->passwords->readiness = profile.passwordReadiness;
  siblings->passwords->syncStatus = profile.passwordSyncStatus;
  siblings->passwords->securityByteAfterSync = profile.securityByteAfterSync;
}

}  // namespace

// Members are initialized in the order the class declares them, so options_, profile_ and
// smbiosProblem_ must be declared before platform_: PlatformFor reads the first two and writes the
// third through its pointer. The profile is read from options_ because the parameter has been
// moved from by then.
DefaultMachine::DefaultMachine(MachineOptions options)
    : options_(std::move(options)),
      profile_(options_.profile ? *options_.profile : BuiltInProfile()),
      platform_(PlatformFor(profile_, options_, &smbiosProblem_)) {
  ApplyServiceAnswers(profile_, platform_);
}

unsigned DefaultMachine::Boots() const { return platform_.machine().BootCount(); }

bool DefaultMachine::Start(std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (started_) return fail("the machine was started already");
  if (!smbiosProblem_.empty()) return fail(smbiosProblem_);

  sim::VariableStore& variables = machine().Variables();
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as absent instead of throwing, and
  // the store is composed and saved there.
  const bool fromFile = options_.nvramFile && std::filesystem::exists(*options_.nvramFile, ec);
  if (fromFile) {
    // An existing file is taken as it stands: neither the form defaults nor the profile's
    // platformLanguage and variables are applied to it.
    const sim::Outcome loaded = variables.LoadNonVolatileFile(*options_.nvramFile);
    if (!loaded) return fail("cannot load the variable store " + options_.nvramFile->string() + ": " + loaded.message);
    settingsPut_ = variables.Count();
    // Remembers what the file holds. SyncStoreFile compares with this image to decide whether a
    // write is needed.
    storeImage_ = variables.SerializeNonVolatile();
  } else {
    for (const auto& setting : DefaultSettings(&settingsProblems_)) {
      const EFI_STATUS status = variables.Put(setting.name, setting.guid, setting.attributes, setting.data);
      if (EFI_ERROR(status)) return fail("cannot store the setting " + sim::Utf8Of(setting.name));
      ++settingsPut_;
    }
    // The profile's platform language and variables over the defaults.
    const std::vector<std::uint8_t> language(profile_.platformLanguage.begin(), profile_.platformLanguage.end());
    std::vector<std::uint8_t> languageZ = language;
    languageZ.push_back(0);
    // DefaultSettings has already stored and counted a PlatformLang, so settingsPut_ is not raised
    // for its replacement.
    variables.Erase(u"PlatformLang", gEfiGlobalVariableGuid);
    if (EFI_ERROR(variables.Put(u"PlatformLang", gEfiGlobalVariableGuid, kSettingsAttributes, languageZ))) {
      return fail(profile_.source + ": platformLanguage: cannot be stored");
    }
    for (const VariableSpec& spec : profile_.variables) {
      // The starting bytes are the spec's full data if given, else the current value if its size
      // matches exactly, else zeros. The writes then patch single places: with size 4, zeros and
      // the byte 0xAA at offset 2, the result is 00 00 AA 00. Each write must lie within the data,
      // since std::copy does not extend it.
      std::vector<std::uint8_t> data(spec.size, 0);
      if (spec.data) {
        data = *spec.data;
      } else if (auto existing = variables.Find(spec.name, spec.guid); existing && existing->data.size() == spec.size) {
        data = existing->data;
      }
      for (const auto& [offset, bytes] : spec.writes) {
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
      }
      // UEFI does not let a write change the attributes of an existing variable, so the old one
      // goes first. The result also tells a replacement from an addition, and settingsPut_ grows
      // only for an addition.
      const bool existed = variables.Erase(spec.name, spec.guid);
      const EFI_STATUS status = variables.Put(spec.name, spec.guid, spec.attributes, data);
      if (EFI_ERROR(status)) {
        return fail(profile_.source + ": " + spec.where + ": the variable cannot be stored (" +
                    std::to_string(data.size()) + " bytes, attributes 0x" + [&] {
                      char hex[16];
                      std::snprintf(hex, sizeof(hex), "%X", spec.attributes);
                      return std::string(hex);
                    }() + ")");
      }
      if (!existed) ++settingsPut_;
    }
    // The file is created before the driver runs and so holds the settings as composed. What the
    // driver or the menus change later reaches it through SyncStoreFile.
    if (options_.nvramFile) {
      const sim::Outcome saved = variables.SaveNonVolatileFile(*options_.nvramFile);
      if (!saved) {
        return fail("cannot create the variable store " + options_.nvramFile->string() + ": " + saved.message);
      }
      storeImage_ = variables.SerializeNonVolatile();
    }
  }
  settingsSource_ = fromFile ? options_.nvramFile->string() : std::string();
  if (!BootDriver(error)) return false;
  // Set only after the boot succeeded; until then Reboot refuses to run.
  started_ = true;
  return true;
}

// The store is saved first, so a failed write ends the call before the machine is booted again.
bool DefaultMachine::Reboot(std::string* error) {
  if (!started_) {
    if (error != nullptr) *error = "the machine was not started";
    return false;
  }
  if (!SyncStoreFile(error)) return false;
  return BootDriver(error);
}

// Writes the file only when the non-volatile contents differ from the image last loaded or saved.
// storeImage_ moves on only after a successful save, so the next call tries again after a failure.
// Without an NVRAM file there is nothing to do and the call succeeds.
bool DefaultMachine::SyncStoreFile(std::string* error) {
  if (!options_.nvramFile) return true;
  std::vector<std::uint8_t> image = machine().Variables().SerializeNonVolatile();
  if (image == storeImage_) return true;
  const sim::Outcome saved = machine().Variables().SaveNonVolatileFile(*options_.nvramFile);
  if (!saved) {
    if (error != nullptr) *error = "cannot write the variable store " + options_.nvramFile->string() + ": " + saved.message;
    return false;
  }
  storeImage_ = std::move(image);
  return true;
}

// Boots the platform, runs the driver's entry point, raises the later boot events and applies the
// profile's beforeSetup variables. An error from the entry point is kept in driverStatus_ and does
// not make this function fail.
bool DefaultMachine::BootDriver(std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  platform_.Boot();
  // Marks the end of the log after the platform boot, so entryLog_ receives only the entries added
  // while the driver's entry point ran. The std::min keeps the start inside the log if it has
  // become shorter.
  const std::size_t logStart = machine().ProtocolLog().size();
  // Loaded from its volume, as the DXE core loads it.
  const sim::ImageOptions image =
      platform_.Firmware() != nullptr ? platform_.Firmware()->DriverImageOptions() : sim::ImageOptions{};
  driverStatus_ = machine().StartImage(SetupDriverEntryPoint, image, &image_);
  const auto& log = machine().ProtocolLog();
  entryLog_.assign(log.begin() + static_cast<std::ptrdiff_t>(std::min(logStart, log.size())), log.end());

  auto eventOf = [&](EFI_EVENT_NOTIFY notify) -> EFI_EVENT {
    for (const auto& event : machine().Events())
      if (event.notify == notify) return event.event;
    return nullptr;
  };
  // Both events are looked up before anything is signalled, because one that has been closed could
  // no longer be found by its notify function.
  const EFI_EVENT systemInfoEvent = eventOf(&FillSystemInformation);
  const EFI_EVENT endOfDxeEvent = eventOf(&UpdatePlatformSupportAtEndOfDxe);
  systemInfoReady_ = {};
  endOfDxe_ = {};
  systemInfoReady_.armed = systemInfoEvent != nullptr;
  endOfDxe_.armed = endOfDxeEvent != nullptr;

  if (options_.signalEndOfDxe) {
    machine().SignalEndOfDxe();
    // An event that was armed and is no longer live counts as run. If the driver registered none,
    // armed is false and ran stays false.
    endOfDxe_.ran = endOfDxe_.armed && !machine().IsEventLive(endOfDxeEvent);
  }
  if (options_.installSystemInfoReady) {
    if (EFI_ERROR(sim::InstallSystemInfoReady(machine()))) return fail("cannot install SystemInfoReadyProtocol");
    systemInfoReady_.ran = systemInfoReady_.armed && !machine().IsEventLive(systemInfoEvent);
  }
  // What other firmware writes before the menus are shown.
  sim::VariableStore& variables = machine().Variables();
  // These are applied at each boot, also with a store loaded from a file, and after the driver and
  // its events, so they replace what the driver wrote.
  for (const VariableSpec& spec : profile_.beforeSetup) {
    const auto existing = variables.Find(spec.name, spec.guid);
    std::vector<std::uint8_t> data(spec.size, 0);
    if (spec.data) {
      data = *spec.data;
    } else if (existing && existing->data.size() >= spec.size) {
      // A larger variable is kept whole, where Start asks for the exact size: a spec of 4 bytes
      // over an existing 16 patches its places and stores all 16.
      data = existing->data;
    }
    for (const auto& [offset, bytes] : spec.writes) {
      std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // An existing variable keeps its attributes unless the spec names its own. The erase is needed
    // only when they change.
    const UINT32 attributes = spec.attributesGiven || !existing ? spec.attributes : existing->attributes;
    if (existing && existing->attributes != attributes) variables.Erase(spec.name, spec.guid);
    if (EFI_ERROR(variables.Put(spec.name, spec.guid, attributes, data))) {
      return fail(profile_.source + ": " + spec.where + ": the variable cannot be stored");
    }
  }
  return true;
}

}  // namespace preview
