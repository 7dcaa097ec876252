// The compiled setup menus: the shared string packages, the four forms
// packages and the table that ties each form set to its package.
//
// Every array is constant, 4-byte aligned data built at compile time
// (from driver/strings/packages/*.uni and driver/forms/src/*.vfr) and
// starts with a UINT32 total length that counts its own 4 bytes, followed
// by complete HII packages back to back.
#pragma once

#include "efi/UefiBase.h"

// 15 string packages: en-US, da-DA, de-DE, es-ES, fi-FI, fr-FR, it-IT,
// ja-JA, nl-BE, no-NO, pt-PT, sv-SV, zh-CN, zh-TW, ru-RU.
extern const UINT8 SetupStringPackages[];
// One forms package each.
extern const UINT8 MainFormPackage[];
extern const UINT8 SecurityFormPackage[];
extern const UINT8 AdvancedFormPackage[];
extern const UINT8 UefiDriversFormPackage[];

// Total length (prefix included) of a length-prefixed package array.
inline UINT32 PackageArrayLength(const UINT8* Array) {
  return (UINT32)Array[0] | ((UINT32)Array[1] << 8) | ((UINT32)Array[2] << 16) | ((UINT32)Array[3] << 24);
}

struct FormSetTableEntry {
  EFI_GUID FormSetGuid;       // also the package-list GUID
  const UINT8* FormsPackage;  // length-prefixed forms array
};
static_assert(sizeof(FormSetTableEntry) == 24);

inline constexpr UINTN FORM_SET_TABLE_ENTRIES = 4;
// Registration order: UEFI Drivers, Advanced, Security, Main.
extern const FormSetTableEntry FormSetTable[FORM_SET_TABLE_ENTRIES];

inline constexpr EFI_GUID UefiDriversFormSetGuid = {
    0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9}};
inline constexpr EFI_GUID AdvancedFormSetGuid = {
    0x61F90F18, 0x922D, 0x4F5A, {0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5}};
inline constexpr EFI_GUID SecurityFormSetGuid = {
    0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}};
inline constexpr EFI_GUID MainFormSetGuid = {
    0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}};
// Class GUIDs carried by the FORM_SET opcodes.
inline constexpr EFI_GUID SetupMenuClassGuid = {
    0x940591D7, 0xBF74, 0x4A56, {0xAF, 0xAC, 0xF7, 0xA0, 0x2B, 0xEA, 0xE0, 0x23}};
inline constexpr EFI_GUID DriverMenuClassGuid = {
    0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};
// The package list that holds only the strings.
inline constexpr EFI_GUID SetupStringsPackageListGuid = {
    0xA0A3FEC9, 0xFE9D, 0x4CE7, {0x8D, 0xB4, 0x9C, 0x54, 0xF3, 0xF1, 0x9E, 0x5A}};

constexpr bool FormSetGuidEquals(const EFI_GUID& A, const EFI_GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int I = 0; I < 8; ++I) {
    if (A.Data4[I] != B.Data4[I]) return false;
  }
  return true;
}
