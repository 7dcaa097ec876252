// The dynamic-string directory and its lookup (SetupStringDirectoryProtocol).
//
// Each key names one string of one form set's package list. All package
// lists carry the same string packages, so a string id means the same text
// everywhere; the form set only decides in which package list a text is
// replaced.
#include "sysinfo/DynamicStringDirectory.h"

#include "efi/BaseLib.h"
#include "forms/FormPackages.h"
#include "forms/PackageLists.h"

namespace {

const EFI_GUID* const Main = &MainFormSetGuid;
const EFI_GUID* const Security = &SecurityFormSetGuid;
const EFI_GUID* const Advanced = &AdvancedFormSetGuid;
const EFI_GUID* const NoFormSet = nullptr;

}  // namespace

// Every key from 0x00 to 0x6E, each once, in key order.
const DynamicStringEntry DynamicStringDirectory[DYNAMIC_STRING_ENTRY_COUNT] = {
    {0x00, Security, 0x3DC},  // value of the TPM version line
    {0x01, Main, 0x2D2},      // system BIOS
    {0x02, Main, 0x301},      // most recent update check
    {0x03, Main, 0x2B9},      // product name
    {0x04, Main, 0x2D3},      // serial number
    {0x05, Main, 0x2C5},      // base serial number (not shown)
    {0x06, Main, 0x2C3},      // SKU number
    {0x07, Main, 0x2C7},      // base SKU number (not shown)
    {0x08, Main, 0x2D4},      // UUID
    {0x09, Main, 0x2C1},      // system board CT number
    {0x0A, Main, 0x2D5},      // enclosure asset tag, line 1 (not shown)
    {0x0B, Main, 0x2D6},      // enclosure asset tag, line 2 (not shown)
    {0x0C, Main, 0x2D7},      // asset tracking number
    {0x0D, Main, 0x2D8},      // asset tracking number, line 2
    {0x0E, Main, 0x2D1},      // memory size
    {0x0F, Main, 0x325},      // feature byte, line 1
    {0x10, Main, 0x326},      // feature byte, lines 2 to 5
    {0x11, Main, 0x327},
    {0x12, Main, 0x328},
    {0x13, Main, 0x329},
    {0x14, Main, 0x2BB},       // build id
    {0x15, Main, 0x2BD},       // product family
    {0x16, Main, 0x2BF},       // system board id
    {0x17, NoFormSet, 0x20E},  // the shared empty string; names no form set
    {0x18, Main, 0x2D9},       // video BIOS version
    {0x19, Main, 0x2DA},       // embedded controller firmware version
    {0x1A, Main, 0x2DB},       // super I/O firmware version
    {0x1B, Main, 0x2C9},       // base KBC version (not shown)
    {0x1C, Main, 0x2DD},       // primary battery serial number
    {0x1D, Main, 0x2DF},       // secondary battery serial number
    {0x1E, Main, 0x2E0},       // not shown
    {0x1F, Main, 0x2E1},
    {0x20, Main, 0x2E2},
    {0x21, Main, 0x2E3},
    {0x22, Main, 0x33E},  // integrated MAC address 1
    {0x23, Main, 0x340},  // integrated MAC address 2
    {0x24, Main, 0x33B},  // ME firmware version
    {0x25, Main, 0x2CB},  // born-on date
    {0x26, Main, 0x2FF},  // installation date of the current BIOS
    {0x27, Main, 0x2FB},  // current system BIOS version
    {0x28, Main, 0x2FD},  // current BIOS release date
    {0x29, Main, 0x330},  // processor 1 cache sizes
    {0x2A, Main, 0x331},  // processor 2 cache sizes
    {0x2B, Main, 0x2CC},  // processor 1 type
    {0x2C, Main, 0x2CD},  // processor 2 type
    {0x2D, Main, 0x2CF},  // processor 1 speed
    {0x2E, Main, 0x2D0},  // processor 2 speed
    {0x2F, Main, 0x336},  // processor 1 stepping
    {0x30, Main, 0x337},  // processor 2 stepping
    {0x31, Main, 0x333},  // processor 1 microcode revision
    {0x32, Main, 0x334},  // processor 2 microcode revision
    {0x33, Main, 0x339},  // memory speed
    // Prompts of memory slots 1 to 8 of array 1.
    {0x34, Main, 0x305},
    {0x35, Main, 0x307},
    {0x36, Main, 0x309},
    {0x37, Main, 0x30B},
    {0x38, Main, 0x30D},
    {0x39, Main, 0x30F},
    {0x3A, Main, 0x311},
    {0x3B, Main, 0x313},
    // Prompts of memory slots 1 to 8 of array 2.
    {0x3C, Main, 0x315},
    {0x3D, Main, 0x317},
    {0x3E, Main, 0x319},
    {0x3F, Main, 0x31B},
    {0x40, Main, 0x31D},
    {0x41, Main, 0x31F},
    {0x42, Main, 0x321},
    {0x43, Main, 0x323},
    // Values of memory slots 1 to 8 of array 1.
    {0x44, Main, 0x304},
    {0x45, Main, 0x306},
    {0x46, Main, 0x308},
    {0x47, Main, 0x30A},
    {0x48, Main, 0x30C},
    {0x49, Main, 0x30E},
    {0x4A, Main, 0x310},
    {0x4B, Main, 0x312},
    // Values of memory slots 1 to 8 of array 2.
    {0x4C, Main, 0x314},
    {0x4D, Main, 0x316},
    {0x4E, Main, 0x318},
    {0x4F, Main, 0x31A},
    {0x50, Main, 0x31C},
    {0x51, Main, 0x31E},
    {0x52, Main, 0x320},
    {0x53, Main, 0x322},
    {0x54, Advanced, 0x231},  // "Select Language"
    // Language names of the language question.
    {0x55, Advanced, 0x232},
    {0x56, Advanced, 0x233},
    {0x57, Advanced, 0x234},
    {0x58, Advanced, 0x235},
    {0x59, Advanced, 0x236},
    {0x5A, Advanced, 0x237},
    {0x5B, Advanced, 0x238},
    {0x5C, Advanced, 0x239},
    {0x5D, Advanced, 0x23A},
    {0x5E, Advanced, 0x23B},
    {0x5F, Advanced, 0x23C},
    {0x60, Advanced, 0x23D},
    {0x61, Advanced, 0x23E},
    {0x62, Advanced, 0x23F},
    // USB Type-C controllers 1 to 6.
    {0x63, Main, 0x2B0},
    {0x64, Main, 0x2B1},
    {0x65, Main, 0x2B2},
    {0x66, Main, 0x2B3},
    {0x67, Main, 0x2B4},
    {0x68, Main, 0x2B5},
    {0x69, Security, 0x3A6},  // prompt of the settings-protection question
    // Shown by the UEFI Drivers form set, but kept with Main: a text set
    // through this key changes the copy in Main's package list.
    {0x6A, Main, 0x3F4},
    {0x6B, Main, 0x354},      // reference code revision
    {0x6C, Main, 0x2EA},      // panel type
    {0x6D, Main, 0x2EC},      // panel serial number
    {0x6E, Advanced, 0x240},  // last language name
};

// Statuses:
// - EFI_INVALID_PARAMETER: HiiHandle or StringId is NULL, or the low 32 bits
//   of Key exceed DYNAMIC_STRING_KEY_BOUND (keys 0x6F to 0x74 pass this
//   bound although no entry carries them);
// - EFI_NOT_FOUND: no entry has the key; the entry names no form set (key
//   0x17: we answer "not found" rather than pick some package list for the
//   shared empty string, which no text of this driver sets); no registered
//   package list carries the entry's form set; or the database cannot list
//   its package lists or memory is short for the walk.
// The outputs are written only on EFI_SUCCESS. Nothing is cached: every
// call walks the HII database afresh, so lists registered or removed since
// the last call are seen.
EFI_STATUS EFIAPI LookupDynamicString(UINTN Key, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId) {
  const UINT32 Wanted = static_cast<UINT32>(Key);
  if (HiiHandle == nullptr || StringId == nullptr || Wanted > DYNAMIC_STRING_KEY_BOUND) return EFI_INVALID_PARAMETER;

  const DynamicStringEntry* Entry = nullptr;
  for (UINTN Index = 0; Index < DYNAMIC_STRING_ENTRY_COUNT; ++Index) {
    if (DynamicStringDirectory[Index].Key == Wanted) {
      Entry = &DynamicStringDirectory[Index];
      break;
    }
  }
  if (Entry == nullptr || Entry->FormSet == nullptr) return EFI_NOT_FOUND;

  PoolPtr<EFI_HII_HANDLE> Handles(FindPackageLists(Entry->FormSet));
  if (!Handles) return EFI_NOT_FOUND;
  *HiiHandle = Handles[0];
  *StringId = static_cast<EFI_STRING_ID>(Entry->StringId);
  return EFI_SUCCESS;
}
