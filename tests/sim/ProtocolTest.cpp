// Handles and protocols: installation rules, the variadic calls through the
// table, lookups, device paths and protocol notifications.
#include <cstring>

#include "SimTestSupport.h"

namespace {

using simtest::BootedMachine;
using simtest::kGuidA;
using simtest::kGuidB;
using simtest::kGuidC;

// Stand as protocol interfaces. Only their addresses are compared and the values are never read,
// so four variables give four distinct interfaces.
int gA = 1, gB = 2, gC = 3, gD = 4;

#pragma pack(push, 1)
// Packed so that the 20-byte vendor node and the 4-byte end node touch, as walking a device path
// by node lengths requires.
struct VendorPath {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
// The path of a file within a vendor-path volume. Its file member starts at byte 20, right after
// the vendor node.
struct VendorFilePath {
  VENDOR_DEVICE_PATH vendor;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

// The GUID is the only part that varies, so two paths are identical exactly when their GUIDs are.
// The lengths are low byte first: 20 is the header plus GUID, 4 the bare end node.
VendorPath MakeVendorPath(const EFI_GUID& guid) {
  return VendorPath{{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, guid},
                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
}

class ProtocolTest : public BootedMachine {};

TEST_F(ProtocolTest, InstallMultipleCreatesOneHandleWithEveryPair) {
  EFI_HANDLE handle = nullptr;
  // Counted relative to this value because a booted machine already has handles of its own, such
  // as the console's.
  const std::size_t handlesBefore = machine.Handles().size();
  // A null handle asks for a new one, which is written back. The GUID and interface pairs run
  // until the closing nullptr.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &gA, &kGuidB, &gB, nullptr), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(machine.Handles().size(), handlesBefore + 1);

  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(handle, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  // The GUIDs come back in the order of installation, A before B.
  EXPECT_TRUE(std::memcmp(guids[0], &kGuidA, 16) == 0);
  EXPECT_TRUE(std::memcmp(guids[1], &kGuidB, 16) == 0);
  // The array is pool memory that now belongs to the caller; the single free releases it, while
  // the GUIDs it points to are not freed one by one.
  EXPECT_EQ(bs->FreePool(guids), EFI_SUCCESS);

  VOID* found = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handle, &kGuidB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &gB);
  // Adding to the same handle keeps it.
  EFI_HANDLE same = handle;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&same, &kGuidC, &gC, nullptr), EFI_SUCCESS);
  EXPECT_EQ(same, handle);
}

TEST_F(ProtocolTest, InstallMultipleWithAGuidAlreadyThereInstallsNothing) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_SUCCESS);
  // Taken after the one successful installation, so the comparison at the end covers both failing
  // calls.
  const auto log = machine.ProtocolLog().size();

  EFI_HANDLE target = handle;
  // B could be installed on its own and A clashes with what is there. With B first in the list, an
  // implementation that stopped at the clash without undoing its work would leave B behind.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&target, &kGuidB, &gB, &kGuidA, &gC, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.FindProtocol(handle, kGuidB), nullptr);  // B came first and is not left behind
  EXPECT_EQ(machine.FindProtocol(handle, kGuidA), &gA);

  EFI_HANDLE fresh = nullptr;
  const std::size_t handlesBefore = machine.Handles().size();
  // GUID C is nowhere in the database, so the clash exists only within the argument list itself. A
  // check against installed protocols alone, made before installing, would miss it.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kGuidC, &gC, &kGuidC, &gD, nullptr),
            EFI_INVALID_PARAMETER);  // the same GUID twice in one call
  // The failed call neither hands out a handle nor leaves an empty one in the database.
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(machine.Handles().size(), handlesBefore);
  EXPECT_EQ(machine.FindProtocol(kGuidC), nullptr);
  EXPECT_EQ(machine.ProtocolLog().size(), log);
}

TEST_F(ProtocolTest, InstallRefusesBadHandlesAndArguments) {
  // A non-null value that the machine never gave out. It must be refused by looking it up, since
  // it points at an int and not at a handle.
  EFI_HANDLE bogus = reinterpret_cast<EFI_HANDLE>(&gA);
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_INVALID_PARAMETER);
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, nullptr, EFI_NATIVE_INTERFACE, &gA), EFI_INVALID_PARAMETER);
  // 1 is not EFI_NATIVE_INTERFACE, the one interface type used for installing here.
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, static_cast<EFI_INTERFACE_TYPE>(1), &gA),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(nullptr, &kGuidA, &gA, nullptr), EFI_INVALID_PARAMETER);
  // None of the refused calls that were given this handle created one on the way.
  EXPECT_EQ(handle, nullptr);
}

TEST_F(ProtocolTest, AnIdenticalDevicePathCannotBeInstalledTwice) {
  VendorPath first = MakeVendorPath(kGuidA);
  // Same bytes at another address: the duplicate check has to compare the contents of the paths
  // and not the pointers.
  VendorPath copy = first;
  VendorPath other = MakeVendorPath(kGuidB);
  EFI_HANDLE a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&a, &gEfiDevicePathProtocolGuid, &first, nullptr), EFI_SUCCESS);
  // The duplicate path stops the whole call, so GUID A is not installed either and b stays null.
  // The status differs from the EFI_INVALID_PARAMETER that a repeated ordinary GUID gives.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&b, &gEfiDevicePathProtocolGuid, &copy, &kGuidA, &gA, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&c, &gEfiDevicePathProtocolGuid, &other, nullptr), EFI_SUCCESS);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&other);
  // The lookup takes the raw bytes of the whole path with its end node, 24 in all, and finds c,
  // since a carries a different GUID.
  EXPECT_EQ(machine.FindHandleByDevicePath({bytes, sizeof(other)}), c);
}

TEST_F(ProtocolTest, UninstallIsAllOrNothingAndTheLastProtocolTakesTheHandle) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &gA, &kGuidB, &gB, nullptr), EFI_SUCCESS);
  // The pair for A is right and comes first, yet A has to survive, because one wrong pair cancels
  // the whole removal.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &gA, &kGuidB, &gC, nullptr),
            EFI_INVALID_PARAMETER);  // wrong interface for B
  EXPECT_EQ(machine.FindProtocol(handle, kGuidA), &gA);
  // The same mismatch gives EFI_NOT_FOUND from the single call but EFI_INVALID_PARAMETER from the
  // variadic one above.
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kGuidB, &gC), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &gA, &kGuidB, &gB, nullptr), EFI_SUCCESS);
  VOID* found = nullptr;
  // An unknown handle gives EFI_INVALID_PARAMETER. A live handle without the protocol would give
  // EFI_UNSUPPORTED, so this status tells that the handle itself went with its last protocol.
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_INVALID_PARAMETER);  // the handle is gone
}

// The variadic calls read at most 64 pairs before their NULL; a longer list
// is refused as unterminated, with nothing installed or removed.
#define PAIR(i) &guids[i], &gA
// Expands to eight pairs from index b on. The macros refer to a local array named guids, so they
// work only where one is in scope.
#define PAIRS8(b) PAIR(b), PAIR(b + 1), PAIR(b + 2), PAIR(b + 3), PAIR(b + 4), PAIR(b + 5), PAIR(b + 6), PAIR(b + 7)
// Eight groups starting at 0, 8 and so on up to 56 cover the indexes 0 to 63.
#define PAIRS64 PAIRS8(0), PAIRS8(8), PAIRS8(16), PAIRS8(24), PAIRS8(32), PAIRS8(40), PAIRS8(48), PAIRS8(56)
TEST_F(ProtocolTest, VariadicCallsTakeAtMost64PairsBeforeTheirNull) {
  // One more than the limit, so that index 64 supplies the 65th pair.
  EFI_GUID guids[65];
  for (std::size_t i = 0; i < 65; ++i) {
    guids[i] = kGuidA;
    // Adds 1 to 65, which keeps all the GUIDs distinct from one another and from kGuidA. A repeat
    // would be refused as a duplicate and hide what is tested here.
    guids[i].Data1 += static_cast<UINT32>(i + 1);
  }
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, PAIRS64, nullptr), EFI_SUCCESS);
  // Index 63 is the last pair of the longest list allowed; finding it shows that the limit does
  // not cut the list one short.
  EXPECT_EQ(machine.FindProtocol(handle, guids[63]), &gA);
  EXPECT_TRUE(machine.Errors().Empty());

  EFI_HANDLE other = nullptr;
  const std::size_t handlesBefore = machine.Handles().size();
  // The 65th pair stands where the NULL would have to be, so the call finds a real GUID pointer
  // after 64 pairs and gives up.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&other, PAIRS64, PAIR(64)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(machine.Handles().size(), handlesBefore);
  EXPECT_TRUE(machine.Errors().Contains("InstallMultipleProtocolInterfaces: no NULL after 64 pairs"));

  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, PAIRS64, PAIR(64)), EFI_INVALID_PARAMETER);
  // The first pair alone could have been removed, so its presence shows that the list was checked
  // in full before anything was taken away.
  EXPECT_EQ(machine.FindProtocol(handle, guids[0]), &gA);
  EXPECT_TRUE(machine.Errors().Contains("UninstallMultipleProtocolInterfaces: no NULL after 64 pairs"));
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, PAIRS64, nullptr), EFI_SUCCESS);
}
#undef PAIRS64
#undef PAIRS8
#undef PAIR

TEST_F(ProtocolTest, LookupsReportAbsenceClearly) {
  // Starts as a valid-looking pointer so that the null below proves that the failed lookup cleared
  // it.
  VOID* found = &gA;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  // The console handle exists but lacks GUID A, hence EFI_UNSUPPORTED; the search over all handles
  // above reports EFI_NOT_FOUND.
  EXPECT_EQ(bs->HandleProtocol(st->ConsoleOutHandle, &kGuidA, &found), EFI_UNSUPPORTED);
  // Both outputs start with junk values, since a caller that ignored the status would otherwise go
  // on to use them.
  UINTN count = 5;
  EFI_HANDLE* buffer = reinterpret_cast<EFI_HANDLE*>(&gA);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, nullptr);
  // A search by protocol without a GUID is an error in the arguments, not an empty result.
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, nullptr, nullptr, &count, &buffer), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, LocateHandleListsHandlesInInstallationOrder) {
  // `second` is the handle created first, but it receives GUID A last. The order checked below is
  // thus that of installing the protocol asked for, not that of creating the handles.
  EFI_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&second, &kGuidB, EFI_NATIVE_INTERFACE, &gB), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&first, &kGuidC, EFI_NATIVE_INTERFACE, &gC), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&first, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&second, &kGuidA, EFI_NATIVE_INTERFACE, &gD), EFI_SUCCESS);

  UINTN size = 0;
  // A call with size 0 only asks for the size needed. It is written back in bytes, not handles,
  // and the next call passes it on unchanged.
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE handles[2] = {};
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, handles), EFI_SUCCESS);
  EXPECT_EQ(handles[0], first);
  EXPECT_EQ(handles[1], second);

  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer), EFI_SUCCESS);
  EXPECT_EQ(count, machine.Handles().size());
  // The buffer comes from the tracked pool, so one that is not freed would show up as a leak.
  EXPECT_TRUE(machine.Memory().IsLive(buffer));
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);

  VOID* interface = nullptr;
  // Without a registration key the earliest installation wins: gA on `first`, not gD on `second`.
  ASSERT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &gA);
}

TEST_F(ProtocolTest, LocateDevicePathFindsTheLongestPrefixAndAdvancesThePath) {
  VendorPath volumePath = MakeVendorPath(kGuidA);
  EFI_HANDLE volume = nullptr;
  ASSERT_EQ(
      bs->InstallMultipleProtocolInterfaces(&volume, &gEfiDevicePathProtocolGuid, &volumePath, &kGuidB, &gB, nullptr),
      EFI_SUCCESS);
  // Begins with the very vendor node installed on the volume, so that node is the matching prefix
  // and the file node is the rest.
  VendorFilePath full{volumePath.vendor,
                      {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, kGuidC},
                      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&full);
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&kGuidB, &path, &device), EFI_SUCCESS);
  EXPECT_EQ(device, volume);
  // On success path moves past the 20 matched bytes and points at the file node within the same
  // buffer; nothing is copied.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(path), reinterpret_cast<std::uint8_t*>(&full.file));

  // The first call moved path, so it has to go back to the start before the second lookup.
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&full);
  EXPECT_EQ(bs->LocateDevicePath(&kGuidC, &path, &device), EFI_NOT_FOUND);  // the handle lacks that protocol
  // A failed lookup leaves the caller's path where it was.
  EXPECT_EQ(path, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&full));
}

TEST_F(ProtocolTest, OpenProtocolServesTheNonDriverAttributes) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_SUCCESS);
  // Opens are recorded per agent, so the same agent handle has to be used again when closing
  // below.
  const EFI_HANDLE agent = machine.FirmwareImageHandle();
  VOID* interface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(handle, &kGuidA, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(interface, &gA);
  // A test open hands out no interface, so a null pointer is allowed, and the status alone tells
  // whether the protocol is there.
  EXPECT_EQ(bs->OpenProtocol(handle, &kGuidB, nullptr, agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(bs->OpenProtocol(handle, &kGuidA, nullptr, agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  // The same null pointer is refused for a get, which has to hand the interface back.
  EXPECT_EQ(bs->OpenProtocol(handle, &kGuidA, nullptr, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  // Opening by driver is not supported, even though every argument is present and the protocol is
  // installed.
  EXPECT_EQ(bs->OpenProtocol(handle, &kGuidA, &interface, agent, handle, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_UNSUPPORTED);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(handle, &kGuidA, &entries, &count), EFI_SUCCESS);
  // Just the first call left an entry. The successful test open is not recorded, and neither are
  // the calls that failed.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].AgentHandle, agent);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(bs->FreePool(entries), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseProtocol(handle, &kGuidA, agent, nullptr), EFI_SUCCESS);
  // The first close removed the only entry, so a second one finds nothing to close.
  EXPECT_EQ(bs->CloseProtocol(handle, &kGuidA, agent, nullptr), EFI_NOT_FOUND);
}

// --- Protocol notifications ---------------------------------------------------

struct NotifyProbe {
  // The notification function gets only the context pointer, so the probe carries the table along.
  EFI_BOOT_SERVICES* bs = nullptr;
  // Filled in by RegisterProtocolNotify and used as the key for asking what is new since then.
  VOID* registration = nullptr;
  int runs = 0;
  std::vector<VOID*> located;  // what LocateProtocol(registration) gave inside the notification
};

// Each lookup with the key yields one new installation and consumes it, so the loop ends once none
// is left. One run can therefore collect several installations, which is why runs and located are
// counted apart.
VOID EFIAPI LocateAllNew(EFI_EVENT, VOID* context) {
  auto* probe = static_cast<NotifyProbe*>(context);
  ++probe->runs;
  VOID* interface = nullptr;
  while (probe->bs->LocateProtocol(&kGuidA, probe->registration, &interface) == EFI_SUCCESS)
    probe->located.push_back(interface);
}

class NotifyTest : public BootedMachine {
 protected:
  // Creates the event first, since registering needs it, then has the key written into the probe.
  // The event keeps the probe's address as its context, so the probe must outlive any
  // notification.
  EFI_EVENT Arm(NotifyProbe& probe) {
    probe.bs = bs;
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LocateAllNew, &probe, &event), EFI_SUCCESS);
    EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &probe.registration), EFI_SUCCESS);
    return event;
  }
};

TEST_F(NotifyTest, OnlyInstallationsAfterTheRegistrationAreReported) {
  // Installed before Arm, so it must be reported neither by a notification nor by a lookup with
  // the key.
  EFI_HANDLE early = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&early, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_SUCCESS);
  NotifyProbe probe;
  Arm(probe);
  EXPECT_EQ(probe.runs, 0);
  VOID* interface = &gD;
  // GUID A is installed, yet a lookup with the key finds nothing, because the key limits it to new
  // installations.
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, probe.registration, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);

  EFI_HANDLE later = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&later, &kGuidA, EFI_NATIVE_INTERFACE, &gB), EFI_SUCCESS);
  // Nothing holds the TPL up here, so the notification has already run when the install call
  // returns.
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.located, std::vector<VOID*>{&gB});
  // Installing something else does not wake it.
  EFI_HANDLE unrelated = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&unrelated, &kGuidB, EFI_NATIVE_INTERFACE, &gC), EFI_SUCCESS);
  EXPECT_EQ(probe.runs, 1);
}

TEST_F(NotifyTest, InstallationsWhileTheTplIsRaisedAreDeliveredOldestFirst) {
  NotifyProbe probe;
  Arm(probe);
  // TPL_NOTIFY lies above the event's TPL_CALLBACK, so the notification stays pending until
  // RestoreTPL.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &gB), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&h3, &kGuidA, EFI_NATIVE_INTERFACE, &gC), EFI_SUCCESS);
  ASSERT_EQ(bs->UninstallProtocolInterface(h2, &kGuidA, &gB), EFI_SUCCESS);  // gone before anyone looked
  EXPECT_EQ(probe.runs, 0);
  bs->RestoreTPL(old);
  // Three installations while the event was pending lead to one run, not three. The loop in
  // LocateAllNew is what still collects both survivors, gA and gC, without gB.
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.located, (std::vector<VOID*>{&gA, &gC}));
}

TEST_F(NotifyTest, HostInstallationsNotifyToo) {
  NotifyProbe probe;
  Arm(probe);
  EFI_HANDLE handle = nullptr;
  // Goes through the machine and not the boot services table, as a test does when it plays the
  // firmware's part.
  ASSERT_EQ(machine.InstallProtocol(&handle, kGuidA, &gD), EFI_SUCCESS);
  EXPECT_EQ(probe.located, std::vector<VOID*>{&gD});
}

TEST_F(NotifyTest, ClosingTheEventEndsTheRegistration) {
  NotifyProbe probe;
  EFI_EVENT event = Arm(probe);
  EXPECT_EQ(machine.NotifyRegistrationCount(kGuidA), 1u);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  // Closing the event removes the registration with it; there is no separate call to unregister.
  EXPECT_EQ(machine.NotifyRegistrationCount(kGuidA), 0u);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_SUCCESS);
  EXPECT_EQ(probe.runs, 0);
  VOID* interface = nullptr;
  // The key itself is no longer known, so this is an invalid argument and gets logged. A live key
  // with nothing new gives EFI_NOT_FOUND instead.
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, probe.registration, &interface), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine.Errors().Contains("unknown registration key"));
}

TEST_F(NotifyTest, RegisteringNeedsAnOpenEvent) {
  VOID* registration = nullptr;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  // The variable still holds the old non-null value after CloseEvent, so the refusal has to come
  // from looking the event up, not from a null test.
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, nullptr, &registration), EFI_INVALID_PARAMETER);
}

TEST_F(NotifyTest, LocateHandleByRegisterNotifyHandsOutOneNewHandleAtATime) {
  NotifyProbe probe;
  // Serves only to hold the key; LocateAllNew is not attached here, so the installations stay
  // queued for the calls below.
  probe.bs = bs;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);  // no function: nothing consumes
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &probe.registration), EFI_SUCCESS);
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &gA), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &gB), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(event), EFI_SUCCESS);  // the plain event was signalled
  EFI_HANDLE found[2] = {};
  // There is room for both handles, yet one call returns just one and sets size to what it wrote.
  UINTN size = sizeof(found);
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, probe.registration, &size, found), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(found[0], h1);
  // The previous call shrank size to one handle, so the full room is announced again.
  size = sizeof(found);
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, probe.registration, &size, found), EFI_SUCCESS);
  EXPECT_EQ(found[0], h2);
  // Both installations are consumed by now. The size left by the last call still has room for one
  // handle, so the status speaks of an empty queue and not of a short buffer.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, probe.registration, &size, found), EFI_NOT_FOUND);
}

}  // namespace
