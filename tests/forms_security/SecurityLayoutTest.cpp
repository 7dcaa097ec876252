// The layouts of the variables only "Security" declares, as the generated
// SetupLayouts.h gives them to the forms, the driver and the tests: name,
// namespace, VarStoreId, size, and every named field with its byte offset
// and width. The expected values are the persisted format, written out here
// by hand; a field that is missing, extra or moved fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forms/SetupLayouts.h"

namespace {

constexpr EFI_GUID kSetup = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
constexpr EFI_GUID kRecord = {0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};

struct FieldRow {
  const char* name;
  UINT16 offset;
  UINT16 width;
};

struct VariableRow {
  const char* name;
  const EFI_GUID* guid;
  UINT16 varStoreId;
  UINT32 size;
  std::vector<FieldRow> fields;  // in byte order
};

// clang-format off
const std::vector<VariableRow>& SecurityVariables() {
  static const std::vector<VariableRow> kRows = {
      {"KX_TAGS", &kSetup, 0x000C, 324, {
          {"AssetTrackingNumber", 0, 162},  // 81 CHAR16
          {"OwnershipTag", 162, 162},       // 81 CHAR16
      }},
      {"PwDisplay", &kSetup, 0x002D, 2, {
          {"AdminPasswordItemsGreyed", 0, 1},
          {"PowerOnPasswordItemsGreyed", 1, 1},
      }},
      {"KX_Cordane", &kSetup, 0x0019, 12, {
          {"DrivePasswordSupported", 0, 1},
          {"DrivePasswordEnabled", 1, 1},
          {"ChangesBlockedFirst", 2, 1},
          {"ChangesBlockedSecond", 3, 1},
          {"MasterPasswordChangeable", 8, 1},
          {"AutomaticDrivePassword", 9, 1},
          {"AutomaticEnabledElsewhere", 10, 1},
          {"AutomaticAlreadyActive", 11, 1},
      }},
      {"KX_MbrSaveRestore", &kSetup, 0x001B, 2, {{"SaveRestoreMbr", 0, 1}, {"DriveHasMbr", 1, 1}}},
      {"KX_GptSaveRestore", &kSetup, 0x0029, 2, {{"SaveRestoreGpt", 0, 1}, {"DriveHasGpt", 1, 1}}},
      {"FingerPrintReset", &kSetup, 0x001F, 1, {{"ResetOnReboot", 0, 1}}},
      {"TpmPolicy", &kSetup, 0x0024, 1, {{"ActivationPolicy", 0, 1}}},
      {"BlockSidAuthSetup", &kSetup, 0x0031, 2, {{"AllowSidAuthentication", 0, 1}}},
      {"A3521D6A", &kSetup, 0x0033, 1, {{"PhysicalPresenceInterface", 0, 1}}},
      {"WakeOnLanPowerOnPasswordPolicy", &kSetup, 0x0035, 1, {{"Policy", 0, 1}}},
      {"A37B8ABB", &kSetup, 0x0037, 1, {{"PromptOnCapsuleUpdate", 0, 1}}},
      {"AdminAtPowerOnAuthPolicy", &kSetup, 0x0038, 1, {{"AdminVisible", 0, 1}}},
      {"TheftRecoveryFlags", &kRecord, 0x0016, 33, {{"ModuleActive", 32, 1}}},
      {"TheftRecoveryUserDisable", &kSetup, 0x0017, 2, {{"PermanentlyDisabled", 0, 1}}},
  };
  return kRows;
}
// clang-format on

const SetupLayout::VariableEntry* FindVariable(const char* name) {
  for (const SetupLayout::VariableEntry& v : SetupLayout::Variables)
    if (std::strcmp(v.AsciiName, name) == 0) return &v;
  return nullptr;
}

TEST(SecurityLayouts, EveryVariableAndFieldAsStored) {
  for (const VariableRow& want : SecurityVariables()) {
    SCOPED_TRACE(want.name);
    const SetupLayout::VariableEntry* got = FindVariable(want.name);
    ASSERT_NE(got, nullptr) << "no layout";
    EXPECT_EQ(std::memcmp(&got->VendorGuid, want.guid, sizeof(EFI_GUID)), 0) << "namespace";
    EXPECT_EQ(got->VarStoreId, want.varStoreId);
    EXPECT_EQ(got->Size, want.size);
    // The UTF-16 name is the ASCII name widened.
    std::u16string wide(want.name, want.name + std::strlen(want.name));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got->Name)), wide);
    ASSERT_EQ(got->FieldCount, want.fields.size()) << "fields";
    for (std::size_t i = 0; i < want.fields.size(); ++i) {
      EXPECT_STREQ(got->Fields[i].Name, want.fields[i].name) << "field " << i;
      EXPECT_EQ(got->Fields[i].Where.Offset, want.fields[i].offset) << want.fields[i].name;
      EXPECT_EQ(got->Fields[i].Where.Width, want.fields[i].width) << want.fields[i].name;
    }
  }
}

// The named constants are the same as the table entries, and usable where
// a constant is needed.
static_assert(SetupLayout::KX_Cordane::AutomaticDrivePassword.Offset == 9);
static_assert(SetupLayout::TheftRecoveryFlags::ModuleActive.Offset == 32);
static_assert(SetupLayout::KX_TAGS::OwnershipTag.Offset + SetupLayout::KX_TAGS::OwnershipTag.Width ==
              SetupLayout::KX_TAGS::Size);
static_assert(SetupLayout::PwDisplay::VarStoreId == 0x002D);

}  // namespace
