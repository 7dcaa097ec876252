// The real-firmware check application: shared declarations.
//
// In OVMF the application boots from the FAT drive that the runner lays
// out (EFI/BOOT/BOOTX64.EFI), loads and starts SetupMenuDriver.efi from the
// root of the same drive, then checks what the driver left behind through
// the firmware's own services. Every result is one line on the console
// (which the firmware mirrors to the serial port):
//
//   CHECK <name> PASS|FAIL|SKIP <detail>
//   DONE <passed> <failed> <skipped>
//
// A check reports SKIP only when the thing it examines is absent because
// the driver does not provide it yet, or because the machine does not offer
// it (such a check is marked with '?' in expect.txt and says why it
// skipped); the runner decides, from expect.txt, which checks must pass.
//
// The check logic is plain code over the EFI tables and builds for two
// targets. The UEFI image (UefiMain.cpp, BootFiles.cpp, AppBasePool.cpp,
// BrowserWalk.cpp) adds the boot drive, the browser walk and the final
// shutdown. The host build (tests/ovmf_host) runs the same checks inside
// the simulated firmware, in the same process as the host driver library:
// there the driver's own base library provides BaseAllocatePool and
// friends over the driver's service context, so the check code never
// calls them. It takes its memory through PoolAllocate/PoolFree below,
// over the boot services it was started with, in both builds.
#pragma once

#include "efi/BaseLib.h"
#include "efi/Uefi.h"
#include "siblings/SiblingProtocols.h"

namespace harness {

// ---------------------------------------------------------------------------
// Fixed facts the checks compare against
// ---------------------------------------------------------------------------
inline constexpr UINTN kFormSetCount = 4;
inline constexpr UINTN kPackageListCount = 5;  // four form sets + strings only

struct KnownList {
  const char* Name;   // short name used in check lines
  const char* Title;  // the form set's title text; NULL for the strings-only list
  EFI_GUID Guid;
};

// Form sets in registration order, then the strings-only list.
extern const KnownList kKnownLists[kPackageListCount];

inline constexpr EFI_GUID kSetupVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID kFactoryVariableGuid = {
    0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};

inline constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kSettingsAttributes = EFI_VARIABLE_NON_VOLATILE | kVolatileAttributes;

// ---------------------------------------------------------------------------
// Services and the state shared by the checks
// ---------------------------------------------------------------------------
struct FoundList {
  EFI_HII_HANDLE Handle;                         // NULL when the database holds no list with the GUID
  UINTN Count;                                   // how many lists carry the GUID
  EFI_HANDLE DriverHandle;                       // device handle the list was registered with
  EFI_HII_CONFIG_ACCESS_PROTOCOL* ConfigAccess;  // on DriverHandle, or NULL
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;          // on DriverHandle, or NULL
};

struct Context {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_HII_DATABASE_PROTOCOL* Database;
  EFI_HII_STRING_PROTOCOL* Strings;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing;
  EFI_FILE_PROTOCOL* BootRoot;  // root directory of the boot drive
  EFI_HANDLE DriverImage;       // the started driver image, or NULL
  BOOLEAN DriverStarted;
  FoundList Lists[kPackageListCount];
  BOOLEAN ListsScanned;
};

extern Context gCtx;

// ---------------------------------------------------------------------------
// Pool memory of the check application: EfiBootServicesData from the boot
// services in gCtx; NULL before InitContext or when the pool is exhausted.
// PoolFree ignores NULL.
// ---------------------------------------------------------------------------
VOID* PoolAllocate(UINTN Size);
VOID* PoolAllocateZero(UINTN Size);
VOID PoolFree(VOID* Buffer);

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// Builds one console line in a fixed buffer. Non-ASCII characters are
// written as \uXXXX so that the serial log stays plain ASCII.
class Line {
 public:
  Line& Text(const char* Ascii);
  Line& Wide(const CHAR16* Text, UINTN MaxUnits = 200);
  Line& Char(char C);
  Line& Dec(UINT64 Value);
  Line& Hex(UINT64 Value, UINTN Digits = 0);                   // 0x prefix; Digits 0 = no padding
  Line& Bytes(const UINT8* Data, UINTN Size, UINTN Max = 48);  // "01 02 ..."
  Line& Guid(const EFI_GUID& Guid);
  Line& Status(EFI_STATUS Status);  // symbolic name when known
  VOID Emit();                      // writes the line plus CR LF
  const CHAR16* Buffer() const { return Buffer_; }
  UINTN Length() const { return Length_; }

 private:
  VOID Put(CHAR16 C);
  static constexpr UINTN kCapacity = 1024;
  CHAR16 Buffer_[kCapacity + 1] = {};
  UINTN Length_ = 0;
};

VOID Print(const char* Ascii);  // one line

enum class Outcome { Pass, Fail, Skip };

// Collects the detail of one check and reports it once.
class Check {
 public:
  explicit Check(const char* Name) : Name_(Name) {}
  Line& Detail() { return Detail_; }
  // The first failure wins; a pass or skip after a failure is ignored.
  VOID Fail() {
    Outcome_ = Outcome::Fail;
    Decided_ = TRUE;
  }
  VOID Skip() {
    if (!Decided_) {
      Outcome_ = Outcome::Skip;
      Decided_ = TRUE;
    }
  }
  VOID Pass() {
    if (!Decided_) {
      Outcome_ = Outcome::Pass;
      Decided_ = TRUE;
    }
  }
  BOOLEAN Failed() const { return Decided_ && Outcome_ == Outcome::Fail; }
  VOID Report();

 private:
  const char* Name_;
  Line Detail_;
  Outcome Outcome_ = Outcome::Fail;
  BOOLEAN Decided_ = FALSE;
};

struct Tally {
  UINTN Passed;
  UINTN Failed;
  UINTN Skipped;
};
extern Tally gTally;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
UINTN WideLength(const CHAR16* Text);
BOOLEAN WideEqual(const CHAR16* A, const CHAR16* B);
BOOLEAN AsciiEqual(const char* A, const char* B);
UINTN AsciiLength(const char* Text);
// Finds Needle in Haystack; NULL when absent.
const CHAR16* WideFind(const CHAR16* Haystack, const CHAR16* Needle);
// Copies an ASCII text into a new pool string.
CHAR16* WideFromAscii(const char* Ascii);

// Reads a whole file of the boot drive (path like u"\\SIZES.TXT") into
// a new pool buffer with a terminating NUL byte. EFI_NOT_FOUND when absent.
// Provided by each target: the boot drive's file system in OVMF, the
// files the host test hands over on the host.
EFI_STATUS ReadBootFile(const CHAR16* Path, UINT8** Data, UINTN* Size);

// Reads a whole variable into new pool memory; attributes optional.
EFI_STATUS ReadVariable(const CHAR16* Name, const EFI_GUID& Guid, UINT8** Data, UINTN* Size, UINT32* Attributes);

// Device-path helpers.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);  // including the end node
EFI_DEVICE_PATH_PROTOCOL* AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL* Path, const CHAR16* FileName);

// Configuration strings: appends the lower-case hex of the bytes.
VOID AppendHexBytes(CHAR16* Out, UINTN* Length, UINTN Capacity, const UINT8* Data, UINTN Size);
// Builds "GUID=...&NAME=...&PATH=..." for a varstore and a device path,
// followed by Tail (may be NULL). New pool string.
CHAR16* BuildConfigHeader(const EFI_GUID& Guid, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path,
                          const CHAR16* Tail);

// Exports one package list into a new pool buffer.
EFI_STATUS ExportList(EFI_HII_HANDLE Handle, EFI_HII_PACKAGE_LIST_HEADER** List, UINTN* Size);

// Finds the handles of the known package lists (once).
VOID ScanPackageLists();

// ---------------------------------------------------------------------------
// The run, in the order both targets follow
// ---------------------------------------------------------------------------
// Starts a run: clears every result of an earlier run and records the
// image handle and the tables.
VOID InitContext(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// Locates the HII services, stores the settings the checks rely on, then
// loads the driver from DriverPath (LoadImage with this application as the
// parent) and starts it; reports driver_load and driver_start. DriverPath
// may be NULL (driver_load then fails).
VOID PrepareAndStartDriver(const EFI_DEVICE_PATH_PROTOCOL* DriverPath);
// The boot checks: HII, status variables, configuration access.
VOID RunBootChecks();
// "DONE <passed> <failed> <skipped>".
VOID ReportDone();

VOID SeedVariablesBeforeStart();
VOID RunHiiChecks();
VOID RunVariableChecks();
VOID RunConfigChecks();
// Plays the sibling that signals SystemInfoReadyProtocol (and the string-
// update service where the firmware has none), then checks the filled texts.
VOID RunSysinfoChecks();
// The platform's part of the fill: the string-update service where the
// firmware has none, then SystemInfoReadyProtocol; notes what it did.
EFI_STATUS SignalSystemInfoReady(Line& Note);
VOID RunFirmwareAppChecks();  // the fast-boot flag in the upper CMOS bank
// UEFI image only: installs the application's callback registry (before
// the driver starts), then walks the form sets in the firmware's browser.
VOID PrepareBrowserWalk();
VOID RunBrowserWalk();

}  // namespace harness
