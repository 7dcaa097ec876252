// The simulated sibling services as a driver sees them through the
// firmware tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/Machine.h"
#include "sim/Siblings.h"

namespace {

// Works on a bare machine with the default siblings and without the platform around it, so the
// test has to install the set and boot the machine itself.
class SiblingServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The set has to be installed before the boot, because it is the boot that publishes the
    // services. The returned pointer is how tests script the services and read their records.
    siblings = sim::InstallDefaultSiblings(machine);
    machine.Boot();
  }

  // The same lookup a driver makes, with null for an error status. VOID serves as the type where a
  // test only asks whether a protocol is there.
  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* found = nullptr;
    if (EFI_ERROR(machine.BootServices()->LocateProtocol(&guid, nullptr, &found))) return nullptr;
    return static_cast<T*>(found);
  }

  sim::Machine machine;
  std::shared_ptr<sim::SiblingSet> siblings;
};

TEST_F(SiblingServicesTest, DefaultSetIsInstalledAtEveryBootAsPresenceSays) {
  EXPECT_NE(Locate<PlatformFeatureProtocol>(PlatformFeatureProtocolGuid), nullptr);
  EXPECT_NE(Locate<SecurityStateProtocol>(SecurityStateProtocolGuid), nullptr);
  EXPECT_NE(Locate<PasswordServiceProtocol>(PasswordServiceProtocolGuid), nullptr);
  EXPECT_NE(Locate<PopupDialogProtocol>(PopupDialogProtocolGuid), nullptr);
  EXPECT_NE(Locate<PasswordEventProtocol>(PasswordEventProtocolGuid), nullptr);
  EXPECT_NE(Locate<EFI_SMM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid), nullptr);
  // The region table is a configuration table and not a protocol, so it is found another way, and
  // the address must be the very one the service keeps.
  EXPECT_EQ(machine.FindConfigurationTable(gSmmCommunicationRegionTableGuid), siblings->mm->Table());
  EXPECT_EQ(Locate<VOID>(SystemInfoReadyProtocolGuid), nullptr) << "installed when the host chooses";

  siblings->present.popupDialog = false;
  siblings->present.platformFeature = false;
  // This flag works the other way round from the two above: it is off by default, and setting it
  // makes the protocol appear with the boot.
  siblings->present.systemInfoReadyAtBoot = true;
  machine.Boot();
  EXPECT_EQ(Locate<PopupDialogProtocol>(PopupDialogProtocolGuid), nullptr);
  EXPECT_EQ(Locate<PlatformFeatureProtocol>(PlatformFeatureProtocolGuid), nullptr);
  EXPECT_NE(Locate<SecurityStateProtocol>(SecurityStateProtocolGuid), nullptr);
  EXPECT_NE(Locate<VOID>(SystemInfoReadyProtocolGuid), nullptr);
  EXPECT_TRUE(machine.Errors().Empty());
}

TEST_F(SiblingServicesTest, RegionTableDescribesHostMemoryAndIsRebuiltAtBoot) {
  auto* table = static_cast<SMM_COMMUNICATION_REGION_TABLE*>(
      machine.FindConfigurationTable(gSmmCommunicationRegionTableGuid));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->NumberOfEntries, 4u);
  EXPECT_EQ(table->DescriptorSize, 40u);
  // The descriptors follow the table header directly. Indexing them as an array is right only
  // while DescriptorSize equals the size of the structure, which is why the 40 is checked first.
  auto* descriptors = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(table + 1);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(descriptors[i].Type, static_cast<UINT32>(EfiConventionalMemory));
    EXPECT_EQ(descriptors[i].NumberOfPages, 1u);
    EXPECT_EQ(descriptors[i].PhysicalStart, reinterpret_cast<std::uintptr_t>(siblings->mm->RegionStart(i)));
    // Each region is one page and starts on a page boundary.
    EXPECT_EQ(descriptors[i].PhysicalStart % 4096, 0u);
  }
  // Changes the type in the live table, as a driver does to mark a region in use. The boot must
  // undo this, or a region would stay taken after a reset.
  descriptors[2].Type = EfiReservedMemoryType;
  machine.Boot();  // a reset gives the platform's table back as configured
  EXPECT_EQ(siblings->mm->RegionTypes()[2], static_cast<UINT32>(EfiConventionalMemory));
}

TEST_F(SiblingServicesTest, CommunicateRefusesBuffersOutsideTheRegions) {
  auto* smm = Locate<EFI_SMM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid);
  ASSERT_NE(smm, nullptr);
  // 26 bytes are the smallest exchange used here: a 16-byte GUID, an 8-byte message length and 2
  // bytes of payload. This one is on the stack, outside the regions.
  std::uint8_t outside[26] = {};
  UINTN size = sizeof outside;
  EXPECT_EQ(smm->Communicate(smm, outside, &size), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine.Errors().Contains("outside every communication region"));
  // A buffer refused for its address leaves a log entry, but it does not count as a message.
  EXPECT_TRUE(siblings->mm->Messages().empty());

  // Inside a region that nobody marked in use: served, but noted.
  machine.Errors().Clear();
  std::uint8_t* region = siblings->mm->RegionStart(1);
  std::memcpy(region, &sim::kPlatformQueryMessageGuid, sizeof(EFI_GUID));
  const UINTN length = 2;
  std::memcpy(region + 16, &length, sizeof length);
  region[24] = 0;
  // Byte 24 holds the selector and byte 25 takes the answer. Clearing it first makes sure that the
  // 1 found below came from the service.
  region[25] = 0;
  EXPECT_EQ(smm->Communicate(smm, region, &size), EFI_SUCCESS);
  // The region's descriptor still has the conventional type. The service answers all the same and
  // only notes it.
  EXPECT_TRUE(machine.Errors().Contains("not marked in use"));
  EXPECT_EQ(region[25], 1) << "the default set answers selector 0 with 1";
}

TEST_F(SiblingServicesTest, CommunicateChecksTheMessageLength) {
  auto* smm = Locate<EFI_SMM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid);
  ASSERT_NE(smm, nullptr);
  std::uint8_t* region = siblings->mm->RegionStart(1);
  // Skips the 16-byte table header and one 40-byte descriptor to reach descriptor 1, which belongs
  // to RegionStart(1). Marking it in use keeps that note out of the log, which has to be empty at
  // the end.
  reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(static_cast<std::uint8_t*>(siblings->mm->Table()) + 16 + 40)->Type =
      EfiReservedMemoryType;
  std::memcpy(region, &sim::kPlatformQueryMessageGuid, sizeof(EFI_GUID));
  // The 24 header bytes and a payload of 3 make 27, one more than the 26 that the caller
  // announces.
  const UINTN length = 3;  // more than the 2 payload bytes in a 26-byte exchange
  std::memcpy(region + 16, &length, sizeof length);
  UINTN size = 26;
  EXPECT_EQ(smm->Communicate(smm, region, &size), EFI_BAD_BUFFER_SIZE);
  // Ten bytes cannot even hold the 24-byte header, so the size is refused whatever the length
  // field says.
  size = 10;
  EXPECT_EQ(smm->Communicate(smm, region, &size), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(smm->Communicate(smm, region, nullptr), EFI_INVALID_PARAMETER);
  // Wrong sizes are reported by status alone; unlike a buffer outside the regions they leave no
  // log entry.
  EXPECT_TRUE(machine.Errors().Empty());
}

TEST_F(SiblingServicesTest, PlatformFeatureReadCopiesTheRecordOrFailsVisibly) {
  auto* feature = Locate<PlatformFeatureProtocol>(PlatformFeatureProtocolGuid);
  ASSERT_NE(feature, nullptr);
  UINT8 record[32] = {};
  ASSERT_EQ(feature->ReadRecord(record, feature), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(record, sim::SiblingSet::DefaultRecord().data(), 32), 0);

  siblings->platformFeature->readStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(feature->ReadRecord(record, nullptr), EFI_DEVICE_ERROR);
  // The buffer still held the good record from the first read. A failing read overwrites all of
  // it, so a driver that ignores the status does not go on with believable data.
  for (UINT8 b : record) EXPECT_EQ(b, sim::PlatformFeatureService::kFailureFill);
  EXPECT_EQ(siblings->platformFeature->Reads(), 2u);
  // Both reads count, the failed one too. The second passed null in place of the interface, which
  // is noted and does not change the result.
  EXPECT_EQ(siblings->platformFeature->ForeignInterfaceReads(), 1u);
}

TEST_F(SiblingServicesTest, SettingsSyncRecordsCallsAndAppliesTheSecurityByteRule) {
  auto* passwords = Locate<PasswordServiceProtocol>(PasswordServiceProtocolGuid);
  auto* security = Locate<SecurityStateProtocol>(SecurityStateProtocolGuid);
  ASSERT_NE(passwords, nullptr);
  ASSERT_NE(security, nullptr);
  siblings->securityState->stateByte = 1;
  // Maps a reason to the value the security byte takes after a sync for that reason: here reason 1
  // sets it to 0. A reason that is not in the map leaves the byte as it is.
  siblings->passwords->securityByteAfterSync = {{1, 0}};

  passwords->SettingsSync(0, passwords);  // no rule for reason 0
  EXPECT_EQ(security->GetStateByte(), 1);
  // The wrong interface argument does not stop the rule. It shows up only in the record, as
  // interfaceArgumentMatched being false.
  passwords->SettingsSync(1, nullptr);
  EXPECT_EQ(security->GetStateByte(), 0);

  const auto& calls = siblings->passwords->SyncCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].reason, 0);
  EXPECT_TRUE(calls[0].interfaceArgumentMatched);
  EXPECT_EQ(calls[0].securityByteAfter, 1);
  EXPECT_EQ(calls[1].reason, 1);
  EXPECT_FALSE(calls[1].interfaceArgumentMatched);
  EXPECT_EQ(calls[1].securityByteBefore, 1);
  EXPECT_EQ(calls[1].securityByteAfter, 0);
  // These are the two GetStateByte calls made above. The before and after values in the sync
  // records are taken without adding to the count.
  EXPECT_EQ(siblings->securityState->Reads(), 2u);
}

TEST_F(SiblingServicesTest, PasswordMembersThatTheDriverDoesNotCallAreRecordedAndRefused) {
  auto* p = Locate<PasswordServiceProtocol>(PasswordServiceProtocolGuid);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Member4(), EFI_UNSUPPORTED);
  EXPECT_EQ(p->Member8(), EFI_UNSUPPORTED);
  EXPECT_EQ(p->Member12(), EFI_UNSUPPORTED);
  EXPECT_EQ(siblings->passwords->UnsupportedCalls(), (std::vector<unsigned>{4, 8, 12}));
  // Refused members go into their own list by number, so the list of regular calls stays empty.
  EXPECT_TRUE(siblings->passwords->Calls().empty());
}

TEST_F(SiblingServicesTest, TextEntryHandsOutScriptedAnswersInPoolMemory) {
  auto* popup = Locate<PopupDialogProtocol>(PopupDialogProtocolGuid);
  ASSERT_NE(popup, nullptr);
  auto& service = *siblings->popups;
  service.QueueText(u"first");
  service.QueueText(u"much-too-long");
  // Such an answer ends in success with null text and length 0, so a caller has to check the
  // pointer even when the status is good.
  service.answers.push_back(sim::TextEntryAnswer{});  // an empty entry: null text
  service.QueueStatus(EFI_ABORTED);

  const CHAR16* prompt = u"Enter New Password";
  const CHAR16* prompts[] = {prompt};
  UINT16 length = 99;
  CHAR16* text = nullptr;
  ASSERT_EQ(popup->TextEntry(u"Title", 1, prompts, 1, 32, &length, &text), EFI_SUCCESS);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"first");
  EXPECT_EQ(length, 5);
  EXPECT_TRUE(machine.Memory().IsLive(text));
  // The caller wipes the text before it releases it (the pool logs a
  // release of a block that still holds it).
  std::memset(text, 0, (length + 1) * sizeof(CHAR16));
  // The block belongs to the caller, who releases it through the boot services.
  EXPECT_EQ(machine.BootServices()->FreePool(text), EFI_SUCCESS);

  ASSERT_EQ(popup->TextEntry(u"Title", 1, prompts, 1, 4, &length, &text), EFI_SUCCESS);
  // With a maximum of 4 the queued text is cut to "much", and length gives the cut size.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"much");
  EXPECT_EQ(length, 4);
  // The release itself succeeds; the text left in the block is only reported in the log.
  EXPECT_EQ(machine.BootServices()->FreePool(text), EFI_SUCCESS);
  EXPECT_TRUE(machine.Errors().Contains("still holds a typed secret")) << "released without a wipe";
  // Emptied so that the next check covers just the empty entry and the scripted abort, neither of
  // which may log anything.
  machine.Errors().Clear();

  ASSERT_EQ(popup->TextEntry(u"Title", 1, prompts, 1, 32, &length, &text), EFI_SUCCESS);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);

  EXPECT_EQ(popup->TextEntry(u"Title", 1, prompts, 1, 32, &length, &text), EFI_ABORTED);
  EXPECT_TRUE(machine.Errors().Empty());
  // The fifth call finds the queue empty. Its status is that of the scripted abort, and the log
  // entry is what sets it apart.
  EXPECT_EQ(popup->TextEntry(u"Title", 1, prompts, 1, 32, &length, &text), EFI_ABORTED);
  EXPECT_TRUE(machine.Errors().Contains("no scripted answer"));

  // Four queued answers and one call without an answer: the failed ones are recorded as well.
  ASSERT_EQ(service.TextEntries().size(), 5u);
  EXPECT_EQ(service.TextEntries()[0].title, u"Title");
  EXPECT_EQ(service.TextEntries()[0].prompts, (std::vector<std::u16string>{u"Enter New Password"}));
  EXPECT_EQ(service.TextEntries()[0].flag, 1);
  EXPECT_EQ(service.TextEntries()[1].maxLength, 4);
  EXPECT_EQ(service.TextEntries()[3].status, EFI_ABORTED);
}

TEST_F(SiblingServicesTest, TextEntryRefusesMissingResultPointers) {
  auto* popup = Locate<PopupDialogProtocol>(PopupDialogProtocolGuid);
  ASSERT_NE(popup, nullptr);
  siblings->popups->QueueText(u"kept");
  CHAR16* text = nullptr;
  UINT16 length = 0;
  // One prompt is announced but the array is null, so this is refused although both result
  // pointers are given.
  EXPECT_EQ(popup->TextEntry(u"T", 1, nullptr, 1, 32, &length, &text), EFI_INVALID_PARAMETER);
  // With a count of 0 the null array is no longer at fault, which leaves the missing length
  // pointer as the reason for the refusal.
  EXPECT_EQ(popup->TextEntry(u"T", 0, nullptr, 1, 32, nullptr, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(siblings->popups->answers.size(), 1u) << "a refused call uses no answer";
}

TEST_F(SiblingServicesTest, MessageBoxesAreRecorded) {
  auto* popup = Locate<PopupDialogProtocol>(PopupDialogProtocolGuid);
  ASSERT_NE(popup, nullptr);
  const CHAR16* lines[] = {u"line one", u"line two"};
  const CHAR16* button = u"OK";
  // Lines are passed with a count here, so the array needs no null at the end, unlike the arrays
  // of the setup dialog service.
  EXPECT_EQ(popup->MessageBox(u"Policy", 2, lines, 1, &button, 0, 0), EFI_SUCCESS);
  ASSERT_EQ(siblings->popups->MessageBoxes().size(), 1u);
  const sim::MessageBoxCall& call = siblings->popups->MessageBoxes()[0];
  EXPECT_EQ(call.title, u"Policy");
  EXPECT_EQ(call.lines, (std::vector<std::u16string>{u"line one", u"line two"}));
  EXPECT_EQ(call.button, u"OK");
  // Keeps the argument that stands before the button pointer.
  EXPECT_EQ(call.one, 1);
}

// Global because the callback is a plain function and the event is created with a null context, so
// there is no other place to leave the result.
EFI_EVENT gNotified = nullptr;
void EFIAPI RecordNotify(EFI_EVENT Event, VOID*) { gNotified = Event; }

TEST_F(SiblingServicesTest, SystemInfoReadyInstallationNotifiesListeners) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(machine.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &event),
            EFI_SUCCESS);
  VOID* registration = nullptr;
  ASSERT_EQ(machine.BootServices()->RegisterProtocolNotify(&SystemInfoReadyProtocolGuid, event, &registration),
            EFI_SUCCESS);
  // Cleared after the registration and before the installation, so that only a signal raised by
  // the installation can satisfy the check below.
  gNotified = nullptr;
  // A null handle asks for a new one, which the call returns through the pointer.
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(sim::InstallSystemInfoReady(machine, &handle), EFI_SUCCESS);
  EXPECT_NE(handle, nullptr);
  // The check follows the installation directly, so the callback must have run before that call
  // returned.
  EXPECT_EQ(gNotified, event);
  EXPECT_NE(machine.FindProtocol(handle, SystemInfoReadyProtocolGuid), nullptr);
}

TEST_F(SiblingServicesTest, MembersOfAServiceNeverInstalledLogAnError) {
  sim::Machine other;
  other.Boot();  // current now, with no siblings
  // The interface comes from the first machine's service, but its member takes no argument that
  // names a service. It is answered through the current machine, which has none.
  SecurityStateProtocol* security = siblings->securityState->Protocol();
  EXPECT_EQ(security->GetStateByte(), 0);
  EXPECT_TRUE(other.Errors().Contains("no service"));
  // Makes the fixture's machine current again before the second one goes out of scope.
  machine.MakeCurrent();
}

TEST_F(SiblingServicesTest, InstallRulesOfAService) {
  // The byte 7 differs from the 0 that the default service answers, so each read shows which of
  // the two replied.
  sim::SecurityStateService service(7);
  EXPECT_EQ(service.Uninstall(), EFI_NOT_FOUND);
  sim::Machine unbooted;
  // A machine that has not booted cannot take the service, and the failed attempt does not keep it
  // from being installed elsewhere below.
  EXPECT_EQ(service.Install(unbooted), EFI_NOT_READY);
  machine.MakeCurrent();
  ASSERT_EQ(service.Install(machine), EFI_SUCCESS);
  EXPECT_TRUE(service.Installed());
  // One service object can be installed only once at a time; it has to be uninstalled before it
  // may be installed again.
  EXPECT_EQ(service.Install(machine), EFI_ALREADY_STARTED);
  // The last one installed answers the member.
  EXPECT_EQ(siblings->securityState->Protocol()->GetStateByte(), 7);
  ASSERT_EQ(service.Uninstall(), EFI_SUCCESS);
  EXPECT_FALSE(service.Installed());
  machine.Boot();  // the default set installs its own service again
  // Asked through the interface of the uninstalled service, yet the answer is 0 and not 7: the
  // member goes to whichever service is installed now and not to the object the pointer came from.
  EXPECT_EQ(service.Protocol()->GetStateByte(), 0);
}

}  // namespace
