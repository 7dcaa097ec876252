// Names and namespaces the companion drivers share.
#pragma once

#include "efi/Uefi.h"

namespace companion {

// Namespace of the companions' own variables.
inline constexpr EFI_GUID kCompanionVariableGuid = {
    0x6B0F3D52, 0x8E1A, 0x4C7B, {0x9A, 0x44, 0x1D, 0x2E, 0x7F, 0x30, 0xB5, 0x68}};
// Namespaces of the setup settings and the factory records.
inline constexpr EFI_GUID kSetupVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID kFactoryVariableGuid = {
    0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};

// The Security form set of the setup menus.
inline constexpr EFI_GUID kSecurityFormSetGuid = {
    0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}};

// Audio alerts played: two UINT32 counters {failure, success}, volatile.
inline constexpr CHAR16 kAlertsVariableName[] = u"CompanionAlerts";
// The password store (non-volatile, boot-service access only).
inline constexpr CHAR16 kPasswordStoreName[] = u"CompanionPasswords";
// The custom defaults (non-volatile, boot-service access only).
inline constexpr CHAR16 kCustomDefaultsName[] = u"CompanionCustomDefaults";

// Messages of the management-mode channel.
inline constexpr EFI_GUID kPlatformQueryMessageGuid = {
    0xFEFB7305, 0x20A7, 0x4780, {0x88, 0x48, 0xF8, 0xAC, 0xFE, 0xAE, 0xB7, 0x2E}};
inline constexpr EFI_GUID kFactoryDataMessageGuid = {
    0x3B46CDA7, 0x0BD6, 0x4323, {0xA0, 0x3B, 0xBD, 0xF9, 0x4A, 0x02, 0x3F, 0x0A}};
// The PI SMM communication region table in the configuration table.
inline constexpr EFI_GUID kCommunicationRegionTableGuid = {
    0x4E28CA50, 0xD582, 0x44AC, {0xA1, 0x1F, 0xE3, 0xD5, 0x65, 0x26, 0xDB, 0x34}};

}  // namespace companion
