// The form-set headers and varstore declarations of the Main, Security and
// Advanced forms packages, decoded with the IFR reader from the arrays the
// driver is built with.
//
// The expected values are written out here by hand from the variable
// catalogue (name, namespace, VarStoreId, size and the form sets that
// declare each variable) and from each form set's declaration order; they
// are not derived from the form sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SetupVariables.h"
#include "forms/FormPackages.h"
#include "ifr/Model.h"
#include "ifr/Reader.h"

namespace {

// Variable namespaces.
const ifr::Guid kSetup{0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
// Five catalogue rows use this namespace: KX_MUD, FactoryConfigFlags, FactoryConfig, BuildId and
// ThunderboltFactoryConfigFlags. The same name under another GUID would be a different UEFI
// variable, so the namespace is compared along with the name.
const ifr::Guid kFactory{0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
// Only TheftRecoveryFlags lives here; its sibling TheftRecoveryUserDisable is in kSetup, so the
// two must not be given one namespace.
const ifr::Guid kRecord{0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};
// Used by KxNetworkTransferOptDns alone; the other KxNetworkTransferOpt rows are in kSetup.
const ifr::Guid kDns{0x6718CECF, 0xD788, 0x11E3, {0xA2, 0x00, 0x78, 0xE7, 0xD1, 0xAF, 0x36, 0xD1}};
// Not a variable namespace like the four above: this is the class GUID expected in the header of
// each form set under test, and no catalogue row refers to it.
const ifr::Guid kSetupMenuClass{0x940591D7, 0xBF74, 0x4A56, {0xAF, 0xAC, 0xF7, 0xA0, 0x2B, 0xEA, 0xE0, 0x23}};

// One expected varstore. A row holds for all form sets that declare the variable, so a change of
// id or size here has to be matched in each menu named by declaredBy.
struct CatalogueRow {
  // Compared byte for byte with the name in the package, so spellings such as "SecurtiyMemFlags"
  // have to stay exactly as the forms carry them.
  const char* name;
  ifr::Guid guid;
  // The number by which questions inside a form set refer to the varstore. It has to be unique
  // over the whole table, which VarStoreIds checks on the decoded packages.
  std::uint16_t id;
  // Size in bytes of the variable's data as the varstore declares it; the name is not counted.
  std::uint16_t size;
  // A set of letters in which order carries no meaning, since Declares only searches it. "SA"
  // makes the variable required in Security and Advanced and reports it as unexpected in Main.
  const char* declaredBy;  // letters of the declaring form sets: M Main, S Security, A Advanced
};

// Every varstore of the setup menus, in VarStoreId order.
// clang-format off
const CatalogueRow kCatalogue[] = {
    {"LegacyPortOptions",                        kSetup,   0x0001,   6, "A"},
    {"HddOptions",                               kSetup,   0x0002,   2, "A"},
    {"KX_SecurityOptions",                       kSetup,   0x0004,  15, "SA"},
    {"KX_DeviceOptions",                         kSetup,   0x0005,   5, "A"},
    {"KX_BootOptions",                           kSetup,   0x0006,   6, "MA"},
    {"KX_MUD",                                   kFactory, 0x0007, 390, "M"},
    {"KX_LegacyBootOrder",                       kSetup,   0x0008, 104, "A"},
    {"KX_UefiBootOrder",                         kSetup,   0x0009, 104, "A"},
    {"PlatformSupport",                          kSetup,   0x000A,  39, "MSA"},
    {"FactoryConfigFlags",                       kFactory, 0x000B,  24, "MSA"},
    {"KX_TAGS",                                  kSetup,   0x000C, 324, "S"},
    {"KxCpuFlags",                               kSetup,   0x000D,   6, "M"},
    {"SetupMiscMemFlags",                        kSetup,   0x000E,   5, "MSA"},
    {"TpmOptions",                               kSetup,   0x000F,   4, "SA"},
    {"KX_SetupLanguage",                         kSetup,   0x0010,   2, "A"},
    {"KX_GraphicsConfiguration",                 kSetup,   0x0011,   2, "A"},
    {"FactoryConfig",                            kFactory, 0x0012, 500, "M"},
    {"BuildId",                                  kFactory, 0x0013, 112, "M"},
    {"BiosPowerOn",                              kSetup,   0x0014,  11, "A"},
    {"TheftRecoveryFlags",                       kRecord,  0x0016,  33, "S"},
    {"TheftRecoveryUserDisable",                 kSetup,   0x0017,   2, "S"},
    {"SecurtiyMemFlags",                         kSetup,   0x0018,   9, "MSA"},
    {"KX_Cordane",                               kSetup,   0x0019,  12, "S"},
    {"SetupMemFlags",                            kSetup,   0x001A,   4, "MSA"},
    {"KX_MbrSaveRestore",                        kSetup,   0x001B,   2, "S"},
    {"KX_BastelSetup",                           kSetup,   0x001C,   6, "MS"},
    {"KX_AudioAlert",                            kSetup,   0x001E,   2, "A"},
    {"FingerPrintReset",                         kSetup,   0x001F,   1, "S"},
    {"UefiCAState",                              kSetup,   0x0022,   1, "A"},
    {"BastelGbeConfig",                          kSetup,   0x0023,   1, "MS"},
    {"TpmPolicy",                                kSetup,   0x0024,   1, "S"},
    {"BiosRollback",                             kSetup,   0x0025,   1, "M"},
    {"IntrusionDetectionConfiguration",          kSetup,   0x0026,   2, "MS"},
    {"BiosMajorMinorVersion",                    kSetup,   0x0027,   4, "M"},
    {"BiosDataLock",                             kSetup,   0x0028,   1, "MS"},
    {"KX_GptSaveRestore",                        kSetup,   0x0029,   2, "S"},
    {"DeviceGuardState",                         kSetup,   0x002A,   1, "A"},
    {"KX_UsbTypeCController",                    kSetup,   0x002B,   2, "MA"},
    {"KX_UsbTypeCCount",                         kSetup,   0x002C,   1, "MA"},
    {"PwDisplay",                                kSetup,   0x002D,   2, "S"},
    {"RestoreApplyDisplay",                      kSetup,   0x002E,   4, "M"},
    {"MudAndSysIdsDisplay",                      kSetup,   0x002F,   2, "M"},
    {"BlockSidAuthSetup",                        kSetup,   0x0031,   2, "S"},
    {"UefiCaAllowDisable",                       kSetup,   0x0032,   1, "A"},
    {"A3521D6A",                                 kSetup,   0x0033,   1, "S"},
    {"WakeOnLanPowerOnPasswordPolicy",           kSetup,   0x0035,   1, "S"},
    {"A37B8ABB",                                 kSetup,   0x0037,   1, "S"},
    {"AdminAtPowerOnAuthPolicy",                 kSetup,   0x0038,   1, "S"},
    {"KxNetUpdateBiosViaNetwork",                kSetup,   0x7000,   1, "M"},
    {"KxNetBiosUpdateForceCheckOnNextReboot",    kSetup,   0x7001,   1, "M"},
    {"KxNetBiosUpdateServerBaseSourceType",      kSetup,   0x7002,   1, "M"},
    {"KxNetBiosUpdateServerBaseUserDefinedUrl",  kSetup,   0x7003, 512, "M"},
    {"KxNetBiosUpdateFrequencyType",             kSetup,   0x7004,   1, "M"},
    {"KxNetBiosUpdateAutomaticSetting",          kSetup,   0x7005,   1, "M"},
    {"KxNetworkTransferOptUseProxy",             kSetup,   0x7100,   1, "M"},
    {"KxNetworkTransferOptDataTransferTimeout",  kSetup,   0x7101,   2, "M"},
    {"KxNetworkTransferOptForceHttpNoCache",     kSetup,   0x7102,   1, "M"},
    {"KxNetworkTransferOptDnsOptions",           kSetup,   0x7103,   1, "M"},
    {"KxNetworkTransferOptIpConfigMethods",      kSetup,   0x7104,   1, "M"},
    {"KxNetworkTransferOptProxyServer",          kSetup,   0x7105, 512, "M"},
    {"KxNetworkTransferOptDns",                  kDns,     0x7106, 512, "M"},
    {"KxNetworkTransferOptStaticIp",             kSetup,   0x7107, 512, "M"},
    {"KxNetworkTransferOptStaticMask",           kSetup,   0x7108, 512, "M"},
    {"KxNetworkTransferOptStaticGateway",        kSetup,   0x7109, 512, "M"},
    {"IntelTechnologiesOptions",                 kSetup,   0x8000,  12, "SA"},
    {"PlatformPortOptions",                      kSetup,   0x8001,   3, "A"},
    {"MeOptions",                                kSetup,   0x8002,  42, "A"},
    {"PlatfromMiscDeviceConfigurations",         kSetup,   0x8003,   2, "A"},
    {"PlatfromMiscBuiltInDeviceOptions",         kSetup,   0x8004,   6, "A"},
    {"HybridGraphicsSetup",                      kSetup,   0x8005,  23, "A"},
    {"PlatfromMiscBootOptions",                  kSetup,   0x8006,   3, "A"},
    {"KxVeilen",                                 kSetup,   0x8007,   2, "A"},
    {"UmaVideoMemory",                           kSetup,   0x8008,  13, "A"},
    {"MiscMobileKBCDevConfig",                   kSetup,   0x800A,   3, "A"},
    {"MiscMobileKBCBuiltInConfig",               kSetup,   0x800B,   6, "A"},
    {"WakeOnUSB",                                kSetup,   0x800C,   1, "A"},
    {"DeepS3",                                   kSetup,   0x800D,   1, "A"},
    {"DeepS3Support",                            kSetup,   0x800E,   1, "A"},
    {"SmartCard",                                kSetup,   0x800F,   3, "A"},
    {"ElectronicLabel",                          kSetup,   0x8010,  10, "A"},
    {"CpuPwrMgmt",                               kSetup,   0x8011,   2, "A"},
    {"MiscMobileKBCPwrMgmt",                     kSetup,   0x8012,   2, "A"},
    {"MiscMobileKBCBootOptionConfig",            kSetup,   0x8013,   2, "A"},
    {"MiscMobileKBCDevSwapConfig",               kSetup,   0x8014,   1, "A"},
    {"MiscMobileKBCExtendConfig",                kSetup,   0x8015,   4, "A"},
    {"Thunderbolt",                              kSetup,   0x8016,  32, "A"},
    {"ThunderboltFactoryConfigFlags",            kFactory, 0x8017,   1, "A"},
    {"MiscMobileKBCExtendPwrMgmt",               kSetup,   0x8018,   1, "A"},
    {"MiscMobileKBCDevHighResConfig",            kSetup,   0x8019,   1, "A"},
    {"MiscMobileKBCHiddenHotkeyConfig",          kSetup,   0x801A,   1, "A"},
    {"MiscMobileKBCBatteryMgmt",                 kSetup,   0x801B,   1, "A"},
    {"MiscMobileKBCSwapKeysConfig",              kSetup,   0x801C,   1, "A"},
    {"CommonBuiltInDevsConfig",                  kSetup,   0x8030,   4, "A"},
    {"CommonBuiltInDevsSuppress",                kSetup,   0x8031,   4, "A"},
    {"USBPorts",                                 kSetup,   0x8032,   4, "A"},
    {"UsbPortsImpl",                             kSetup,   0x8033,   1, "A"},
    {"SystemAudioDevice",                        kSetup,   0x8044,   4, "A"},
    {"SystemAudioInfo",                          kSetup,   0x8045,   4, "A"},
    {"SmartSoundTech",                           kSetup,   0x8047,   1, "A"},
    {"SmartSoundSupport",                        kSetup,   0x8048,   1, "A"},
    {"SoftwareGuardTech",                        kSetup,   0x804E,   8, "SA"},
    {"NfcOptionImplemented",                     kSetup,   0x8060,   1, "A"},
    {"NfcConfigBuiltinOptions",                  kSetup,   0x8061,   1, "A"},
    {"BatteryErrorOption",                       kSetup,   0x8062,   1, "A"},
    {"ChipsetAdvancedSetupoptions",              kSetup,   0x8063, 172, "A"},
    {"PowerControl",                             kSetup,   0x8065,   1, "A"},
    {"ConfigChangePrompt",                       kSetup,   0x8066,  14, "A"},
    {"DptfOptions",                              kSetup,   0x8070,  12, "A"},
    {"DriveEnable",                              kSetup,   0x8072,  12, "A"},
    {"SlotTypeImplemented",                      kSetup,   0x8073,  12, "A"},
    {"KxHostBaseMacAddress",                     kSetup,   0x8509,   5, "A"},
    {"KxHBMAPriorityList",                       kSetup,   0x850A,  21, "A"},
    {"KxHBMAAddressSubmit",                      kSetup,   0x850B,  18, "A"},
    {"KxHBMAEmbeddedLanConfig",                  kSetup,   0x8516,   7, "A"},
    {"TurboBoostOnDCConfig",                     kSetup,   0x8601,   2, "A"},
    {"SWRF_LEDCTRL",                             kSetup,   0x8602,   1, "A"},
    {"WirelessDevs",                             kSetup,   0x8605,   9, "A"},
    {"WirelessDevsSupport",                      kSetup,   0x8606,   3, "A"},
    {"WirelessDev_ID",                           kSetup,   0x8607,  31, "A"},
    {"WirelessDevsFeature",                      kSetup,   0x8609,  15, "A"},
    {"DisableBatteryOnNextBoot",                 kSetup,   0x860A,   1, "A"},
    {"KxModernStandbyConfigurations",            kSetup,   0x9000,  21, "A"},
};

// Declaration order of each form set.
const char* const kMainOrder[] = {
    "KX_BootOptions", "PlatformSupport", "KxCpuFlags", "SetupMiscMemFlags", "FactoryConfig", "BuildId", "KX_MUD",
    "SecurtiyMemFlags", "SetupMemFlags", "FactoryConfigFlags", "BiosRollback", "BiosMajorMinorVersion",
    "RestoreApplyDisplay", "MudAndSysIdsDisplay", "KX_BastelSetup", "BastelGbeConfig",
    "IntrusionDetectionConfiguration", "BiosDataLock", "KxNetUpdateBiosViaNetwork",
    "KxNetBiosUpdateServerBaseSourceType", "KxNetBiosUpdateFrequencyType", "KxNetBiosUpdateAutomaticSetting",
    "KxNetBiosUpdateForceCheckOnNextReboot", "KxNetBiosUpdateServerBaseUserDefinedUrl",
    "KxNetworkTransferOptUseProxy", "KxNetworkTransferOptDnsOptions", "KxNetworkTransferOptIpConfigMethods",
    "KxNetworkTransferOptDataTransferTimeout", "KxNetworkTransferOptForceHttpNoCache",
    "KxNetworkTransferOptProxyServer", "KxNetworkTransferOptDns", "KxNetworkTransferOptStaticIp",
    "KxNetworkTransferOptStaticMask", "KxNetworkTransferOptStaticGateway", "KX_UsbTypeCController",
    "KX_UsbTypeCCount",
};
// The sequence is significant and differs from the id order of kCatalogue: KX_SecurityOptions
// (0x0004) is followed by TpmOptions (0x000F) and then PlatformSupport (0x000A). A new Security
// varstore needs its place here, an "S" in its catalogue row and a higher count in VarStoreCounts.
const char* const kSecurityOrder[] = {
    "KX_SecurityOptions", "TpmOptions", "PlatformSupport", "FactoryConfigFlags", "SetupMiscMemFlags", "KX_TAGS",
    "SecurtiyMemFlags", "SetupMemFlags", "TpmPolicy", "AdminAtPowerOnAuthPolicy", "PwDisplay",
    "WakeOnLanPowerOnPasswordPolicy", "A37B8ABB", "KX_Cordane", "TheftRecoveryFlags", "TheftRecoveryUserDisable",
    "IntelTechnologiesOptions", "SoftwareGuardTech", "KX_MbrSaveRestore", "KX_GptSaveRestore", "KX_BastelSetup",
    "BastelGbeConfig", "IntrusionDetectionConfiguration", "BiosDataLock", "A3521D6A", "FingerPrintReset",
    "BlockSidAuthSetup",
};
// Its 80 names include 14 that other menus declare too, such as KX_SecurityOptions and
// PlatformSupport. Those have to repeat the id, namespace and size used there, because a single
// catalogue row describes them all.
const char* const kAdvancedOrder[] = {
    "KX_SetupLanguage", "LegacyPortOptions", "KX_SecurityOptions", "KX_BootOptions", "KX_AudioAlert",
    "KX_LegacyBootOrder", "KX_UefiBootOrder", "KX_DeviceOptions", "HddOptions", "PlatformSupport",
    "SetupMiscMemFlags", "SecurtiyMemFlags", "SetupMemFlags", "FactoryConfigFlags", "UefiCAState",
    "DeviceGuardState", "UefiCaAllowDisable", "BiosPowerOn", "PlatformPortOptions",
    "PlatfromMiscDeviceConfigurations", "PlatfromMiscBuiltInDeviceOptions", "PlatfromMiscBootOptions",
    "KX_GraphicsConfiguration", "MiscMobileKBCBootOptionConfig", "BatteryErrorOption", "ConfigChangePrompt",
    "UmaVideoMemory", "HybridGraphicsSetup", "SystemAudioDevice", "SystemAudioInfo", "SmartSoundTech",
    "SmartSoundSupport", "WirelessDevsSupport", "WirelessDevs", "SWRF_LEDCTRL", "WirelessDev_ID",
    "WirelessDevsFeature", "MiscMobileKBCBuiltInConfig", "MiscMobileKBCExtendConfig", "KxVeilen",
    "CommonBuiltInDevsConfig", "CommonBuiltInDevsSuppress", "NfcConfigBuiltinOptions", "NfcOptionImplemented",
    "DisableBatteryOnNextBoot", "CpuPwrMgmt", "DeepS3", "DeepS3Support", "MiscMobileKBCPwrMgmt",
    "MiscMobileKBCExtendPwrMgmt", "WakeOnUSB", "PowerControl", "MiscMobileKBCBatteryMgmt",
    "IntelTechnologiesOptions", "TpmOptions", "MiscMobileKBCDevConfig", "MiscMobileKBCDevSwapConfig",
    "MiscMobileKBCDevHighResConfig", "MiscMobileKBCHiddenHotkeyConfig", "MiscMobileKBCSwapKeysConfig",
    "TurboBoostOnDCConfig", "DptfOptions", "USBPorts", "UsbPortsImpl", "SmartCard", "Thunderbolt",
    "ThunderboltFactoryConfigFlags", "DriveEnable", "SlotTypeImplemented", "KxModernStandbyConfigurations",
    "MeOptions", "ElectronicLabel", "ChipsetAdvancedSetupoptions", "SoftwareGuardTech", "KxHostBaseMacAddress",
    "KxHBMAPriorityList", "KxHBMAAddressSubmit", "KxHBMAEmbeddedLanConfig", "KX_UsbTypeCController",
    "KX_UsbTypeCCount",
};
// clang-format on

struct FormSetCase {
  // Also becomes the suffix of the generated test names, so it has to be unique and limited to
  // characters GoogleTest accepts there: letters, digits and underscores.
  const char* name;
  // Links the case to the catalogue: it is looked up in CatalogueRow::declaredBy, so it has to be
  // one of the letters used there.
  char letter;
  // The package array as linked into the driver. A bare pointer carries no size, so Decoded asks
  // PackageArrayLength for it; the address also serves as the key of the decode cache.
  const UINT8* array;
  ifr::Guid guid;
  // A string id, not text. It is held apart from topFormTitle because the two can differ: Security
  // has 0x3BE for the form set and 0x3C0 for its first form, while Main has 0x2B6 for both.
  std::uint16_t title;
  std::uint16_t classCode;
  std::uint16_t topFormTitle;
  // A view of one of the order arrays above, which have static lifetime. Its size is the expected
  // number of varstores and so also fixes where the first form opcode is looked for.
  std::span<const char* const> order;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const FormSetCase& c, std::ostream* os) { *os << c.name; }

// Each entry yields one run of every FormSetVarStores test. The UEFI Drivers form set has no
// entry, and only VarStoreIds looks at it.
const FormSetCase kFormSets[] = {
    {"Main", 'M', MainFormPackage,
     ifr::Guid{0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}}, 0x2B6, 0x00C1, 0x2B6,
     kMainOrder},
    {"Security", 'S', SecurityFormPackage,
     ifr::Guid{0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}}, 0x3BE, 0x00C2, 0x3C0,
     kSecurityOrder},
    {"Advanced", 'A', AdvancedFormPackage,
     ifr::Guid{0x61F90F18, 0x922D, 0x4F5A, {0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5}}, 0x217, 0x00C8, 0x217,
     kAdvancedOrder},
};

// Finds the row by exact, case-sensitive name in a linear scan. The result points into the static
// table, so it stays valid; nullptr means the catalogue does not know the name, and the caller has
// to test for that before reading the row.
const CatalogueRow* FindRow(std::string_view name) {
  for (const auto& row : kCatalogue) {
    // The string_view operand makes this a comparison of characters; two plain char pointers would
    // compare addresses.
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Tells whether the catalogue assigns the variable to the form set with this letter. For "SA", 'S'
// and 'A' give true and 'M' gives false.
bool Declares(const CatalogueRow& row, char letter) {
  return std::string_view(row.declaredBy).find(letter) != std::string_view::npos;
}

// The decoded forms package of a form set; decoded once per array.
const ifr::FormsPackage& Decoded(const UINT8* array) {
  // Lives until the program ends, and a std::map does not move its elements when others are added.
  // That is why callers may keep references and the fixture may keep pointers into a package while
  // further arrays are decoded. A container that relocates its elements would break them.
  static std::map<const UINT8*, ifr::FormsPackage> cache;
  auto it = cache.find(array);
  // A package that failed to decode is found here as well, as an empty entry, so the reader's
  // error is reported once and later callers see a package without form sets.
  if (it != cache.end()) return it->second;
  auto read = ifr::ReadPackageArray(std::span<const std::uint8_t>(array, PackageArrayLength(array)));
  if (!read.ok()) {
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // reference, so the failure is recorded and execution goes on.
    ADD_FAILURE() << "the IFR reader rejects the package: " << read.error().ToString();
    // Indexing inserts an empty package, which gives the caller a valid reference. The tests then
    // stop at their own check for exactly one form set instead of reading into nothing.
    return cache[array];
  }
  EXPECT_EQ(read->forms.size(), 1u) << "one forms package per array";
  // The first forms package is copied into the cache because `read` dies at the return. An array
  // without forms packages is stored as an empty one, since front() on an empty list is undefined.
  return cache[array] = read->forms.empty() ? ifr::FormsPackage{} : read->forms.front();
}

// Gives each test the decoded package and its only form set for the current parameter. Decoding
// goes through the shared cache, so the tests of one menu read the same objects and must not alter
// them, which the const pointers enforce.
class FormSetVarStores : public ::testing::TestWithParam<FormSetCase> {
 protected:
  void SetUp() override {
    const auto& package = Decoded(GetParam().array);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can dereference
    // formSet_ and package_ without a null check.
    ASSERT_EQ(package.formSets.size(), 1u) << "one form set per forms package";
    formSet_ = &package.formSets.front();
    package_ = &package;
  }
  // Needed beside formSet_ because the flat opcode list belongs to the package; the position test
  // reads that list, while the others read the model built from it.
  const ifr::FormsPackage* package_ = nullptr;
  const ifr::FormSet* formSet_ = nullptr;
};

// Compares the header with the hand-written case. The help id, flags, class GUID, subclass and
// default stores are literals in the body because all three menus share them; what differs per
// menu comes from the parameter.
TEST_P(FormSetVarStores, HeaderCarriesGuidTitleClassAndBothDefaultStores) {
  const auto& expected = GetParam();
  const auto& fs = *formSet_;
  EXPECT_EQ(fs.guid, expected.guid);
  EXPECT_EQ(fs.title, expected.title);
  EXPECT_EQ(fs.help, 0x20E) << "help is the empty string";
  // The low two bits of the form set flags hold the number of class GUIDs that follow the header,
  // so this value and the one-element list checked next have to agree.
  EXPECT_EQ(fs.flags, 0x01) << "one class GUID follows";
  EXPECT_EQ(fs.classGuids, std::vector<ifr::Guid>{kSetupMenuClass});
  EXPECT_EQ(fs.classCode, expected.classCode);
  EXPECT_EQ(fs.subclassCode, std::uint16_t{0});
  // Fatal, because both entries are indexed below; a non-fatal check would go on to read past the
  // end of a shorter list.
  ASSERT_EQ(fs.defaultStores.size(), 2u);
  EXPECT_EQ(fs.defaultStores[0].defaultId, 0) << "standard";
  EXPECT_EQ(fs.defaultStores[0].name, 0);
  EXPECT_EQ(fs.defaultStores[1].defaultId, 1) << "manufacturing";
  EXPECT_EQ(fs.defaultStores[1].name, 0);
  // Guards the access to forms[0] in the same way.
  ASSERT_FALSE(fs.forms.empty());
  EXPECT_EQ(fs.forms[0].formId, 0x1) << "the top menu is the first form";
  EXPECT_EQ(fs.forms[0].title, expected.topFormTitle);
}

// Checks the raw opcode sequence, which the decoded model alone does not show. The expected layout
// is five head opcodes, then one varstore per listed name, then the first form. For Security with
// 27 varstores these are opcodes 0 to 4, 5 to 31, and 32.
TEST_P(FormSetVarStores, VarStoresFollowTheDefaultStoresAndPrecedeTheFirstForm) {
  const auto& ops = package_->ops;
  const std::size_t count = GetParam().order.size();
  // The highest index read below is 5 + count, the first form, so the list needs at least 6 +
  // count entries; the strict comparison asks for one more, as a form is followed by at least its
  // end opcode. For Main this means more than 42 opcodes.
  ASSERT_GT(ops.size(), 6 + count);
  const ifr::OpRole head[] = {ifr::OpRole::FormSet, ifr::OpRole::Extension, ifr::OpRole::Extension,
                              ifr::OpRole::DefaultStore, ifr::OpRole::DefaultStore};
  // Not fatal, so one run reports every head opcode that is out of place; the size check above
  // already keeps the indexes in range.
  for (std::size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(ops[i].role, head[i]) << "opcode " << i;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& op = ops[std::size(head) + i];
    // Fatal, since a foreign opcode here shifts all that follow, and comparing them with
    // varStores[i] would only add misleading failures.
    ASSERT_EQ(op.role, ifr::OpRole::VarStore) << "opcode " << std::size(head) + i;
    // Ties the opcode to its decoded entry: item has to be the index into varStores, otherwise the
    // length below would be worked out from another variable's name.
    ASSERT_EQ(op.item, i) << "varstores stand in declaration order";
    const auto& store = formSet_->varStores[i];
    // 0x24 is the buffer varstore opcode of UEFI IFR. The name-value and EFI varstore kinds have
    // opcodes of their own and would fail here even if the reader gave them the same role.
    EXPECT_EQ(op.opcode, 0x24);
    // A varstore has no children, so it must not open a scope; an open one would need a matching
    // end opcode and would nest the following declarations inside it.
    EXPECT_FALSE(op.scope);
    // The fixed part is 22 bytes: a 2-byte opcode header, a 16-byte GUID, a 2-byte id and a 2-byte
    // size. The name follows as one byte per character with a terminating zero, so "TpmPolicy"
    // with 9 characters gives 22 + 9 + 1 = 32.
    EXPECT_EQ(op.length, 22 + store.name.size() + 1) << store.name;
  }
  // With the varstores at their exact places, this shows that none is left over beyond the
  // expected list and that nothing stands between the last one and the first form.
  EXPECT_EQ(ops[std::size(head) + count].role, ifr::OpRole::Form);
}

// Compares names and order only; ids, sizes and namespaces are left to the next test. One missing
// or extra declaration shifts the rest, so the first index reported is the one to look at.
TEST_P(FormSetVarStores, DeclaresEveryVarStoreOfItsListInOrder) {
  const auto& order = GetParam().order;
  const auto& stores = formSet_->varStores;
  EXPECT_EQ(stores.size(), order.size());
  // A differing count is not fatal above, so the loop stops at the shorter list; this still shows
  // where the two diverge without reading past either end.
  for (std::size_t i = 0; i < std::min(stores.size(), order.size()); ++i) {
    EXPECT_EQ(stores[i].name, order[i]) << "varstore " << i;
  }
}

// Checks both directions: each decoded varstore must match its catalogue row, and each row
// carrying this menu's letter must have been decoded. The first loop alone would not notice a
// missing variable, the second alone would not notice an unexpected one.
TEST_P(FormSetVarStores, EachVarStoreHasTheCatalogueNamespaceIdAndSize) {
  const char letter = GetParam().letter;
  std::set<std::string> declared;
  for (const auto& store : formSet_->varStores) {
    SCOPED_TRACE(store.name);
    // Recorded before the checks, so a varstore with a wrong id or size is not reported as missing
    // too.
    declared.insert(store.name);
    const CatalogueRow* row = FindRow(store.name);
    // Fatal because row is dereferenced below. An unknown name therefore ends the test, and the
    // search for missing variables does not run until that is resolved.
    ASSERT_NE(row, nullptr) << "not a setup variable";
    EXPECT_EQ(store.guid, row->guid) << store.guid.ToString();
    EXPECT_EQ(store.varStoreId, row->id);
    EXPECT_EQ(store.size, row->size);
    EXPECT_TRUE(Declares(*row, letter)) << "declared by a form set the catalogue does not name";
  }
  for (const auto& row : kCatalogue) {
    if (Declares(row, letter)) {
      EXPECT_TRUE(declared.count(row.name)) << row.name << " is missing";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Menus, FormSetVarStores, ::testing::ValuesIn(kFormSets),
                         [](const auto& info) { return std::string(info.param.name); });

// States the totals as plain numbers, independent of the order arrays. Dropping a variable from
// the forms and from its order list together would satisfy the order test but still fail here.
TEST(VarStoreCounts, MainSecurityAndAdvancedDeclare36And27And80) {
  const std::pair<const UINT8*, std::size_t> counts[] = {
      {MainFormPackage, 36}, {SecurityFormPackage, 27}, {AdvancedFormPackage, 80}};
  for (const auto& [array, count] : counts) {
    const auto& package = Decoded(array);
    ASSERT_EQ(package.formSets.size(), 1u);
    EXPECT_EQ(package.formSets[0].varStores.size(), count);
  }
}

// A variable is one varstore everywhere: the same id, namespace and size in
// every form set that declares it, and an id that no other variable uses.
TEST(VarStoreIds, AreConsistentAcrossFormSets) {
  // What the first declaration of an id looked like; later declarations of the same id are
  // compared with it.
  struct Seen {
    std::string name;
    ifr::Guid guid;
    std::uint16_t size;
    const char* formSet;  // the first form set that declares it
  };
  // Sequence matters only for the messages, as the first menu that declares an id is the one named
  // in a mismatch. UEFI Drivers takes part so that a varstore in it would be held to the same
  // rules and would change the totals below.
  const std::pair<const char*, const UINT8*> menus[] = {{"Main", MainFormPackage},
                                                        {"Security", SecurityFormPackage},
                                                        {"Advanced", AdvancedFormPackage},
                                                        {"UEFI Drivers", UefiDriversFormPackage}};
  // Two maps are needed for the two directions of the rule: byId catches one id used by two
  // variables, byName catches one variable declared under two ids.
  std::map<std::uint16_t, Seen> byId;
  std::map<std::string, std::uint16_t> byName;
  std::size_t shared = 0;
  for (const auto& [menu, array] : menus) {
    SCOPED_TRACE(menu);
    const auto& package = Decoded(array);
    ASSERT_EQ(package.formSets.size(), 1u);
    for (const auto& store : package.formSets[0].varStores) {
      SCOPED_TRACE(store.name);
      // try_emplace leaves an existing entry untouched, so `at` refers either to the entry just
      // made or to the first declaration, and isNew tells which.
      auto [at, isNew] = byId.try_emplace(store.varStoreId, Seen{store.name, store.guid, store.size, menu});
      if (!isNew) {
        // Counts repeated declarations, not variables: one declared by two menus adds 1 and one
        // declared by three adds 2, which gives the 11 + 2 * 5 = 21 expected below.
        ++shared;
        EXPECT_EQ(at->second.name, store.name)
            << "id " << store.varStoreId << " also names a variable of " << at->second.formSet;
        EXPECT_EQ(at->second.guid, store.guid) << "namespace differs from " << at->second.formSet;
        EXPECT_EQ(at->second.size, store.size) << "size differs from " << at->second.formSet;
      }
      // Covers what the id map misses: a second declaration under a fresh id looks like a new
      // variable there, but its name is already known here.
      auto [named, nameIsNew] = byName.try_emplace(store.name, store.varStoreId);
      if (!nameIsNew) {
        EXPECT_EQ(named->second, store.varStoreId) << "a variable with two ids";
      }
    }
  }
  // 11 variables are declared by two form sets and 5 by all three.
  EXPECT_EQ(shared, 11u + 2u * 5u);
  // The declarations add up: 36 + 27 + 80 = 143, less 21 repeats, leaves 122 distinct ids, the
  // number of catalogue rows. With those counts met, a varstore in UEFI Drivers would raise either
  // this size or `shared`.
  EXPECT_EQ(byId.size(), std::size(kCatalogue)) << "the three menus declare every catalogued variable";
}

// The catalogue's namespaces are the ones the driver reads and writes.
TEST(VarStoreNamespaces, MatchTheDriverGuids) {
  // The GUIDs at the top are typed in by hand and the package tests compare only with those. These
  // checks connect them to the driver's own constants, so that forms and driver cannot address
  // different namespaces unnoticed.
  EXPECT_EQ(kSetup, ifr::Guid::From(SetupVariableGuid));
  EXPECT_EQ(kFactory, ifr::Guid::From(FactoryVariableGuid));
  EXPECT_EQ(kRecord, ifr::Guid::From(ManufacturingRecordVariableGuid));
  EXPECT_EQ(kDns, ifr::Guid::From(NetworkDnsVariableGuid));
  // The class GUID is no namespace, but it is hand-written like the others and is confirmed here
  // for the header test.
  EXPECT_EQ(kSetupMenuClass, ifr::Guid::From(SetupMenuClassGuid));
}

}  // namespace
