// Text helpers of the system-information fill: cache sizes, texts taken
// from variables, and the two line splits that write straight into the
// Main package list through the dynamic-string directory.
#pragma once

#include "efi/Uefi.h"

// Characters of the cache-size text buffer, terminator included.
inline constexpr UINTN CACHE_SIZE_TEXT_CHARACTERS = 12;
// Texts up to this many characters stay on one line.
inline constexpr UINTN SYSINFO_LINE_CHARACTERS = 50;
inline constexpr UINTN SYSINFO_MAX_LINES = 5;

// "%d%s" of a cache-size word: bit 15 set counts 64 KB units, else KB;
// 0 gives "0"; the unit steps from " KB" to " MB" and " GB" while the size
// is a multiple of 1024. Buffer holds CACHE_SIZE_TEXT_CHARACTERS.
VOID FormatCacheSize(UINT16 SizeWord, CHAR16* Buffer);

// The size in KB of a cache-size word (bit 15 set: 64 KB units).
UINT32 CacheSizeInKb(UINT16 SizeWord);

// "%d%s" of a size in KB, with the units of FormatCacheSize.
VOID FormatCacheSizeInKb(UINT32 SizeInKb, CHAR16* Buffer);

// A new terminated copy of the UTF-16 text at the start of Data: up to its
// first NUL, or all Size / 2 characters when the data holds none. NULL when
// the pool is short.
CHAR16* TextFromVariableData(const VOID* Data, UINTN Size);

// Spreads Text over two keys when it is longer than 50 characters (first
// half rounded up on FirstKey, the rest on SecondKey) and records in
// SetupMemFlags byte 0 whether it did. Cuts Text in place. Nothing changes
// when SetupMemFlags cannot be read.
VOID SplitTextInTwo(CHAR16* Text, UINTN FirstKey, UINTN SecondKey);

// Spreads Text (at most 249 characters) over up to five keys of about
// equal lines of at most 50 characters and records the line count in
// SetupMemFlags byte 1. Cuts Text in place. Nothing changes when
// SetupMemFlags cannot be read.
VOID SplitTextInLines(CHAR16* Text, const UINTN* Keys);
