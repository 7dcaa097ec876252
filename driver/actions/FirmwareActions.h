// The five menu items that reach beyond the setup forms: two start
// firmware applications, one restarts the machine into the option-ROM
// management application, two keep the fast-boot flag of the extended
// CMOS bank in step with the "Advanced" menu. Each is an ActionHandler of
// CallbackActionTable; each first checks its record and acts only on the
// user's choice (CHANGED; CHANGING for the goto 0xF001), answering
// EFI_UNSUPPORTED to every other browser action and EFI_INVALID_PARAMETER
// to a NULL record or a question that is not its own.
//
// Extended CMOS bank: the upper 128 bytes, reached by writing the byte's
// index to port 0x72 and then reading or writing port 0x73. Every access
// selects its index immediately before the data access, a
// read-modify-write selects it again for the write. Bytes used:
//   0x6B bit 0   fast-boot flag (1 = on); bits 1-7 are preserved
//   0x6C         cleared with a restart request
//   0x6D         restart request code; 0x0D = option-ROM management
//   0x6E         cleared with a restart request
#pragma once

#include "actions/CallbackArgs.h"

inline constexpr EFI_GUID DiagnosticsApplicationFile = {
    0xAF8898C9, 0x9B92, 0x4556, {0x83, 0x18, 0xE4, 0x25, 0xC9, 0xDE, 0x0A, 0x65}};
inline constexpr EFI_GUID BiosUpdateApplicationFile = {
    0xB1DAC9BD, 0x132E, 0x4F9F, {0xB2, 0xCA, 0x14, 0xFD, 0xC6, 0x5B, 0xD6, 0x61}};

inline constexpr UINT8 EXTENDED_CMOS_FAST_BOOT = 0x6B;
inline constexpr UINT8 EXTENDED_CMOS_FAST_BOOT_BIT = 0x01;
inline constexpr UINT8 EXTENDED_CMOS_RESTART_LOW = 0x6C;
inline constexpr UINT8 EXTENDED_CMOS_RESTART_CODE = 0x6D;
inline constexpr UINT8 EXTENDED_CMOS_RESTART_HIGH = 0x6E;
inline constexpr UINT8 RESTART_INTO_OPTION_ROM_MANAGEMENT = 0x0D;

// Load options of the BIOS update application: 0x17 and 23 zero bytes.
inline constexpr UINT32 BIOS_UPDATE_LOAD_OPTIONS_SIZE = 24;
inline constexpr UINT8 BIOS_UPDATE_LOAD_OPTIONS_TAG = 0x17;

// "System Diagnostics" (0x1001): the largest graphics mode of the console
// (greatest width, then height; the first of equal modes; modes whose query
// fails passed over; mode 0 when none answers), clear, the diagnostics
// application, the first exact 1024 x 768 mode (none: the mode stays),
// clear. EFI_SUCCESS whatever the application did. Without graphics output
// on the console handle no mode is changed.
EFI_STATUS EFIAPI SystemDiagnosticsAction(CallbackArgs* Args);

// "Update BIOS Using Local Media" (0x1002): the BIOS update application
// with its 24 option bytes. EFI_SUCCESS whatever the application did.
EFI_STATUS EFIAPI UpdateBiosAction(CallbackArgs* Args);

// "Configure Option ROM Launch Policy" (0x3001): clears the fast-boot bit,
// whatever policy was chosen. EFI_SUCCESS.
EFI_STATUS EFIAPI OptionRomLaunchPolicyAction(CallbackArgs* Args);

// "Fast Boot" (0x3002): the fast-boot bit follows byte 2 of the browser's
// copy of KX_BootOptions (1 sets it, any other value clears it), at once,
// before anything is saved. EFI_NOT_FOUND and CMOS unchanged when the
// browser holds no copy.
EFI_STATUS EFIAPI FastBootAction(CallbackArgs* Args);

// "3rd Party Option ROM Management" (0xF001, a goto: acts on CHANGING):
// when the exit service lets setup be left (PrepareRestart TRUE), writes
// the restart request (0x6D = 0x0D, then 0x6C = 0, then 0x6E = 0) and
// resets the machine cold. EFI_SUCCESS; exit service absent or refusing:
// nothing written, no reset, setup stays.
EFI_STATUS EFIAPI OptionRomManagementAction(CallbackArgs* Args);
