// The status variables as the loaded driver leaves them: started through
// its entry point on the standard platform, then End-of-DXE.
#include <gtest/gtest.h>

#include "core/ServiceContext.h"
#include "sim/Platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr EFI_GUID kSetupGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
// The non-volatile bit is left out on purpose; a test that needs a variable to last over a boot
// adds EFI_VARIABLE_NON_VOLATILE itself.
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// All inputs are set before StartImage, because the expected bytes are those the entry point
// derives from them while it runs.
TEST(ThroughEntryPointTest, StartWritesTheStatusVariablesAndEndOfDxeRefreshesPlatformSupport) {
  sim::Platform platform;
  sim::SiblingSet* siblings = platform.Siblings();
  ASSERT_NE(siblings, nullptr);
  // Each record byte carries its own index plus 0x40, so an output byte names its source: the 0x46
  // at offset 0 of PlatformSupport is record byte 6.
  for (std::size_t n = 0; n < siblings->platformFeature->record.size(); ++n)
    siblings->platformFeature->record[n] = static_cast<std::uint8_t>(n + 0x40);
  siblings->mm->config.queryAnswers = {{0, 1}};
  siblings->securityState->stateByte = 1;
  sim::Machine& machine = platform.machine();
  // Put before Boot(), hence the non-volatile attribute that carries it into the new boot.
  ASSERT_EQ(machine.Variables().Put(u"HddOptions", kSetupGuid, kVolatile | EFI_VARIABLE_NON_VOLATILE, Bytes{2}),
            EFI_SUCCESS);
  platform.Boot();
  ASSERT_EQ(machine.StartImage(SetupDriverEntryPoint), EFI_SUCCESS);

  const Bytes atStart = {0x46, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x40, 0x41, 0x00, 0x42, 0x43,
                         0x00, 0x44, 0x45, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52,
                         0x53, 0x01, 0x54, 0x55, 0x56, 0x57, 0x00, 0x59, 0x5A, 0x5B, 0x5D, 0x5E, 0x5F};
  auto platformSupport = machine.Variables().Find(u"PlatformSupport", kSetupGuid);
  ASSERT_TRUE(platformSupport);
  EXPECT_EQ(platformSupport->data, atStart);
  EXPECT_EQ(platformSupport->attributes, kVolatile);

  // Names are matched literally, so the spelling SecurtiyMemFlags has to stay the same as the one
  // the driver writes. Only two of the six hold a non-zero byte.
  const std::vector<std::pair<std::u16string, Bytes>> others = {{u"SetupMiscMemFlags", Bytes(5, 0)},
                                                                {u"SetupMemFlags", Bytes{0, 0, 0, 1}},
                                                                {u"SecurtiyMemFlags", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0}},
                                                                {u"MudAndSysIdsDisplay", Bytes(2, 0)},
                                                                {u"RestoreApplyDisplay", Bytes(4, 0)},
                                                                {u"PwDisplay", Bytes(2, 0)}};
  for (const auto& [name, data] : others) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    auto v = machine.Variables().Find(name, kSetupGuid);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->data, data);
    EXPECT_EQ(v->attributes, kVolatile);
  }

  machine.SignalEndOfDxe();
  // Starting from the first snapshot also proves that the refresh leaves the other bytes alone.
  // Byte 32 goes from 0 to 0x58, which is record byte 24; byte 37 already held 0x5E and must keep
  // it.
  Bytes refreshed = atStart;
  refreshed[32] = 0x58;
  refreshed[37] = 0x5E;
  EXPECT_EQ(machine.Variables().Find(u"PlatformSupport", kSetupGuid)->data, refreshed);
  EXPECT_TRUE(machine.Errors().Empty());
}

}  // namespace
