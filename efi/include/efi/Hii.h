// HII packages, string blocks, IFR opcodes and the HII protocols
// (database, string, configuration routing, configuration access and
// form browser), laid out as the UEFI specification defines them.
#pragma once

#include "efi/UefiSpec.h"

// Fixes the byte layouts and call signatures through which a driver and UEFI firmware exchange
// setup forms, texts and settings. Package lists bring string blocks and IFR opcodes into the
// database, which answers with a handle; the string and browser protocols then take that handle.
// The IFR in a form package links prompts, questions and storage by 16-bit IDs, and the browser
// reaches the driver through the configuration access protocol. The on-disk style records are
// byte-packed and the protocol tables are ordered lists of function pointers, so reordering or
// resizing a field breaks the contract with the firmware; the static assertions catch many such
// changes at build time.
typedef VOID* EFI_HII_HANDLE;
typedef CHAR16* EFI_STRING;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT32 EFI_HII_FONT_STYLE;

// ---------------------------------------------------------------------------
// Packages
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
struct EFI_HII_PACKAGE_HEADER {
  // Shares one 32-bit word with Type and counts the package header too. A forms package of 0x123
  // bytes is stored as 0x02000123, that is the bytes 23 01 00 02. Adding Length to the package's
  // address gives the next package.
  UINT32 Length : 24;
  UINT32 Type : 8;
};
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  // Counts the whole list in bytes: this 20-byte header, the packages and the closing end package.
  UINT32 PackageLength;
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);
// 16 bytes of GUID plus 4 of length; the first package header starts right behind, at offset 20.
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

// A wildcard for queries and not the type of a stored package.
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
inline constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
inline constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
inline constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
inline constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
inline constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
inline constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
// Closes a package list. This package is a bare header, so its Length is 4.
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
// Start of the range 0xE0 to 0xFF, which is set aside for system firmware; a type in it has to be
// tested as a range and not against one value.
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// ---------------------------------------------------------------------------
// String packages
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // Covers the fixed fields plus the whole Language text with its NUL. For "en-US" that is 46 + 6
  // = 52.
  UINT32 HdrSize;
  // Distance from the start of the package, not from the end of this header, to the first string
  // block.
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // The array bound is a placeholder, so sizeof counts one character of the text. Compute sizes
  // from offsetof(Language), 46, plus the text length and its NUL.
  CHAR8 Language[1]; // ASCII, NUL-terminated, variable length
};
struct EFI_HII_STRING_BLOCK {
  // Blocks carry no common length field: a reader must derive the size of a block from its type to
  // find the next one. String IDs are not stored with the texts either; they follow from the
  // position, counted from 1.
  UINT8 BlockType;
};
struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // Moves the running string ID forward without defining texts. If the next ID would be 5, a
  // SkipCount of 300 makes the following text number 305.
  UINT16 SkipCount;
};
#pragma pack(pop)
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
// The window takes 16 * 2 = 32 bytes after offset 12, hence 44; LanguageName adds 2, which puts
// Language at 46.
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);
// 1 + 2 bytes. Without the packing the compiler would pad to 4 and a walk over the blocks would
// lose its place.
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);

inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
// One UTF-16 text with its NUL directly behind the block type, using up one string ID. The STRINGS
// variants hold a count and then that many texts, using up one ID for each.
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
// Gives a new ID to the text of an existing ID, which the block names, so the text is not stored
// twice.
inline constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
// Like SKIP2 but with a one-byte count, so it spans at most 255 IDs.
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
// The EXT blocks store their own length in 1, 2 or 4 bytes, which lets a reader step over an
// extension it does not know.
inline constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
inline constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

// Declared outside the packed regions, yet free of padding: the fields fall at offsets 0, 4 and 6.
// FontName is a variable-length text, so the real size exceeds sizeof for a non-empty name.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};

// ---------------------------------------------------------------------------
// IFR
// ---------------------------------------------------------------------------
inline constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
inline constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
inline constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
inline constexpr UINT8 EFI_IFR_IMAGE_OP = 0x04;
inline constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
inline constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
inline constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
inline constexpr UINT8 EFI_IFR_PASSWORD_OP = 0x08;
inline constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
// Opens a scope that holds a condition first and then the statements it governs, up to the
// matching end opcode. Gray-out and disable work the same way.
inline constexpr UINT8 EFI_IFR_SUPPRESS_IF_OP = 0x0A;
inline constexpr UINT8 EFI_IFR_LOCKED_OP = 0x0B;
inline constexpr UINT8 EFI_IFR_ACTION_OP = 0x0C;
inline constexpr UINT8 EFI_IFR_RESET_BUTTON_OP = 0x0D;
inline constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
inline constexpr UINT8 EFI_IFR_REF_OP = 0x0F;
inline constexpr UINT8 EFI_IFR_NO_SUBMIT_IF_OP = 0x10;
inline constexpr UINT8 EFI_IFR_INCONSISTENT_IF_OP = 0x11;
// From here to NOT, opcodes form conditions in postfix order: operands come first, then AND, OR or
// NOT combines the results already computed.
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_OP = 0x12;
inline constexpr UINT8 EFI_IFR_EQ_ID_ID_OP = 0x13;
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14;
inline constexpr UINT8 EFI_IFR_AND_OP = 0x15;
inline constexpr UINT8 EFI_IFR_OR_OP = 0x16;
inline constexpr UINT8 EFI_IFR_NOT_OP = 0x17;
inline constexpr UINT8 EFI_IFR_RULE_OP = 0x18;
inline constexpr UINT8 EFI_IFR_GRAY_OUT_IF_OP = 0x19;
inline constexpr UINT8 EFI_IFR_DATE_OP = 0x1A;
inline constexpr UINT8 EFI_IFR_TIME_OP = 0x1B;
inline constexpr UINT8 EFI_IFR_STRING_OP = 0x1C;
inline constexpr UINT8 EFI_IFR_REFRESH_OP = 0x1D;
inline constexpr UINT8 EFI_IFR_DISABLE_IF_OP = 0x1E;
inline constexpr UINT8 EFI_IFR_ORDERED_LIST_OP = 0x23;
inline constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
inline constexpr UINT8 EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25;
inline constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
inline constexpr UINT8 EFI_IFR_VARSTORE_DEVICE_OP = 0x27;
inline constexpr UINT8 EFI_IFR_VERSION_OP = 0x28;
// Closes the innermost open scope. One is needed for each opcode whose Scope bit is set, or the
// nesting of what follows shifts.
inline constexpr UINT8 EFI_IFR_END_OP = 0x29;
inline constexpr UINT8 EFI_IFR_TRUE_OP = 0x46;
inline constexpr UINT8 EFI_IFR_FALSE_OP = 0x47;
inline constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5B;
inline constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5C;
// Carries vendor data identified by a GUID; a reader that does not know the GUID can skip it by
// the header's Length.
inline constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;

// Question flags.
inline constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
// Asks the browser to report events on this question to the driver's Callback, identified by its
// QuestionId.
inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
inline constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
inline constexpr UINT8 EFI_IFR_FLAG_RECONNECT_REQUIRED = 0x40;
inline constexpr UINT8 EFI_IFR_FLAG_OPTIONS_ONLY = 0x80;

// One-of and numeric flags.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
// The size code is the base-2 logarithm of the byte width: 1 << 0 is 1 byte, 1 << 2 is 4 and 1 <<
// 3 is 8.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
// Mask for a two-bit field, not a flag: compare (Flags & 0x30) with the three values below. Flags
// 0x12 means a 4-byte value shown as unsigned decimal.
inline constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
inline constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;

// Option and checkbox flags.
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
// May be combined with the standard default: 0x10 | 0x20 = 0x30 marks one option as the default in
// both classes.
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;
// These bits belong in the checkbox's own Flags byte, not in the question header's Flags, where
// 0x01 means read-only.
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;

// Date and time flags.
inline constexpr UINT8 EFI_QF_DATE_YEAR_SUPPRESS = 0x01;
// The suppress bits combine: 0x02 | 0x04 hides month and day and leaves the year.
inline constexpr UINT8 EFI_QF_DATE_MONTH_SUPPRESS = 0x02;
inline constexpr UINT8 EFI_QF_DATE_DAY_SUPPRESS = 0x04;
// Mask for the storage field. NORMAL keeps the value in the question's variable store, TIME uses
// the system clock and WAKEUP the wake-up time.
inline constexpr UINT8 EFI_QF_DATE_STORAGE = 0x30;
inline constexpr UINT8 QF_DATE_STORAGE_NORMAL = 0x00;
inline constexpr UINT8 QF_DATE_STORAGE_TIME = 0x10;
inline constexpr UINT8 QF_DATE_STORAGE_WAKEUP = 0x20;
inline constexpr UINT8 QF_TIME_HOUR_SUPPRESS = 0x01;
inline constexpr UINT8 QF_TIME_MINUTE_SUPPRESS = 0x02;
inline constexpr UINT8 QF_TIME_SECOND_SUPPRESS = 0x04;
inline constexpr UINT8 QF_TIME_STORAGE = 0x30;
inline constexpr UINT8 QF_TIME_STORAGE_NORMAL = 0x00;
inline constexpr UINT8 QF_TIME_STORAGE_TIME = 0x10;
inline constexpr UINT8 QF_TIME_STORAGE_WAKEUP = 0x20;

// Value types of options, defaults and callbacks.
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
// The four numeric types have the same codes as EFI_IFR_NUMERIC_SIZE, so masking a numeric's Flags
// yields its value type: 0x11 & 0x03 = 0x01, a 16-bit number.
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
inline constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
inline constexpr UINT8 EFI_IFR_TYPE_TIME = 0x05;
inline constexpr UINT8 EFI_IFR_TYPE_DATE = 0x06;
inline constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
inline constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
inline constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
inline constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0A;
inline constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0B;
inline constexpr UINT8 EFI_IFR_TYPE_REF = 0x0C;

// EDK II extension opcodes carried in GUID opcodes.
inline constexpr UINT8 EFI_IFR_EXTEND_OP_LABEL = 0x00;
// These codes have a meaning only together with the GUID in the opcode that carries them; compare
// the GUID first.
inline constexpr UINT8 EFI_IFR_EXTEND_OP_BANNER = 0x01;
inline constexpr UINT8 EFI_IFR_EXTEND_OP_TIMEOUT = 0x02;
inline constexpr UINT8 EFI_IFR_EXTEND_OP_CLASS = 0x03;
inline constexpr UINT8 EFI_IFR_EXTEND_OP_SUBCLASS = 0x04;

#pragma pack(push, 1)
struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};
// Four packed bytes, year first in little-endian order: 2 January 2000 is D0 07 01 02.
struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};
// At 2 + 2 + 16 + 2 = 22 bytes the largest member of the value union, and so what sets its size.
struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};
// Holds no tag of its own: the type code that travels beside it says which member is valid. For a
// string question that member is a string ID, not a pointer to text.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};

struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  // Size of the whole opcode including these 2 bytes, at most 127 because of the 7 bits. Readers
  // advance by it, so a value below 2 would be malformed.
  UINT8 Length : 7;
  // Takes the top bit of the second byte. A 6-byte form opcode that opens a scope therefore begins
  // 01 86; with the bit clear it would be 01 06.
  UINT8 Scope : 1;
};
struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};
struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  // Ties the question to conditions that test it and to the driver's Callback, so it must be
  // unique within the form set; 0 is reserved.
  EFI_QUESTION_ID QuestionId;
  // Refers to the VarStoreId of a store declared earlier in the form set; 0 means the question has
  // no storage.
  EFI_VARSTORE_ID VarStoreId;
  // The kind of store decides the member: a name/value store uses VarName, a string ID, while a
  // buffer store uses VarOffset, a byte offset into it.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  // Takes the general question flags. The opcodes that add another Flags byte after this header
  // use that one for type-specific bits.
  UINT8 Flags;
};

struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  // The low two bits give the number of class GUIDs that follow. With none, the opcode is 39 - 16
  // = 23 bytes long, so sizeof is not its length in that case.
  UINT8 Flags;
  EFI_GUID ClassGuid[1];
};
// Only the common start of a GUID opcode; the vendor's data begins at offset 18.
struct EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
};
// EDK II extension: class, subclass and label carry one UINT16.
struct EFI_IFR_GUID_EXTENSION {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  // Falls on odd offset 19, which works only because the struct is packed.
  UINT16 Number;
};
struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  // The key by which EFI_IFR_DEFAULT entries name this default class; 0 is the standard class and
  // 1 manufacturing.
  UINT16 DefaultId;
};
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  // Byte size of the stored data, not of this opcode. A question's VarOffset plus its width has to
  // stay within it.
  UINT16 Size;
  // Start of a NUL-terminated ASCII name. For "Setup" the opcode is 22 + 6 = 28 bytes long.
  UINT8 Name[1];
};
struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  // Target of a REF opcode's FormId and of SendForm; nonzero and unique within the form set.
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};
struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};
struct EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
};
// The short form of the reference, which leads to a form in the same form set. Having a question
// header, it can also trigger the driver's Callback.
struct EFI_IFR_REF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
};
struct EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // ID of a string holding configuration text that is applied when the user selects the action.
  EFI_STRING_ID QuestionConfig;
};
// Serves one-of and numeric questions with 1-byte values. The size code in Flags must select the
// same width as the struct, since a reader uses it to locate the limits: 17 bytes here, 20 and 26
// for the wider variants.
struct EFI_IFR_ONE_OF_8 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  UINT8 MinValue, MaxValue, Step;
};
struct EFI_IFR_ONE_OF_16 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  UINT16 MinValue, MaxValue, Step;
};
struct EFI_IFR_ONE_OF_32 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  UINT32 MinValue, MaxValue, Step;
};
// One layout under two names; the OpCode alone tells a numeric from a one-of.
typedef EFI_IFR_ONE_OF_8 EFI_IFR_NUMERIC_8;
typedef EFI_IFR_ONE_OF_16 EFI_IFR_NUMERIC_16;
typedef EFI_IFR_ONE_OF_32 EFI_IFR_NUMERIC_32;
// Belongs to the one-of whose scope encloses it. The value starts at offset 6, so Header.Length is
// 7, 8 or 10 for a value of 1, 2 or 4 bytes, and sizeof alone falls short.
struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // value of 1, 2 or 4 bytes follows
};
struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
struct EFI_IFR_DATE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
typedef EFI_IFR_DATE EFI_IFR_TIME;
// Attaches a default to the enclosing question. The value starts at offset 5, making the opcode 7,
// 8 or 9 bytes long for the three sizes named below.
struct EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  // value follows: 2 bytes (UINT16), 3 (time) or 4 (date)
};
// A condition that is true while the question's current value equals Value; usable as an operand
// inside a suppress, gray-out or disable scope.
struct EFI_IFR_EQ_ID_VAL {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 Value;
};
// Fits opcodes without operands, such as END, TRUE or SUPPRESS_IF, whose Length is 2.
struct EFI_IFR_SIMPLE {
  EFI_IFR_OP_HEADER Header;
};
#pragma pack(pop)

static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);
// 4 + 2 + 2 + 2 + 1; the union counts once. The question structs below build on this 11, so a
// change here moves their fields as well.
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);
static_assert(sizeof(EFI_IFR_FORM_SET) == 39);
static_assert(sizeof(EFI_IFR_GUID) == 18);
static_assert(sizeof(EFI_IFR_GUID_EXTENSION) == 21);
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6);
// Checks an offset rather than sizeof because the name's length varies: 2 + 16 + 2 + 2 = 22.
static_assert(offsetof(EFI_IFR_VARSTORE, Name) == 22);
static_assert(sizeof(EFI_IFR_FORM) == 6);
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);
static_assert(sizeof(EFI_IFR_TEXT) == 8);
static_assert(sizeof(EFI_IFR_REF) == 15);
static_assert(sizeof(EFI_IFR_ACTION) == 15);
static_assert(sizeof(EFI_IFR_ONE_OF_8) == 17);
static_assert(sizeof(EFI_IFR_ONE_OF_16) == 20);
static_assert(sizeof(EFI_IFR_ONE_OF_32) == 26);
static_assert(sizeof(EFI_IFR_ONE_OF_OPTION) == 6);
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);
static_assert(sizeof(EFI_IFR_DATE) == 14);
static_assert(sizeof(EFI_IFR_DEFAULT) == 5);
static_assert(sizeof(EFI_IFR_EQ_ID_VAL) == 6);

// ---------------------------------------------------------------------------
// Browser actions
// ---------------------------------------------------------------------------
typedef UINTN EFI_BROWSER_ACTION;
// Sent before a new value is accepted, so an error from the Callback can reject it; CHANGED
// follows once the value has been taken.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGING = 0;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGED = 1;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_RETRIEVE = 2;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_OPEN = 3;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_CLOSE = 4;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_SUBMITTED = 5;
// From here on the browser asks the Callback to supply a default value. For the first three, the
// offset from 0x1000 equals the default ID: manufacturing is 1, so 0x1001.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_STANDARD = 0x1000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING = 0x1001;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_SAFE = 0x1002;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_PLATFORM = 0x2000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_HARDWARE = 0x3000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_FIRMWARE = 0x4000;

// Travels the other way from EFI_BROWSER_ACTION: the Callback writes it to tell the browser what
// to do next.
typedef UINTN EFI_BROWSER_ACTION_REQUEST;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_NONE = 0;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RESET = 1;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_EXIT = 3;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT = 4;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT = 5;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_APPLY = 6;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD = 7;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RECONNECT = 8;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY = 9;

// ---------------------------------------------------------------------------
// HII database protocol
// ---------------------------------------------------------------------------
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x01;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x02;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x04;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x08;

// Stays an incomplete type here, which is enough because the signatures below just pass pointers
// to it.
struct EFI_HII_KEYBOARD_LAYOUT;
struct EFI_HII_DATABASE_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_NOTIFY)(UINT8 PackageType, const EFI_GUID* PackageGuid, const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);
// DriverHandle links the list to the driver whose configuration access protocol serves its forms.
// The returned Handle is what later calls use to name the list.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_NEW_PACK)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_REMOVE_PACK)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_UPDATE_PACK)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
// HandleBufferLength is in bytes, not handles, and is updated on return. With too small a buffer
// the call gives EFI_BUFFER_TOO_SMALL and the size needed, so callers usually ask twice.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_LIST_PACKS)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType, const EFI_GUID* PackageGuid, UINTN* HandleBufferLength, EFI_HII_HANDLE* Handle);
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_EXPORT_PACKS)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN* BufferSize, EFI_HII_PACKAGE_LIST_HEADER* Buffer);
// PackageGuid goes with EFI_HII_PACKAGE_TYPE_GUID and must be NULL for other package types. Keep
// NotifyHandle: it is needed to unregister.
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_REGISTER_NOTIFY)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType, const EFI_GUID* PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE* NotifyHandle);
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_UNREGISTER_NOTIFY)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HANDLE NotificationHandle);
typedef EFI_STATUS(EFIAPI* EFI_HII_FIND_KEYBOARD_LAYOUTS)(const EFI_HII_DATABASE_PROTOCOL* This, UINT16* KeyGuidBufferLength, EFI_GUID* KeyGuidBuffer);
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid, UINT16* KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
typedef EFI_STATUS(EFIAPI* EFI_HII_SET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid);
typedef EFI_STATUS(EFIAPI* EFI_HII_DATABASE_GET_PACK_HANDLE)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE PackageListHandle, EFI_HANDLE* DriverHandle);
// The firmware fills this table, and calls go by slot position; swapping two members would compile
// and call the wrong service.
struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
// 11 pointers of 8 bytes, which also stops a build for a 32-bit target.
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);

// ---------------------------------------------------------------------------
// HII string protocol
// ---------------------------------------------------------------------------
struct EFI_HII_STRING_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_HII_NEW_STRING)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID* StringId, const CHAR8* Language, const CHAR16* LanguageName, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
// Takes Language before PackageList, unlike the other functions here. StringSize is in bytes with
// the NUL; if it is too small, the needed size comes back with EFI_BUFFER_TOO_SMALL.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_STRING)(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16* String, UINTN* StringSize, EFI_FONT_INFO** StringFontInfo);
typedef EFI_STATUS(EFIAPI* EFI_HII_SET_STRING)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8* Language, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
// Yields one ASCII text with the language codes separated by semicolons; LanguagesSize follows the
// same two-call pattern as StringSize.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_LANGUAGES)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, CHAR8* Languages, UINTN* LanguagesSize);
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_2ND_LANGUAGES)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, const CHAR8* PrimaryLanguage, CHAR8* SecondaryLanguages, UINTN* SecondaryLanguagesSize);
struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);

// ---------------------------------------------------------------------------
// HII configuration routing protocol
// ---------------------------------------------------------------------------
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
// Progress is set to a place inside Request, showing how far parsing got, and must not be freed.
// Results is a new pool text that the caller frees.
typedef EFI_STATUS(EFIAPI* EFI_HII_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request, CHAR16** Progress, CHAR16** Results);
typedef EFI_STATUS(EFIAPI* EFI_HII_EXPORT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CHAR16** Results);
typedef EFI_STATUS(EFIAPI* EFI_HII_ROUTE_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Configuration, CHAR16** Progress);
typedef EFI_STATUS(EFIAPI* EFI_HII_BLOCK_TO_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigRequest, const UINT8* Block, UINTN BlockSize, CHAR16** Config, CHAR16** Progress);
// On success BlockSize returns the index of the last byte written, not a count: writing 2 bytes at
// offset 4 gives 5. On input it is the size of Block.
typedef EFI_STATUS(EFIAPI* EFI_HII_CONFIG_TO_BLOCK)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp, UINT8* Block, UINTN* BlockSize, CHAR16** Progress);
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_ALT_CFG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp, const EFI_GUID* Guid, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const UINT16* AltCfgId, CHAR16** AltCfgResp);
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);

// ---------------------------------------------------------------------------
// HII configuration access protocol (installed by drivers)
// ---------------------------------------------------------------------------
struct EFI_HII_CONFIG_ACCESS_PROTOCOL;
// Has the shape of the routing protocol's function but a different This. The router picks the
// driver from the header of the request and calls this for that driver's part.
typedef EFI_STATUS(EFIAPI* EFI_HII_ACCESS_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request, CHAR16** Progress, CHAR16** Results);
typedef EFI_STATUS(EFIAPI* EFI_HII_ACCESS_ROUTE_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration, CHAR16** Progress);
// Type selects the valid member of Value, which the driver may also fill, for instance when asked
// for a default. Actions it does not handle are answered with EFI_UNSUPPORTED.
typedef EFI_STATUS(EFIAPI* EFI_HII_ACCESS_FORM_CALLBACK)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value, EFI_BROWSER_ACTION_REQUEST* ActionRequest);
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);

// ---------------------------------------------------------------------------
// Form browser 2 protocol
// ---------------------------------------------------------------------------
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

struct EFI_FORM_BROWSER2_PROTOCOL;
// Handle points to an array of HandleCount package lists. FormId 0 starts at the first form, and
// NULL ScreenDimensions uses the whole screen.
typedef EFI_STATUS(EFIAPI* EFI_SEND_FORM2)(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handle, UINTN HandleCount, EFI_GUID* FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR* ScreenDimensions, EFI_BROWSER_ACTION_REQUEST* ActionRequest);
// RetrieveData gives the direction: TRUE copies the browser's current, possibly unsaved, values
// into ResultsData; FALSE passes ResultsData to the browser to update them.
typedef EFI_STATUS(EFIAPI* EFI_BROWSER_CALLBACK2)(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize, CHAR16* ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid, const CHAR16* VariableName);
struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
