// The EFI_RUNTIME_SERVICES table of the current machine.
#include <chrono>
#include <cstring>

#include "MachineImpl.h"

namespace sim {
namespace {

using Impl = Machine::Impl;

EFI_STATUS EFIAPI GetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities) {
  Impl& m = Impl::Active();
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  // A pending fault is used up one call at a time: with a count of 2, two calls return
  // getTimeFault and leave *Time untouched, and the third reads the clock. A null Time is refused
  // earlier and uses up none of the count.
  if (m.getTimeFaultCount > 0) {
    --m.getTimeFaultCount;
    return m.getTimeFault;
  }
  *Time = m.clock;
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy = 50000000;  // 50 ppm, in units of 10^-6 ppm
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(EFI_TIME* Time) {
  Impl& m = Impl::Active();
  // The null test has to come first, because IsValidTime takes a reference. A refused time leaves
  // the clock as it was.
  if (Time == nullptr || !IsValidTime(*Time)) return EFI_INVALID_PARAMETER;
  m.clock = *Time;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID**) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                              UINTN* DataSize, VOID* Data) {
  return Impl::Active().variables.GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid) {
  return Impl::Active().variables.GetNextVariableName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                              const VOID* Data) {
  return Impl::Active().variables.SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

// Raising the high half and clearing the low half keeps the combined count growing: high 4 and low
// 9 become high 5 and low 0.
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* HighCount) {
  if (HighCount == nullptr) return EFI_INVALID_PARAMETER;
  Impl& m = Impl::Active();
  *HighCount = ++m.monotonicHigh;
  m.monotonicLow = 0;
  return EFI_SUCCESS;
}

// The reset is only recorded here, and control returns to the caller. The machine's state other
// than the list of resets is left alone.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID* ResetData) {
  Impl& m = Impl::Active();
  ResetRecord record;
  record.type = ResetType;
  record.status = ResetStatus;
  // The bytes are copied, so the record does not depend on the caller's buffer afterwards. A null
  // pointer or a zero size leaves the record's data empty.
  if (ResetData != nullptr && DataSize != 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(ResetData);
    record.data.assign(bytes, bytes + DataSize);
  }
  record.boot = m.boots;
  m.resets.push_back(std::move(record));
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                    UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize) {
  return Impl::Active().variables.QueryVariableInfo(Attributes, MaximumVariableStorageSize,
                                                    RemainingVariableStorageSize, MaximumVariableSize);
}

}  // namespace

bool IsValidTime(const EFI_TIME& t) {
  using namespace std::chrono;
  if (t.Year < 1900 || t.Year > 9999 || t.Month < 1 || t.Month > 12 || t.Day < 1) return false;
  // The calendar supplies the last day of the month, leap years included: 29 February passes for
  // 2024 and fails for 2023. Year and month must already be in range at this point.
  const year_month_day_last last{year{t.Year} / month{t.Month} / std::chrono::last};
  if (t.Day > static_cast<unsigned>(last.day())) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond > 999999999) return false;
  // 0x07FF is the UEFI value for an unspecified time zone. It lies outside the range of minutes
  // from UTC, so it needs its own exception.
  if (t.TimeZone != 0x07FF && (t.TimeZone < -1440 || t.TimeZone > 1440)) return false;
  // Only the two daylight bits that UEFI defines may be set.
  if ((t.Daylight & ~0x03) != 0) return false;
  return true;
}

void FillRuntimeServices(EFI_RUNTIME_SERVICES& t) {
  // Clearing the whole table first leaves the fields not assigned below, such as the table header,
  // at zero.
  t = EFI_RUNTIME_SERVICES{};
  t.GetTime = GetTime;
  t.SetTime = SetTime;
  t.GetWakeupTime = GetWakeupTime;
  t.SetWakeupTime = SetWakeupTime;
  t.SetVirtualAddressMap = SetVirtualAddressMap;
  t.ConvertPointer = ConvertPointer;
  t.GetVariable = GetVariable;
  t.GetNextVariableName = GetNextVariableName;
  t.SetVariable = SetVariable;
  t.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  t.ResetSystem = ResetSystem;
  t.UpdateCapsule = UpdateCapsule;
  t.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  t.QueryVariableInfo = QueryVariableInfo;
}

}  // namespace sim
