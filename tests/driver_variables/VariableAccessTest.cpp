// ReadWholeVariable, FreePoolAndClear and ResetStatusVariable.
#include <cstring>

#include "DriverMachine.h"
#include "core/SetupVariables.h"

namespace {

using drivertest::Bytes;
using drivertest::kSetupGuid;
using drivertest::kVolatile;

class VariableAccessTest : public drivertest::DriverMachine {
 protected:
  // A non-null value that is never dereferenced. Tests preset the output pointer with it, so a
  // null afterwards proves that ReadWholeVariable wrote the null itself.
  VOID* const kGarbage = reinterpret_cast<VOID*>(static_cast<std::uintptr_t>(0x1234));
};

// Both outputs start with wrong values, since a caller may look at them even after an error.
TEST_F(VariableAccessTest, MissingVariableGivesNotFoundNullAndZero) {
  VOID* buffer = kGarbage;
  UINTN size = 99;
  EXPECT_EQ(ReadWholeVariable(u"NoSuchVariable", &kSetupGuid, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
}

// The seven bytes differ from each other, so a short, shifted or reordered copy would show. The
// pool block must be seven bytes too, with no spare room behind the data.
TEST_F(VariableAccessTest, ReadsExactlyTheVariableIntoAPoolBlockOfItsSize) {
  const Bytes data{1, 2, 3, 4, 5, 6, 7};
  Put(u"HddOptions", data);
  VOID* buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ReadWholeVariable(u"HddOptions", &kSetupGuid, &buffer, &size), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size), data);
  auto block = machine.Memory().Find(buffer);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size, data.size());
  EXPECT_EQ(block->type, EfiBootServicesData);
  // The call nulls buffer, so the liveness check below takes the address from block instead.
  FreePoolAndClear(&buffer);
  EXPECT_FALSE(machine.Memory().IsLive(block->address));
}

// Callers that know the layout may pass null for the size; the data is still read in full and
// still has to be freed by the caller.
TEST_F(VariableAccessTest, SizeIsOptional) {
  Put(u"HddOptions", Bytes{2});
  VOID* buffer = nullptr;
  ASSERT_EQ(ReadWholeVariable(u"HddOptions", &kSetupGuid, &buffer, nullptr), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(*static_cast<std::uint8_t*>(buffer), 2);
  FreePoolAndClear(&buffer);
}

// The variable exists under kSetupGuid only, so the same name with another GUID must count as
// missing, and the preset pointer must be cleared.
TEST_F(VariableAccessTest, TheGuidSelectsTheNamespace) {
  Put(u"HddOptions", Bytes{2});
  VOID* buffer = kGarbage;
  EXPECT_EQ(ReadWholeVariable(u"HddOptions", &sim::kFactoryVariableGuid, &buffer, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
}

// The variable exists with two bytes, yet the reported size is 0 when the buffer cannot be
// allocated. This differs from a failed second read, which keeps the size.
TEST_F(VariableAccessTest, ExhaustedPoolGivesOutOfResources) {
  Put(u"HddOptions", Bytes{2, 2});
  const std::size_t live = machine.Memory().LiveCount();
  machine.Memory().FailAllocation(1);
  VOID* buffer = kGarbage;
  UINTN size = 99;
  EXPECT_EQ(ReadWholeVariable(u"HddOptions", &kSetupGuid, &buffer, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(machine.Memory().FailedCount(), 1u);
  EXPECT_EQ(machine.Memory().LiveCount(), live);
}

// The first GetVariable only asks for the size. An error there other than a too small buffer has
// to end the call before AllocatePool, which the unchanged attempt count proves.
TEST_F(VariableAccessTest, AFailedProbeIsReturnedWithoutAllocating) {
  Put(u"HddOptions", Bytes{2});
  machine.Variables().FailNext(sim::VariableOp::Get, EFI_DEVICE_ERROR, u"HddOptions");
  const std::uint64_t attempts = machine.Memory().AttemptCount();
  VOID* buffer = kGarbage;
  UINTN size = 99;
  EXPECT_EQ(ReadWholeVariable(u"HddOptions", &kSetupGuid, &buffer, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(machine.Memory().AttemptCount(), attempts);
}

// A runtime-services table whose second GetVariable fails, after the real
// service reported its size.
EFI_GET_VARIABLE gRealGetVariable = nullptr;
// Shared with the hook through a global because a plain function pointer carries no state; a test
// sets it to 0 before installing the hook.
unsigned gGetCalls = 0;
EFI_STATUS EFIAPI SecondGetFails(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                 VOID* Data) {
  const EFI_STATUS status = gRealGetVariable(Name, Guid, Attributes, DataSize, Data);
  // Call 1 increments the counter to 1 and passes the real status on, so the size probe works;
  // call 2 returns EFI_DEVICE_ERROR although the real service has already run.
  return ++gGetCalls == 2 ? EFI_DEVICE_ERROR : status;
}

TEST_F(VariableAccessTest, AFailedSecondReadReleasesTheBufferAndReportsItsSize) {
  Put(u"HddOptions", Bytes{2, 0, 0, 0, 0});
  // Patching a copy keeps the machine's own services table unchanged; only the driver's gSetup
  // pointer is redirected to it.
  EFI_RUNTIME_SERVICES patched = *machine.RuntimeServices();
  // Saved before the entry is replaced, otherwise SecondGetFails would end up calling itself.
  gRealGetVariable = patched.GetVariable;
  gGetCalls = 0;
  patched.GetVariable = SecondGetFails;
  gSetup.RuntimeServices = &patched;

  // Serials count allocations, so mark + 1 afterwards means exactly one block was requested, and
  // the leak count from mark on shows whether it was freed.
  const std::uint64_t mark = machine.Memory().NextSerial();
  VOID* buffer = kGarbage;
  UINTN size = 0;
  EXPECT_EQ(ReadWholeVariable(u"HddOptions", &kSetupGuid, &buffer, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(gGetCalls, 2u);
  EXPECT_EQ(buffer, nullptr);
  // The size found by the probe, five bytes here, survives the failure even though the buffer
  // pointer is null; callers must go by the status, not by the size.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(machine.Memory().NextSerial(), mark + 1) << "one buffer was allocated";
  EXPECT_EQ(machine.Memory().LeaksSince(mark).count, 0u) << "and released";
}

TEST_F(VariableAccessTest, NullBufferPointerIsRefused) {
  UINTN size = 99;
  EXPECT_EQ(ReadWholeVariable(u"HddOptions", &kSetupGuid, nullptr, &size), EFI_INVALID_PARAMETER);
}

// The first call nulls the caller's pointer, which turns the second into a no-op. The live count
// therefore falls by one, not two. A null pointer to the pointer is accepted as well.
TEST_F(VariableAccessTest, FreePoolAndClearTwiceFreesOnce) {
  VOID* block = nullptr;
  ASSERT_EQ(machine.BootServices()->AllocatePool(EfiBootServicesData, 16, &block), EFI_SUCCESS);
  const std::size_t live = machine.Memory().LiveCount();
  VOID* pointer = block;
  FreePoolAndClear(&pointer);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_FALSE(machine.Memory().IsLive(block));
  FreePoolAndClear(&pointer);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(machine.Memory().LiveCount(), live - 1);
  FreePoolAndClear(static_cast<VOID**>(nullptr));
  // A second FreePool of the block would be in the error log (checked at teardown).
}

// A UINT8** goes in without a cast, so callers can keep their buffers typed.
TEST_F(VariableAccessTest, FreePoolAndClearTakesTypedPointers) {
  UINT8* bytes = nullptr;
  ASSERT_EQ(machine.BootServices()->AllocatePool(EfiBootServicesData, 4, reinterpret_cast<VOID**>(&bytes)),
            EFI_SUCCESS);
  // Copied first, because the call below sets bytes to null and the address would be lost.
  const void* address = bytes;
  FreePoolAndClear(&bytes);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_FALSE(machine.Memory().IsLive(address));
}

TEST_F(VariableAccessTest, ResetStatusVariableZeroesTheScratchBufferAndWritesVolatile) {
  // Six bytes are filled with 0xFF but only four are passed as the size, so the last two act as
  // guards against zeroing too far.
  std::uint8_t scratch[6];
  std::memset(scratch, 0xFF, sizeof scratch);
  ResetStatusVariable(u"RestoreApplyDisplay", scratch, 4);
  EXPECT_EQ(Bytes(scratch, scratch + 6), (Bytes{0, 0, 0, 0, 0xFF, 0xFF})) << "exactly Size bytes are zeroed";
  auto stored = Find(u"RestoreApplyDisplay");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, Bytes(4, 0));
  EXPECT_EQ(stored->attributes, kVolatile);
}

}  // namespace
