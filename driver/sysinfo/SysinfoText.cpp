// Cache-size texts, texts from variables and the line splits.
#include "sysinfo/SysinfoText.h"

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "strings/SetupStrings.h"
#include "sysinfo/DynamicStringDirectory.h"
#include "sysinfo/SysinfoLayout.h"

namespace {

namespace MemFlags = SysinfoLayout::SetupMemFlags;

constexpr UINT16 CACHE_SIZE_64K_UNITS = 0x8000;
constexpr UINT32 CACHE_64K_IN_KB = 64;
constexpr const CHAR16* CacheUnits[] = {u" KB", u" MB", u" GB"};

// SetupMemFlags with the attributes it has; FALSE when it cannot be read.
BOOLEAN ReadMemFlags(UINT8* Flags, UINT32* Attributes) {
  if (gSetup.RuntimeServices == nullptr) return FALSE;
  ZeroMem(Flags, MemFlags::Size);
  UINTN Size = MemFlags::Size;
  *Attributes = 0;
  return EFI_ERROR(gSetup.RuntimeServices->GetVariable(MemFlags::Name, &SetupVariableGuid, Attributes, &Size, Flags))
             ? FALSE
             : TRUE;
}

VOID WriteMemFlags(const UINT8* Flags, UINT32 Attributes) {
  (void)gSetup.RuntimeServices->SetVariable(MemFlags::Name, &SetupVariableGuid, Attributes, MemFlags::Size, Flags);
}

// Sets the string of Key in its package list, every language, straight
// through the directory.
VOID SetKeyDirectly(UINTN Key, const CHAR16* Text) {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  if (LookupDynamicString(Key, &Handle, &Id) == EFI_SUCCESS) (void)SetSetupString(Handle, Id, Text);
}

}  // namespace

UINT32 CacheSizeInKb(UINT16 SizeWord) {
  return (SizeWord & CACHE_SIZE_64K_UNITS) != 0 ? (SizeWord & 0x7FFFu) * CACHE_64K_IN_KB : SizeWord;
}

VOID FormatCacheSize(UINT16 SizeWord, CHAR16* Buffer) { FormatCacheSizeInKb(CacheSizeInKb(SizeWord), Buffer); }

VOID FormatCacheSizeInKb(UINT32 SizeInKb, CHAR16* Buffer) {
  const UINTN BufferSize = CACHE_SIZE_TEXT_CHARACTERS * sizeof(CHAR16);
  UINT32 Size = SizeInKb;
  if (Size == 0) {
    UnicodeSPrint(Buffer, BufferSize, u"0");
    return;
  }
  UINTN Unit = 0;
  while (Size % 1024 == 0 && Unit + 1 < sizeof(CacheUnits) / sizeof(CacheUnits[0])) {
    Size /= 1024;
    ++Unit;
  }
  UnicodeSPrint(Buffer, BufferSize, u"%d%s", static_cast<int>(Size), CacheUnits[Unit]);
}

CHAR16* TextFromVariableData(const VOID* Data, UINTN Size) {
  const UINTN Capacity = Size / sizeof(CHAR16);
  const CHAR16* Source = static_cast<const CHAR16*>(Data);
  UINTN Length = 0;
  while (Source != nullptr && Length < Capacity && Source[Length] != 0) ++Length;
  CHAR16* Text = static_cast<CHAR16*>(BaseAllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  if (Length > 0) CopyMem(Text, Source, Length * sizeof(CHAR16));
  Text[Length] = 0;
  return Text;
}

VOID SplitTextInTwo(CHAR16* Text, UINTN FirstKey, UINTN SecondKey) {
  if (Text == nullptr) return;
  UINT8 Flags[MemFlags::Size];
  UINT32 Attributes = 0;
  if (!ReadMemFlags(Flags, &Attributes)) return;

  Flags[MemFlags::AssetTagTwoLines] = 0;
  const UINTN Length = StrLen(Text);
  if (Length > SYSINFO_LINE_CHARACTERS) {
    Flags[MemFlags::AssetTagTwoLines] = 1;
    const UINTN Half = (Length + 1) / 2;
    SetKeyDirectly(SecondKey, Text + Half);
    Text[Half] = 0;
    SetKeyDirectly(FirstKey, Text);
  }
  WriteMemFlags(Flags, Attributes);
}

VOID SplitTextInLines(CHAR16* Text, const UINTN* Keys) {
  if (Text == nullptr || Keys == nullptr) return;
  UINT8 Flags[MemFlags::Size];
  UINT32 Attributes = 0;
  if (!ReadMemFlags(Flags, &Attributes)) return;

  const UINTN Length = StrLen(Text);
  UINTN Count = Length <= SYSINFO_LINE_CHARACTERS ? 1 : (Length + SYSINFO_LINE_CHARACTERS - 1) / SYSINFO_LINE_CHARACTERS;
  // The caller's work buffer holds at most 249 characters; a longer text
  // keeps five lines.
  if (Count > SYSINFO_MAX_LINES) Count = SYSINFO_MAX_LINES;
  Flags[MemFlags::FeatureByteLines] = static_cast<UINT8>(Count);

  // Line starts: n / count characters each, one more for the first
  // n mod count lines.
  UINTN Starts[SYSINFO_MAX_LINES] = {};
  const UINTN Base = Length / Count;
  const UINTN Longer = Length % Count;
  for (UINTN Line = 1; Line < Count; ++Line) Starts[Line] = Starts[Line - 1] + Base + (Line - 1 < Longer ? 1 : 0);

  // From the last line to the first: each line ends where the next began.
  for (UINTN Line = Count; Line-- > 0;) {
    SetKeyDirectly(Keys[Line], Text + Starts[Line]);
    Text[Starts[Line]] = 0;
  }
  WriteMemFlags(Flags, Attributes);
}
