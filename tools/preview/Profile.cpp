// Machine profiles: JSON reading and checking, the built-in profile and
// the layout table the variables are named by.
#include "preview/Profile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/SetupVariables.h"
#include "efi/Guids.h"
#include "forms/SetupLayouts.h"
#include "sim/Text.h"

namespace preview {
namespace {

using Json = nlohmann::json;

// Short forms of the UEFI attribute bits; ReadVariable combines them from the "NV", "BS" and "RT"
// entries of a profile.
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kRt = EFI_VARIABLE_RUNTIME_ACCESS;

struct StatusName {
  const char* name;
  EFI_STATUS status;
};
// The statuses a profile can name. StatusFromName searches this table, so a status that is missing
// here is rejected by Reader::Status.
const StatusName kStatusNames[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_NOT_STARTED", EFI_NOT_STARTED},
    {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_CRC_ERROR", EFI_CRC_ERROR},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
};

// Words a JSON value for the "found ..." part of an error. Texts go through dump(), which adds
// quotes and escapes and so keeps a line break inside the text from splitting the message. Lists
// and objects are only named, because their content could be long.
std::string Found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::string: return "the text " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.dump();
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

// Builds the list of known fields for Reader::Object; the separator is left out while the result
// is still empty.
std::string Join(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// Paths name the place of a problem the way a user would write it: Child("", "clock") is "clock",
// Child("smbios", "records") is "smbios.records", and Index adds "[3]" for the fourth entry.
std::string Child(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Reads a whole text as an unsigned 64-bit number, decimal or hexadecimal after "0x". Signs,
// spaces and trailing characters are refused. A leading zero does not mean octal, so "010" is ten.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  // More than two characters are required so that at least one digit follows the prefix. A bare
  // "0x" stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Tests for overflow before multiplying, because unsigned arithmetic would wrap unnoticed.
    // With value 1844674407370955161 in base 10, digit 5 gives exactly the maximum and passes; for
    // digit 6 the limit drops to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Reads one profile, remembering the first problem.
class Reader {
 public:
  // The source goes in front of each error, and the folder is the base for a relative SMBIOS dump
  // path. A Reader serves one profile: its error is never cleared, so a second use would still see
  // the first problem.
  Reader(std::string source, std::filesystem::path folder) : source_(std::move(source)), folder_(std::move(folder)) {}

  // Records a problem and returns false, so that a bool method can end with "return Fail(...)".
  // Only the first call has an effect; a caller further up that also fails cannot replace the more
  // exact message from deeper down. The expected text has to read on after the word "expected", as
  // in "p.json: clock: expected a time ..., found 5".
  bool Fail(const std::string& path, const std::string& expected, const Json* found = nullptr) {
    if (error_.empty()) {
      error_ = source_ + ": " + (path.empty() ? std::string("the profile") : path) + ": expected " + expected;
      if (found != nullptr) error_ += ", found " + Found(*found);
    }
    return false;
  }
  const std::string& Error() const { return error_; }

  // Checks the shape only: the value is an object and has no key outside the list. This turns a
  // misspelt optional field into an error instead of a setting that is quietly ignored. Whether a
  // required key is there remains the caller's check. A new profile field has to be added to the
  // list passed here as well.
  bool Object(const Json& value, const std::string& path, std::initializer_list<const char*> keys) {
    if (!value.is_object()) return Fail(path, "an object", &value);
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; })) {
        return Fail(Child(path, it.key()), "no such field (known fields: " + Join(keys) + ")");
      }
    }
    return true;
  }

  // Accepts a JSON integer or a text that ParseNumber understands, which is how profiles write
  // hexadecimal, since JSON has no such notation. Both limits are inclusive. Fractions such as 1.0
  // are refused even when their value is whole.
  std::optional<std::uint64_t> Number(const Json& value, const std::string& path, std::uint64_t minimum,
                                      std::uint64_t maximum) {
    std::optional<std::uint64_t> number;
    if (value.is_number_unsigned()) {
      // The library tells signed from unsigned integers. A signed one is used only when it is not
      // negative, because the cast would turn -1 into a huge number.
      number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_string()) {
      number = ParseNumber(value.get<std::string>());
    }
    // Missing, too small and too large share one message, which states the range and shows the
    // value as it was written.
    if (!number || *number < minimum || *number > maximum) {
      Fail(path, "a number from " + std::to_string(minimum) + " to " + std::to_string(maximum), &value);
      return std::nullopt;
    }
    return number;
  }

  // Returns the text unchanged. With nonEmpty set, "" is treated like a wrong type, only with a
  // different wording.
  std::optional<std::string> Text(const Json& value, const std::string& path, bool nonEmpty = false) {
    if (!value.is_string() || (nonEmpty && value.get<std::string>().empty())) {
      Fail(path, nonEmpty ? "a text that is not empty" : "a text", &value);
      return std::nullopt;
    }
    return value.get<std::string>();
  }

  std::optional<bool> Bool(const Json& value, const std::string& path) {
    if (!value.is_boolean()) {
      Fail(path, "true or false", &value);
      return std::nullopt;
    }
    return value.get<bool>();
  }

  // A status has to be given by name; a number is refused even if it would be a valid EFI_STATUS
  // value.
  std::optional<EFI_STATUS> Status(const Json& value, const std::string& path) {
    if (value.is_string()) {
      if (auto status = StatusFromName(value.get<std::string>())) return status;
    }
    Fail(path, "a status name such as \"EFI_SUCCESS\" or \"EFI_DEVICE_ERROR\"", &value);
    return std::nullopt;
  }

  // Converts a text through HexBytes and, when a size is given, insists on it. Without a size an
  // empty result gets through, so a caller that needs content has to test for that itself, as
  // ReadVariable does for "data".
  std::optional<std::vector<std::uint8_t>> Bytes(const Json& value, const std::string& path,
                                                 std::optional<std::size_t> exactly = std::nullopt) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (value.is_string()) bytes = HexBytes(value.get<std::string>());
    if (!bytes || (exactly && bytes->size() != *exactly)) {
      Fail(path,
           exactly ? "a text of " + std::to_string(*exactly) + " hexadecimal bytes (\"01 02 ...\")"
                   : std::string("a text of hexadecimal bytes (\"01 02 ...\")"),
           &value);
      return std::nullopt;
    }
    return bytes;
  }

  std::optional<EFI_TIME> Clock(const Json& value, const std::string& path) {
    const std::string expected = "a time \"YYYY-MM-DDTHH:MM:SS\" (year 1900-9999)";
    if (!value.is_string()) {
      Fail(path, expected, &value);
      return std::nullopt;
    }
    const std::string text = value.get<std::string>();
    unsigned year, month, day, hour, minute, second;
    char tail = 0;
    // The %c after the seconds is there to catch surplus text: exactly six conversions mean that
    // all the numbers were read and nothing followed. The length test enforces the leading zeros,
    // since the widths in the format are only upper limits and "2024-5-14T9:30:00" would otherwise
    // be read too.
    if (text.size() != 19 || std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour,
                                         &minute, &second, &tail) != 6) {
      Fail(path, expected, &value);
      return std::nullopt;
    }
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested first because it indexes kDays. The bool adds one day to February in a
    // leap year, so February 29 passes for 2024 and fails for 2023.
    const bool dayOk = month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] + (month == 2 && leap);
    if (year < 1900 || year > 9999 || !dayOk || hour > 23 || minute > 59 || second > 59) {
      Fail(path, expected + " that exists", &value);
      return std::nullopt;
    }
    EFI_TIME time{};
    time.Year = static_cast<UINT16>(year);
    time.Month = static_cast<UINT8>(month);
    time.Day = static_cast<UINT8>(day);
    time.Hour = static_cast<UINT8>(hour);
    time.Minute = static_cast<UINT8>(minute);
    time.Second = static_cast<UINT8>(second);
    time.TimeZone = 0x07FF;  // EFI_UNSPECIFIED_TIMEZONE
    return time;
  }

  // The three short names stand for namespaces a profile uses often; anything else has to parse as
  // a GUID. The names are case-sensitive.
  std::optional<EFI_GUID> Guid(const Json& value, const std::string& path) {
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (text == "setup") return SetupVariableGuid;
      if (text == "factory") return FactoryVariableGuid;
      if (text == "global") return gEfiGlobalVariableGuid;
      if (auto guid = sim::ParseGuid(text)) return guid;
    }
    Fail(path, "\"setup\", \"factory\", \"global\" or a GUID such as \"FB3B9ECE-4ABA-4933-B49D-B4D67D892351\"",
         &value);
    return std::nullopt;
  }

  std::optional<sim::MmHandlerMode> HandlerMode(const Json& value, const std::string& path) {
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (text == "answer") return sim::MmHandlerMode::Answer;
      if (text == "silent") return sim::MmHandlerMode::Silent;
      if (text == "absent") return sim::MmHandlerMode::Absent;
    }
    Fail(path, "\"answer\", \"silent\" or \"absent\"", &value);
    return std::nullopt;
  }

  // A map of small numbers ("0": 1) as written in JSON objects.
  std::optional<std::map<std::uint8_t, std::uint8_t>> ByteMap(const Json& value, const std::string& path) {
    if (!value.is_object()) {
      Fail(path, "an object of numbers such as {\"0\": 1}", &value);
      return std::nullopt;
    }
    // JSON keys are always texts, so they go through ParseNumber and may be written as "1" or
    // "0x01". Two spellings of the same number share one entry, and the one visited last decides.
    std::map<std::uint8_t, std::uint8_t> out;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const auto key = ParseNumber(it.key());
      if (!key || *key > 255) {
        Fail(Child(path, it.key()), "a key that is a number from 0 to 255");
        return std::nullopt;
      }
      const auto byte = Number(it.value(), Child(path, it.key()), 0, 255);
      if (!byte) return std::nullopt;
      out[static_cast<std::uint8_t>(*key)] = static_cast<std::uint8_t>(*byte);
    }
    return out;
  }

  // Fills the profile from the root object and stops at the first problem. By then the profile may
  // be partly filled, so it is of use only when the result is true.
  bool Read(const Json& root, Profile* profile);

 private:
  bool ReadProcessor(const Json& value, Profile* profile);
  bool ReadSmbios(const Json& value, Profile* profile);
  bool ReadRecord(const Json& value, const std::string& path, SmbiosRecordSpec* record);
  bool ReadGraphics(const Json& value, Profile* profile);
  bool ReadServices(const Json& value, Profile* profile);
  bool ReadVariable(const Json& value, const std::string& path, VariableSpec* variable);

  std::string source_;
  std::filesystem::path folder_;
  std::string error_;
};

bool Reader::Read(const Json& root, Profile* profile) {
  // The error path is empty at this level; Fail then writes "the profile" in its place.
  if (!Object(root, "", {"name", "description", "platformLanguage", "clock", "processor", "smbios", "graphics",
                         "applications", "services", "variables", "beforeSetup"})) {
    return false;
  }
  // Looked up before use, here and everywhere else in the class: operator[] on a const Json must
  // not be given a key that does not exist. The name is the only required field at the top level.
  if (!root.contains("name")) return Fail("name", "the profile's name (a text)");
  auto name = Text(root["name"], "name", true);
  if (!name) return false;
  profile->name = *name;
  if (root.contains("description")) {
    auto text = Text(root["description"], "description");
    if (!text) return false;
    profile->description = *text;
  }
  if (root.contains("platformLanguage")) {
    auto language = Text(root["platformLanguage"], "platformLanguage", true);
    if (!language) return false;
    // Checks only that the text looks like a language code: up to 16 characters, letters, digits
    // and hyphens. Whether a string package exists for it is not known at this point.
    const bool plausible = language->size() <= 16 && std::all_of(language->begin(), language->end(), [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
                           });
    if (!plausible) return Fail("platformLanguage", "a language code such as \"en-US\"", &root["platformLanguage"]);
    profile->platformLanguage = *language;
  }
  if (root.contains("clock")) {
    auto clock = Clock(root["clock"], "clock");
    if (!clock) return false;
    profile->clock = clock;
  }
  if (root.contains("processor") && !ReadProcessor(root["processor"], profile)) return false;
  if (root.contains("smbios") && !ReadSmbios(root["smbios"], profile)) return false;
  if (root.contains("graphics") && !ReadGraphics(root["graphics"], profile)) return false;
  if (root.contains("applications")) {
    const Json& list = root["applications"];
    if (!list.is_array()) return Fail("applications", "a list of \"diagnostics\" and \"biosUpdate\"", &list);
    // A list that is present is complete, so both flags are cleared first. An empty list turns
    // both applications off, while a profile without the field keeps the defaults.
    profile->diagnostics = profile->biosUpdate = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // An entry that is not a text becomes an empty name, which fits neither choice and so ends
      // in the same error as an unknown one.
      const std::string name = list[i].is_string() ? list[i].get<std::string>() : std::string();
      if (name == "diagnostics") {
        profile->diagnostics = true;
      } else if (name == "biosUpdate") {
        profile->biosUpdate = true;
      } else {
        return Fail(Index("applications", i), "\"diagnostics\" or \"biosUpdate\"", &list[i]);
      }
    }
  }
  if (root.contains("services") && !ReadServices(root["services"], profile)) return false;
  // The two lists have the same format and differ only in the profile member they fill. The key
  // also serves as the error path, as in "beforeSetup[0]".
  for (const char* key : {"variables", "beforeSetup"}) {
    if (!root.contains(key)) continue;
    const Json& list = root[key];
    if (!list.is_array()) return Fail(key, "a list of variables", &list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      VariableSpec variable;
      if (!ReadVariable(list[i], Index(key, i), &variable)) return false;
      (std::string_view(key) == "variables" ? profile->variables : profile->beforeSetup).push_back(std::move(variable));
    }
  }
  return true;
}

bool Reader::ReadProcessor(const Json& value, Profile* profile) {
  if (!Object(value, "processor", {"signature", "microcode"})) return false;
  if (value.contains("signature")) {
    // The upper limit is the largest 32-bit value, so the cast below cannot lose bits. The
    // microcode revision is handled alike.
    auto signature = Number(value["signature"], "processor.signature", 0, 0xFFFFFFFF);
    if (!signature) return false;
    profile->processorSignature = static_cast<std::uint32_t>(*signature);
  }
  if (value.contains("microcode")) {
    auto revision = Number(value["microcode"], "processor.microcode", 0, 0xFFFFFFFF);
    if (!revision) return false;
    profile->microcodeRevision = static_cast<std::uint32_t>(*revision);
  }
  return true;
}

bool Reader::ReadSmbios(const Json& value, Profile* profile) {
  if (!Object(value, "smbios", {"dump", "records"})) return false;
  // Equal answers mean that both fields are there or neither is. An SMBIOS table comes from
  // exactly one source, so both cases are errors.
  if (value.contains("dump") == value.contains("records")) {
    return Fail("smbios", "either \"dump\" (a file) or \"records\" (a list)");
  }
  if (value.contains("dump")) {
    auto file = Text(value["dump"], "smbios.dump", true);
    if (!file) return false;
    std::filesystem::path path(*file);
    // A relative path counts from the folder given to the Reader, which LoadProfile sets to the
    // profile's own folder. A profile and its dump can therefore be moved together and used from
    // any working directory.
    if (path.is_relative()) path = folder_ / path;
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // being a file and gives the same message. Only existence is tested here, the content is not
    // read.
    if (!std::filesystem::is_regular_file(path, ec)) {
      return Fail("smbios.dump", "a dump file that exists (" + path.string() + " is not one)");
    }
    profile->smbiosDump = path;
    return true;
  }
  const Json& records = value["records"];
  if (!records.is_array() || records.empty()) return Fail("smbios.records", "a list of records", &records);
  std::vector<std::uint16_t> handles;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SmbiosRecordSpec record;
    if (!ReadRecord(records[i], Index("smbios.records", i), &record)) return false;
    // SMBIOS records refer to each other by handle, so a handle has to be unique. The parsed
    // numbers are compared, so 16 and "0x10" collide.
    if (std::find(handles.begin(), handles.end(), record.handle) != handles.end()) {
      return Fail(Index("smbios.records", i) + ".handle", "a handle no other record has", &records[i]["handle"]);
    }
    handles.push_back(record.handle);
    profile->smbiosRecords.push_back(std::move(record));
  }
  return true;
}

// Builds one record from typed fields at given offsets. Offsets count from the start of the record
// as in the SMBIOS tables, including the header of four bytes: type, length and the two-byte
// handle. The header comes from "type", "handle" and "length", while the other keys describe what
// follows it.
bool Reader::ReadRecord(const Json& value, const std::string& path, SmbiosRecordSpec* record) {
  if (!Object(value, path, {"type", "handle", "length", "byte", "word", "dword", "qword", "hex", "strings"})) {
    return false;
  }
  for (const char* required : {"type", "handle", "length"}) {
    if (!value.contains(required)) return Fail(Child(path, required), "a number (the field is required)");
  }
  auto type = Number(value["type"], Child(path, "type"), 0, 255);
  // Each number is read only if the one before was valid, so testing length below covers all
  // three, and they can be dereferenced safely only after that test.
  auto handle = type ? Number(value["handle"], Child(path, "handle"), 0, 0xFEFF) : std::nullopt;
  auto length = handle ? Number(value["length"], Child(path, "length"), 4, 255) : std::nullopt;
  if (!length) return false;
  record->type = static_cast<std::uint8_t>(*type);
  record->handle = static_cast<std::uint16_t>(*handle);
  // The fields are stored without the header: a record of length 26 gets 22 bytes. Bytes that the
  // profile does not mention stay zero.
  record->fields.assign(*length - 4, 0);
  struct Width {
    const char* key;
    std::size_t bytes;
  };
  // One pass per key, in this order and not in the order of the JSON text. Where ranges overlap,
  // the later pass overwrites, so "hex" wins over the numbers. A width of 0 marks "hex", whose
  // text decides how many bytes it has.
  for (const Width width : {Width{"byte", 1}, Width{"word", 2}, Width{"dword", 4}, Width{"qword", 8}, Width{"hex", 0}}) {
    if (!value.contains(width.key)) continue;
    const Json& fields = value[width.key];
    const std::string fieldsPath = Child(path, width.key);
    if (!fields.is_object()) return Fail(fieldsPath, "an object of offsets such as {\"0x04\": 1}", &fields);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      const std::string at = Child(fieldsPath, it.key());
      const auto offset = ParseNumber(it.key());
      std::vector<std::uint8_t> bytes;
      if (width.bytes == 0) {
        auto raw = Bytes(it.value(), at);
        if (!raw) return false;
        bytes = std::move(*raw);
      } else {
        // Two bytes give (1 << 16) - 1 = 65535. Eight bytes need their own case, because shifting
        // a 64-bit value by 64 is undefined.
        const std::uint64_t maximum = width.bytes == 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * width.bytes)) - 1;
        auto number = Number(it.value(), at, 0, maximum);
        if (!number) return false;
        // SMBIOS numbers are little-endian, so the low byte goes first: the word 0xF000 at offset
        // 0x06 is stored as 00 F0.
        for (std::size_t b = 0; b < width.bytes; ++b) bytes.push_back(static_cast<std::uint8_t>(*number >> (8 * b)));
      }
      if (!offset || *offset < 4 || *offset + bytes.size() > *length) {
        return Fail(at, "an offset from 4 whose bytes end within the record's length " + std::to_string(*length));
      }
      // Offset 4 is the first byte after the header and so index 0 of fields; the word at 0x06
      // lands at index 2.
      std::copy(bytes.begin(), bytes.end(), record->fields.begin() + static_cast<std::ptrdiff_t>(*offset - 4));
    }
  }
  // Fields refer to these texts by their position, starting with 1, so the order of the list
  // matters: a byte of 2 means the second text. Adding one in the middle shifts the numbers of
  // those behind it.
  if (value.contains("strings")) {
    const Json& strings = value["strings"];
    if (!strings.is_array()) return Fail(Child(path, "strings"), "a list of texts", &strings);
    for (std::size_t i = 0; i < strings.size(); ++i) {
      // Empty texts are refused because strings in an SMBIOS record end with a zero byte and the
      // set ends with an additional one; an empty string would look like the end of the set.
      auto text = Text(strings[i], Index(Child(path, "strings"), i), true);
      if (!text) return false;
      const bool ascii = std::all_of(text->begin(), text->end(), [](char c) { return c >= 0x20 && c < 0x7F; });
      if (!ascii) return Fail(Index(Child(path, "strings"), i), "printable ASCII (SMBIOS strings are ASCII)", &strings[i]);
      record->strings.push_back(*text);
    }
  }
  return true;
}

bool Reader::ReadGraphics(const Json& value, Profile* profile) {
  // Only false has a meaning as a plain value: a machine without graphics output. True falls
  // through to the error below, since it would not say which modes there are.
  if (value.is_boolean() && !value.get<bool>()) {
    profile->graphicsOutput = false;
    return true;
  }
  if (!value.is_object()) return Fail("graphics", "an object with \"modes\", or false (no graphics output)", &value);
  if (!Object(value, "graphics", {"modes", "current"})) return false;
  if (!value.contains("modes")) return Fail("graphics.modes", "a list of modes (the field is required)");
  const Json& modes = value["modes"];
  if (!modes.is_array() || modes.empty()) return Fail("graphics.modes", "a list of modes", &modes);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const std::string path = Index("graphics.modes", i);
    if (!Object(modes[i], path, {"width", "height"})) return false;
    if (!modes[i].contains("width") || !modes[i].contains("height")) {
      return Fail(path, "both \"width\" and \"height\"");
    }
    auto width = Number(modes[i]["width"], path + ".width", 640, 16384);
    // Read only when the width was valid, so that one test of height covers both numbers.
    auto height = width ? Number(modes[i]["height"], path + ".height", 480, 16384) : std::nullopt;
    if (!height) return false;
    profile->graphicsModes.push_back({static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)});
  }
  if (value.contains("current")) {
    // An index into the modes just read, counting from 0: with three modes, 0 to 2 are valid. An
    // empty list was refused above, so the subtraction cannot wrap.
    auto current = Number(value["current"], "graphics.current", 0, profile->graphicsModes.size() - 1);
    if (!current) return false;
    profile->graphicsMode = static_cast<std::size_t>(*current);
  }
  return true;
}

// Reads the simulated services that accompany the driver. A service that is not mentioned keeps
// the profile's defaults for both its presence and its answers.
bool Reader::ReadServices(const Json& value, Profile* profile) {
  if (!Object(value, "services", {"platformFeature", "securityState", "mmChannel", "passwordService", "popupDialog",
                                  "passwordEvents", "stringUpdate"})) {
    return false;
  }
  // true/false or an object with "present" and the service's answers.
  auto presence = [&](const char* key, bool* present, std::initializer_list<const char*> keys) -> const Json* {
    // Returns the object when there may be answers to read. A null result has two meanings, a
    // plain true or false that is already stored, or an error, so each caller has to look at
    // error_ afterwards to tell them apart.
    const Json& service = value[key];
    const std::string path = Child("services", key);
    if (service.is_boolean()) {
      *present = service.get<bool>();
      return nullptr;
    }
    if (!service.is_object()) {
      Fail(path, "true, false or an object", &service);
      return nullptr;
    }
    if (!Object(service, path, keys)) return nullptr;
    // "present" may be left out, which keeps the default. The object is returned even when it says
    // false, so the answers of an absent service are still read and checked.
    if (service.contains("present")) {
      auto flag = Bool(service["present"], path + ".present");
      if (!flag) return nullptr;
      *present = *flag;
    }
    return &service;
  };
  sim::SiblingPresence& p = profile->presence;
  if (value.contains("platformFeature")) {
    if (const Json* s = presence("platformFeature", &p.platformFeature, {"present", "record", "readStatus"})) {
      if (s->contains("record")) {
        // The exact size is demanded here, which is what lets the copy below fill the fixed array
        // without a check of its own.
        auto record = Bytes((*s)["record"], "services.platformFeature.record", PLATFORM_FEATURE_RECORD_SIZE);
        if (!record) return false;
        std::array<std::uint8_t, PLATFORM_FEATURE_RECORD_SIZE> bytes{};
        std::copy(record->begin(), record->end(), bytes.begin());
        profile->platformFeatureRecord = bytes;
      }
      if (s->contains("readStatus")) {
        auto status = Status((*s)["readStatus"], "services.platformFeature.readStatus");
        if (!status) return false;
        profile->platformFeatureStatus = *status;
      }
    }
    // Tells the harmless null from the failed one. This works because reading stops at the first
    // problem: error_ was empty when this service was begun, so any text in it comes from here.
    if (!error_.empty()) return false;
  }
  if (value.contains("securityState")) {
    if (const Json* s = presence("securityState", &p.securityState, {"present", "byte"})) {
      if (s->contains("byte")) {
        auto byte = Number((*s)["byte"], "services.securityState.byte", 0, 255);
        if (!byte) return false;
        profile->securityStateByte = static_cast<std::uint8_t>(*byte);
      }
    }
    if (!error_.empty()) return false;
  }
  if (value.contains("mmChannel")) {
    if (const Json* s = presence("mmChannel", &p.mmChannel,
                                 {"present", "queryAnswers", "queryHandler", "factoryHandler", "factoryAnswer"})) {
      if (s->contains("queryAnswers")) {
        auto answers = ByteMap((*s)["queryAnswers"], "services.mmChannel.queryAnswers");
        if (!answers) return false;
        profile->mmQueryAnswers = answers;
      }
      if (s->contains("queryHandler")) {
        auto mode = HandlerMode((*s)["queryHandler"], "services.mmChannel.queryHandler");
        if (!mode) return false;
        profile->mmQueryHandler = mode;
      }
      if (s->contains("factoryHandler")) {
        auto mode = HandlerMode((*s)["factoryHandler"], "services.mmChannel.factoryHandler");
        if (!mode) return false;
        profile->mmFactoryHandler = mode;
      }
      if (s->contains("factoryAnswer")) {
        auto status = Status((*s)["factoryAnswer"], "services.mmChannel.factoryAnswer");
        if (!status) return false;
        profile->mmFactoryAnswer = status;
      }
    }
    if (!error_.empty()) return false;
  }
  if (value.contains("passwordService")) {
    if (const Json* s = presence("passwordService", &p.passwordService,
                                 {"present", "readiness", "syncStatus", "securityByteAfterSync"})) {
      if (s->contains("readiness")) {
        auto status = Status((*s)["readiness"], "services.passwordService.readiness");
        if (!status) return false;
        profile->passwordReadiness = *status;
      }
      if (s->contains("syncStatus")) {
        auto status = Status((*s)["syncStatus"], "services.passwordService.syncStatus");
        if (!status) return false;
        profile->passwordSyncStatus = *status;
      }
      if (s->contains("securityByteAfterSync")) {
        auto map = ByteMap((*s)["securityByteAfterSync"], "services.passwordService.securityByteAfterSync");
        if (!map) return false;
        profile->securityByteAfterSync = *map;
      }
    }
    if (!error_.empty()) return false;
  }
  // These services have no answers to configure, so the returned pointer is not needed and error_
  // alone decides.
  for (const auto& [key, flag] : {std::pair{"popupDialog", &p.popupDialog}, std::pair{"passwordEvents", &p.passwordEvents},
                                   std::pair{"stringUpdate", &p.stringUpdate}}) {
    if (!value.contains(key)) continue;
    presence(key, flag, {"present"});
    if (!error_.empty()) return false;
  }
  return true;
}

// Describes one variable without building its final content: whole data goes into data, while
// single fields and bytes are collected in writes as pairs of offset and content. The steps depend
// on each other: the layout settles GUID and size, "data" may settle the size, and the later parts
// use both.
bool Reader::ReadVariable(const Json& value, const std::string& path, VariableSpec* variable) {
  // Set first, so that the description knows its place in the profile whatever follows.
  variable->where = path;
  if (!Object(value, path, {"name", "guid", "attributes", "data", "fields", "bytes"})) return false;
  if (!value.contains("name")) return Fail(path + ".name", "the variable's name (the field is required)");
  auto name = Text(value["name"], path + ".name", true);
  if (!name) return false;
  variable->name = sim::Utf16Of(*name);
  std::optional<EFI_GUID> guid;
  if (value.contains("guid")) {
    guid = Guid(value["guid"], path + ".guid");
    if (!guid) return false;
  }
  // Without "guid" the name alone selects the layout. A known name with a different GUID finds
  // none and is treated as a variable of its own, which then needs "data".
  const LayoutVariable* layout = FindLayout(*name, guid ? &*guid : nullptr);
  if (layout != nullptr) {
    variable->fromLayout = true;
    variable->guid = layout->guid;
    variable->size = layout->size;
  } else {
    // Nothing else can supply the namespace or the size of such a variable, so both have to come
    // from the profile.
    if (!guid) {
      return Fail(path + ".guid",
                  "a namespace: \"" + *name + "\" is not a variable of the layout table, so \"guid\" is required");
    }
    if (!value.contains("data")) {
      return Fail(path + ".data", "the whole content: \"" + *name + "\" has no layout, so \"data\" is required");
    }
    variable->guid = *guid;
  }
  if (value.contains("attributes")) {
    const Json& list = value["attributes"];
    const std::string where = path + ".attributes";
    if (!list.is_array() || list.empty()) return Fail(where, "a list of \"NV\", \"BS\" and \"RT\"", &list);
    // Built from nothing, so the list replaces the default attributes and does not add to them.
    // Repeating an entry changes nothing.
    UINT32 attributes = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string text = list[i].is_string() ? list[i].get<std::string>() : std::string();
      if (text == "NV") {
        attributes |= kNv;
      } else if (text == "BS") {
        attributes |= kBs;
      } else if (text == "RT") {
        attributes |= kRt;
      } else {
        return Fail(Index(where, i), "\"NV\", \"BS\" or \"RT\"", &list[i]);
      }
    }
    // UEFI does not allow runtime access without boot-service access, and a non-volatile variable
    // needs an access attribute too.
    if ((attributes & kBs) == 0) return Fail(where, "a list that holds \"BS\" (every variable has boot-service access)");
    variable->attributes = attributes;
    // Marks the attributes as chosen by the profile, so that they can be told from the value the
    // description starts with.
    variable->attributesGiven = true;
  }
  if (value.contains("data")) {
    // With a layout the size has to match exactly, so a dump of a different structure version is
    // refused instead of being read with shifted fields. Without one, any size except zero is
    // accepted and becomes the variable's size.
    auto data = Bytes(value["data"], path + ".data",
                      layout != nullptr ? std::optional<std::size_t>(layout->size) : std::nullopt);
    if (!data) return false;
    if (data->empty()) return Fail(path + ".data", "at least one byte", &value["data"]);
    variable->size = data->size();
    variable->data = std::move(data);
  }
  if (value.contains("fields")) {
    const Json& fields = value["fields"];
    const std::string where = path + ".fields";
    // Field names have a meaning only through the layout table, which holds their offset and
    // width.
    if (layout == nullptr) return Fail(where, "no fields: \"" + *name + "\" has no layout (write \"data\" or \"bytes\")");
    if (!fields.is_object()) return Fail(where, "an object of field values such as {\"FastBoot\": 1}", &fields);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      const auto field = std::find_if(layout->fields.begin(), layout->fields.end(),
                                      [&](const auto& f) { return f.first == it.key(); });
      if (field == layout->fields.end()) {
        // The error lists the fields this layout does have, because the names come from the table
        // and are hard to guess.
        std::string known;
        for (const auto& f : layout->fields) known += (known.empty() ? "" : ", ") + f.first;
        return Fail(Child(where, it.key()),
                    "a field of " + *name + (known.empty() ? " (it has none)" : " (" + known + ")"));
      }
      std::string text;
      if (it.value().is_number_unsigned() || (it.value().is_number_integer() && it.value().get<std::int64_t>() >= 0)) {
        // Numbers are turned back into text so that FieldBytes handles both notations and checks
        // the width in one place. A text may also use its "text:" and "hex:" forms.
        text = it.value().dump();
      } else if (it.value().is_string()) {
        text = it.value().get<std::string>();
      } else {
        return Fail(Child(where, it.key()), "a number or a text", &it.value());
      }
      std::string problem;
      auto bytes = FieldBytes(text, field->second.width, &problem);
      if (!bytes) return Fail(Child(where, it.key()), problem, &it.value());
      // Recorded after the value has been brought to the full width of the field, so a short text
      // also overwrites what the rest of the field held.
      variable->writes.emplace_back(field->second.offset, std::move(*bytes));
    }
  }
  // Raw patches by offset, which need no layout. They are appended after the writes from "fields",
  // so the list keeps that order.
  if (value.contains("bytes")) {
    const Json& bytes = value["bytes"];
    const std::string where = path + ".bytes";
    if (!bytes.is_object()) return Fail(where, "an object of offsets and bytes such as {\"3\": \"01\"}", &bytes);
    for (auto it = bytes.begin(); it != bytes.end(); ++it) {
      const auto offset = ParseNumber(it.key());
      auto data = Bytes(it.value(), Child(where, it.key()));
      if (!data) return false;
      if (!offset || *offset + data->size() > variable->size) {
        return Fail(Child(where, it.key()),
                    "an offset whose bytes end within the variable's " + std::to_string(variable->size) + " bytes");
      }
      variable->writes.emplace_back(static_cast<std::size_t>(*offset), std::move(*data));
    }
  }
  if (!variable->data && variable->writes.empty() && !variable->fromLayout) {
    return Fail(path, "\"data\", \"fields\" or \"bytes\"");
  }
  return true;
}

// Line and column of a byte offset, for JSON syntax errors.
std::string Position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The built-in profile: a 14-inch business laptop.
constexpr std::string_view kBuiltIn = R"json({
  "name": "Laptop 14",
  "description": "A 14-inch business laptop: one processor, two memory slots, a battery, a fingerprint reader, every sibling service present.",
  "platformLanguage": "en-US",
  "clock": "2024-05-14T09:30:00",
  "processor": {"signature": "0x000806C1", "microcode": "0xA4"},
  "smbios": {"records": [
    {"type": 0, "handle": "0x0000", "length": 26,
     "byte": {"0x04": 1, "0x05": 2, "0x08": 3, "0x09": 255, "0x14": 1, "0x15": 2, "0x16": 255, "0x17": 255},
     "word": {"0x06": "0xF000"}, "qword": {"0x0A": "0x08"},
     "strings": ["Simulated Firmware Works", "T37 Ver. 01.12.00", "03/18/2024"]},
    {"type": 1, "handle": "0x0001", "length": 27,
     "byte": {"0x04": 1, "0x05": 2, "0x06": 3, "0x07": 4, "0x18": 6, "0x19": 5, "0x1A": 6},
     "hex": {"0x08": "3E 7A 51 C2 19 04 4B 11 A0 3D 5C 26 0A 14 2B 9F"},
     "strings": ["Simulated Computers", "Simulated EliteBook 840 14 inch G10", "1.0", "5CG3271XYZ",
                 "8A3F2EA#ABD", "Simulated EliteBook"]},
    {"type": 2, "handle": "0x0002", "length": 15,
     "byte": {"0x04": 1, "0x05": 2, "0x06": 3, "0x07": 4, "0x09": 1, "0x0D": 10}, "word": {"0x0B": "0x0003"},
     "strings": ["Simulated Computers", "8B41", "KBC Version 24.58.00", "PGLBKA2471"]},
    {"type": 3, "handle": "0x0003", "length": 21,
     "byte": {"0x04": 1, "0x05": 10, "0x07": 2, "0x08": 3, "0x09": 3, "0x0A": 3, "0x0B": 3, "0x0C": 3},
     "strings": ["Simulated Computers", "5CG3271XYZ", "IT-004217"]},
    {"type": 4, "handle": "0x0004", "length": 42,
     "byte": {"0x04": 1, "0x05": 3, "0x06": 198, "0x07": 2, "0x10": 3, "0x18": 65, "0x23": 10, "0x24": 10, "0x25": 12},
     "dword": {"0x08": "0x000806C1", "0x0C": "0xBFEBFBFF"},
     "word": {"0x12": 100, "0x14": 4700, "0x16": 1700, "0x1A": "0x0700", "0x1C": "0x0702", "0x1E": "0x0703",
              "0x26": "0x00FC", "0x28": 198},
     "strings": ["U3E1", "Simulated Processors", "Simulated Core(TM) i7-1365U CPU @ 1.70GHz"]},
    {"type": 7, "handle": "0x0700", "length": 19,
     "byte": {"0x04": 1, "0x10": 4, "0x11": 4, "0x12": 7},
     "word": {"0x05": "0x0180", "0x07": 48, "0x09": 48, "0x0B": 32, "0x0D": 32}, "strings": ["L1 Data Cache"]},
    {"type": 7, "handle": "0x0701", "length": 19,
     "byte": {"0x04": 1, "0x10": 4, "0x11": 3, "0x12": 7},
     "word": {"0x05": "0x0180", "0x07": 32, "0x09": 32, "0x0B": 32, "0x0D": 32}, "strings": ["L1 Instruction Cache"]},
    {"type": 7, "handle": "0x0702", "length": 19,
     "byte": {"0x04": 1, "0x10": 4, "0x11": 5, "0x12": 7},
     "word": {"0x05": "0x0181", "0x07": 1280, "0x09": 1280, "0x0B": 32, "0x0D": 32}, "strings": ["L2 Cache"]},
    {"type": 7, "handle": "0x0703", "length": 19,
     "byte": {"0x04": 1, "0x10": 4, "0x11": 5, "0x12": 7},
     "word": {"0x05": "0x0182", "0x07": "0x80C0", "0x09": "0x80C0", "0x0B": 32, "0x0D": 32}, "strings": ["L3 Cache"]},
    {"type": 16, "handle": "0x1000", "length": 23,
     "byte": {"0x04": 3, "0x05": 3, "0x06": 3}, "dword": {"0x07": 67108864}, "word": {"0x0B": "0xFFFE", "0x0D": 2}},
    {"type": 17, "handle": "0x1100", "length": 40,
     "byte": {"0x0E": 13, "0x10": 1, "0x11": 2, "0x12": 34},
     "word": {"0x04": "0x1000", "0x06": "0xFFFE", "0x08": 64, "0x0A": 64, "0x0C": 16384, "0x13": "0x80",
              "0x15": 5200, "0x20": 5200},
     "strings": ["DIMM 1", "BANK 0", "Simulated Memory"]},
    {"type": 17, "handle": "0x1101", "length": 40,
     "byte": {"0x0E": 13, "0x10": 1, "0x11": 2, "0x12": 34},
     "word": {"0x04": "0x1000", "0x06": "0xFFFE", "0x08": 64, "0x0A": 64, "0x0C": 16384, "0x13": "0x80",
              "0x15": 5200, "0x20": 5200},
     "strings": ["DIMM 2", "BANK 2", "Simulated Memory"]},
    {"type": 19, "handle": "0x1300", "length": 31,
     "dword": {"0x04": 0, "0x08": 33554431}, "word": {"0x0C": "0x1000"}, "byte": {"0x0E": 2}},
    {"type": 22, "handle": "0x1600", "length": 26,
     "byte": {"0x04": 1, "0x05": 2, "0x08": 3, "0x0E": 4, "0x0F": 255, "0x14": 5, "0x15": 10},
     "word": {"0x0A": 5120, "0x0C": 11550, "0x10": 4711, "0x12": "0x5872"},
     "strings": ["Primary", "Simulated Cells", "Primary Battery", "1.1", "LION"]}
  ]},
  "graphics": {"modes": [{"width": 1920, "height": 1080}, {"width": 1280, "height": 800}, {"width": 1024, "height": 768}],
               "current": 0},
  "services": {
    "securityState": {"present": true, "byte": 1}
  },
  "beforeSetup": [
    {"name": "SetupMiscMemFlags", "fields": {"SettingsEditable": 1, "FingerprintReaderPresent": 1}}
  ],
  "variables": [
    {"name": "KX_MUD", "fields": {"SerialNumber": "text:5CG3271XYZ", "SkuNumber": "text:8A3F2EA#ABD",
                                  "ProductFamily": "text:Simulated EliteBook", "SystemBoardCtNumber": "text:PGLBKA2471",
                                  "ProductName": "text:Simulated EliteBook 840 14 inch G10"}}
  ]
}
)json";

}  // namespace

// Compares the full spelling, including case and the EFI_ prefix. Reader::Status uses it, and an
// empty result is its sign to report an error.
std::optional<EFI_STATUS> StatusFromName(std::string_view name) {
  for (const StatusName& entry : kStatusNames)
    if (name == entry.name) return entry.status;
  return std::nullopt;
}

// Turns the static layout table into a form that is easier to search, once, on the first call. The
// vector is not changed afterwards, so the pointers that FindLayout returns stay valid for the
// rest of the program.
const std::vector<LayoutVariable>& Layouts() {
  static const std::vector<LayoutVariable> layouts = [] {
    std::vector<LayoutVariable> out;
    for (const SetupLayout::VariableEntry& entry : SetupLayout::Variables) {
      LayoutVariable variable;
      variable.name = entry.AsciiName;
      variable.guid = entry.VendorGuid;
      variable.varStoreId = entry.VarStoreId;
      variable.size = entry.Size;
      for (UINT32 i = 0; i < entry.FieldCount; ++i) {
        // Fields keep the order of the table, which is also the order in which error messages list
        // them.
        variable.fields.emplace_back(entry.Fields[i].Name,
                                     LayoutField{entry.Fields[i].Where.Offset, entry.Fields[i].Where.Width});
      }
      out.push_back(std::move(variable));
    }
    return out;
  }();
  return layouts;
}

// A null guid means any namespace; the first entry with the name then wins. With a guid, both have
// to match. The result points into Layouts() and must not be freed.
const LayoutVariable* FindLayout(std::string_view name, const EFI_GUID* guid) {
  for (const LayoutVariable& variable : Layouts()) {
    if (variable.name == name && (guid == nullptr || sim::SameGuid(variable.guid, *guid))) return &variable;
  }
  return nullptr;
}

// Reads pairs of hexadecimal digits, with or without separators: "0AFF", "0a-ff" and "hex:0A FF"
// all give the bytes 0A and FF. The prefix is optional here because FieldBytes passes its text on
// with the prefix in place.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text) {
  if (text.rfind("hex:", 0) == 0) text.remove_prefix(4);
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair, or -1 between bytes; 0 cannot serve as the mark because it is
  // a digit itself.
  int high = -1;
  for (char c : text) {
    int digit;
    if (c == ' ' || c == ',' || c == '-' || c == ':') {
      // Separators may stand between bytes but not inside one, so "1 2" is refused instead of
      // being guessed as 12 or as 01 02.
      if (high >= 0) return std::nullopt;  // a lone digit
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = digit;
    } else {
      // The first digit is the high half: for "A4", 10 << 4 | 4 gives 164.
      out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // An odd number of digits leaves half a byte over, which is an error and not a byte padded with
  // zero.
  if (high >= 0) return std::nullopt;
  return out;
}

// Converts a written value into exactly width bytes, so a caller can copy the result over the
// whole field. The prefix chooses the form: "text:" for UTF-16, "hex:" for raw bytes, none for a
// number.
std::optional<std::vector<std::uint8_t>> FieldBytes(std::string_view value, std::size_t width, std::string* error) {
  // The messages are worded as the thing expected, without a verb, because ReadVariable passes
  // them to Reader::Fail, which puts "expected" in front.
  auto fail = [&](std::string text) -> std::optional<std::vector<std::uint8_t>> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  if (value.rfind("text:", 0) == 0) {
    const std::u16string text = sim::Utf16Of(value.substr(5));
    // Counts UTF-16 units, two bytes each. A text may fill the field to the last byte, and then no
    // terminating zero follows it.
    if (text.size() * 2 > width) {
      return fail("a text of at most " + std::to_string(width / 2) + " characters (the field holds " +
                  std::to_string(width) + " bytes of UTF-16)");
    }
    // Starts from zeros so that the rest of the field is cleared: "AB" in a field of 6 bytes
    // becomes 41 00 42 00 00 00.
    std::vector<std::uint8_t> bytes(width, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(text[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return bytes;
  }
  if (value.rfind("hex:", 0) == 0) {
    auto bytes = HexBytes(value);
    // The size has to be exact here; unlike a text, raw bytes are not padded.
    if (!bytes || bytes->size() != width) {
      return fail("\"hex:\" and exactly " + std::to_string(width) + " hexadecimal bytes");
    }
    return bytes;
  }
  const auto number = ParseNumber(value);
  const std::string expected = width <= 8 ? "a number that fits " + std::to_string(width) +
                                                (width == 1 ? " byte" : " bytes") + " (or \"hex:\" bytes)"
                                          : "\"text:...\" or \"hex:\" and " + std::to_string(width) + " bytes";
  // The shift shows whether anything is left above the field: for one byte, 255 >> 8 is 0 and
  // fits, while 256 >> 8 is 1 and does not. Eight bytes take any parsed number, and testing the
  // width first avoids an undefined shift by 64.
  if (!number || width > 8 || (width < 8 && *number >> (8 * width) != 0)) return fail(expected);
  std::vector<std::uint8_t> bytes(width, 0);
  // Little-endian, the byte order of UEFI data: 0x1234 in two bytes becomes 34 12.
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(*number >> (8 * i));
  return bytes;
}

namespace {

// The parser's own text without its "[json.exception...] " prefix.
std::string ParserText(std::string_view what) {
  // Skips the bracket and the space behind it. A message without a bracket is used whole.
  const auto end = what.find("] ");
  return std::string(end == std::string_view::npos ? what : what.substr(end + 2));
}

}  // namespace

std::optional<Profile> ParseProfile(std::string_view json, const std::string& source,
                                    const std::filesystem::path& folder, std::string* error) {
  Json root;
  // Syntax errors arrive as exceptions and are turned into messages here. The parse_error handler
  // has to come first, since that type derives from the general exception handled after it. The
  // library counts bytes from 1 and Position counts offsets from 0, hence the subtraction, which
  // is guarded against going below zero.
  try {
    root = Json::parse(json.begin(), json.end());
  } catch (const Json::parse_error& e) {
    if (error != nullptr) {
      *error = source + ": not valid JSON at " + Position(json, e.byte > 0 ? e.byte - 1 : 0);
    }
    return std::nullopt;
  } catch (const Json::exception& e) {
    // A number too large for any JSON number type ("1E999999"): the parser
    // gives no position for it.
    if (error != nullptr) *error = source + ": not valid JSON: " + ParserText(e.what());
    return std::nullopt;
  }
  Profile profile;
  profile.source = source;
  // The profile starts from its defaults and the Reader overwrites only what the JSON mentions. On
  // failure the half-filled profile is dropped and only the Reader's first error leaves the
  // function.
  Reader reader(source, folder);
  if (!reader.Read(root, &profile)) {
    if (error != nullptr) *error = reader.Error();
    return std::nullopt;
  }
  return profile;
}

std::optional<Profile> LoadProfile(const std::filesystem::path& file, std::string* error) {
  // Binary mode leaves line ends as they are, so the offsets of the JSON parser agree with the
  // bytes in the file.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = file.string() + ": cannot be read";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The parent folder becomes the base for a relative dump path. For a bare file name it is empty,
  // and such a path then counts from the working directory.
  return ParseProfile(text.str(), file.string(), file.parent_path(), error);
}

// Gives out the text itself, so it can also serve as a sample of the profile format. The view
// refers to a constant and stays valid throughout the program.
std::string_view BuiltInProfileText() { return kBuiltIn; }

// Parses the built-in text on the first call and keeps the result, so all callers share one
// object. It goes through the same checks as a file, which means that an edit to the text or a
// renamed layout field can make it fail here.
const Profile& BuiltInProfile() {
  static const Profile profile = [] {
    std::string error;
    // The folder is empty because the text lists its SMBIOS records directly and names no dump
    // file.
    auto parsed = ParseProfile(kBuiltIn, "built-in", {}, &error);
    if (!parsed) {
      std::fprintf(stderr, "setup-preview: the built-in profile is broken: %s\n", error.c_str());
      // There is no caller's input to correct in this case: the text is part of the program, so a
      // failure ends it at once, after printing the reason.
      std::abort();
    }
    parsed->source = "built-in";
    return *parsed;
  }();
  return profile;
}

}  // namespace preview
