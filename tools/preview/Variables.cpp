// `setup-preview vars`.
#include "preview/Variables.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/SetupVariables.h"
#include "efi/Guids.h"
#include "preview/Profile.h"
#include "sim/Text.h"

namespace preview {
namespace {

std::string Hex2(std::uint8_t byte) {
  char buffer[4];
  std::snprintf(buffer, sizeof(buffer), "%02X", byte);
  return buffer;
}

// Separates the two-digit bytes with single spaces and puts none in front, so 01 and 0A give "01
// 0A" and an empty vector gives an empty string.
std::string HexRun(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i == 0 ? "" : " ") + Hex2(bytes[i]);
  return out;
}

// Builds the summary line that both the list and the single-variable view start from. The name is
// padded to 40 columns, and a longer one pushes the columns after it to the right.
std::string Heading(const sim::Variable& variable) {
  char line[256];
  std::snprintf(line, sizeof(line), "%-40s %s  %-9s %zu bytes", sim::Utf8Of(variable.name).c_str(),
                sim::FormatGuid(variable.guid).c_str(), AttributeNames(variable.attributes).c_str(),
                variable.data.size());
  return line;
}

// The text a zero-padded UTF-16LE field holds, or nullopt.
std::optional<std::u16string> FieldTextContent(const std::vector<std::uint8_t>& bytes) {
  // An odd byte count cannot be whole UTF-16 units, and an empty field has no text to show.
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first: 41 00 gives 0x0041, the letter A.
    const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit == 0) break;
    // Control characters and surrogates mark the bytes as something other than plain text.
    // Rejecting them sends the caller to its hex form.
    if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0) || (unit >= 0xD800 && unit <= 0xDFFF)) return std::nullopt;
    text.push_back(unit);
  }
  // Here i stands at the terminator, or at the end when the text fills the field. Anything but
  // zeros after the terminator would be lost in a text form, so 41 00 00 00 05 00 is refused.
  for (; i < bytes.size(); ++i)
    if (bytes[i] != 0) return std::nullopt;
  return text;
}

}  // namespace

// The three short words are matched exactly and come first; other input has to parse as a GUID,
// and the result of that parse is passed on as it is.
std::optional<EFI_GUID> ParseNamespace(const std::string& text) {
  if (text == "setup") return SetupVariableGuid;
  if (text == "factory") return FactoryVariableGuid;
  if (text == "global") return gEfiGlobalVariableGuid;
  return sim::ParseGuid(text);
}

// Joins the known flags with "|" and adds leftover bits as one hex number, so no set bit is
// hidden: 0x7 gives "NV|BS|RT" and 0x21 gives "NV|0x20". No bits at all gives "0".
std::string AttributeNames(UINT32 attributes) {
  std::string out;
  auto add = [&](UINT32 bit, const char* name) {
    if ((attributes & bit) != 0) out += (out.empty() ? "" : "|") + std::string(name);
  };
  add(EFI_VARIABLE_NON_VOLATILE, "NV");
  add(EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS");
  add(EFI_VARIABLE_RUNTIME_ACCESS, "RT");
  // The mask 0x7 covers exactly the three flags named above. A flag given a name there has to
  // leave this remainder too, or it would be printed twice.
  const UINT32 other = attributes & ~UINT32{0x7};
  if (other != 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%X", other);
    out += (out.empty() ? "" : "|") + std::string(buffer);
  }
  return out.empty() ? "0" : out;
}

std::string VariableListText(const sim::VariableStore& store) {
  std::string out;
  for (const sim::Variable& variable : store.All()) out += Heading(variable) + "\n";
  return out;
}

// Succeeds only when exactly one variable matches. Without a GUID the same name in two namespaces
// is ambiguous, and the caller is told to pick one. The error pointer may be null.
std::optional<sim::Variable> FindVariable(const sim::VariableStore& store, const std::string& name,
                                          const std::optional<EFI_GUID>& guid, std::string* error) {
  const std::u16string wide = sim::Utf16Of(name);
  std::optional<sim::Variable> found;
  std::size_t count = 0;
  for (const sim::Variable& variable : store.All()) {
    if (variable.name != wide || (guid && !sim::SameGuid(variable.guid, *guid))) continue;
    ++count;
    found = variable;
  }
  if (count == 1) return found;
  // SetVariableFields searches this message for "variables named" to tell an ambiguous name from
  // an absent one, so a change of that wording has to be made in both places.
  if (error != nullptr) {
    *error = count == 0 ? "the machine has no variable " + name +
                              (guid ? " in the namespace " + sim::FormatGuid(*guid) : std::string())
                        : "the machine has " + std::to_string(count) + " variables named " + name +
                              ": name the namespace with --guid";
  }
  return std::nullopt;
}

// Fields of up to 8 bytes are shown as a little-endian number, longer ones as text if they hold
// it, else as hex. The bytes 34 12 give "4660 (0x1234)".
std::string FieldValueText(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() <= 8) {
    std::uint64_t value = 0;
    // The widening to 64 bits has to come before the shift, which reaches 56 for the eighth byte.
    for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    char buffer[64];
    // The hex part is padded to two digits for each byte, so the field's width can be read from
    // it: one byte of 5 prints as "5 (0x05)".
    std::snprintf(buffer, sizeof(buffer), "%llu (0x%0*llX)", static_cast<unsigned long long>(value),
                  static_cast<int>(bytes.size() * 2), static_cast<unsigned long long>(value));
    return buffer;
  }
  if (auto text = FieldTextContent(bytes)) return "text:" + sim::Utf8Of(*text);
  return "hex:" + HexRun(bytes);
}

std::string VariableText(const sim::Variable& variable) {
  std::string out = Heading(variable) + "\n";
  // Each row holds up to 16 bytes behind its hex offset. A 20-byte variable gives rows 0000 and
  // 0010, the second with four bytes.
  for (std::size_t row = 0; row < variable.data.size(); row += 16) {
    char head[32];
    std::snprintf(head, sizeof(head), "  %04zX ", row);
    out += head;
    for (std::size_t i = row; i < row + 16 && i < variable.data.size(); ++i) out += " " + Hex2(variable.data[i]);
    out += "\n";
  }
  // The dump above needs no layout; the list of fields does, so a variable without one ends here.
  const LayoutVariable* layout = FindLayout(sim::Utf8Of(variable.name), &variable.guid);
  if (layout == nullptr) return out;
  out += "Fields (layout " + layout->name + ", " + std::to_string(layout->size) + " bytes)\n";
  if (layout->fields.empty()) out += "  none\n";
  for (const auto& [name, field] : layout->fields) {
    char head[160];
    std::snprintf(head, sizeof(head), "  %-36s @%-4zu %-4zu = ", name.c_str(), field.offset, field.width);
    // The layout describes the expected size, while the stored data may be shorter. This test has
    // to come before the iterators below are formed; the loop then goes on to the remaining
    // fields.
    if (field.offset + field.width > variable.data.size()) {
      out += head + std::string("(beyond the variable's ") + std::to_string(variable.data.size()) + " bytes)\n";
      continue;
    }
    const std::vector<std::uint8_t> bytes(variable.data.begin() + static_cast<std::ptrdiff_t>(field.offset),
                                          variable.data.begin() + static_cast<std::ptrdiff_t>(field.offset + field.width));
    out += head + FieldValueText(bytes) + "\n";
  }
  return out;
}

// Gives the value of one field in the same form as the full listing. A missing layout, an unknown
// field and a field past the end of the data each return nullopt with their own message.
std::optional<std::string> FieldText(const sim::Variable& variable, const std::string& field, std::string* error) {
  const std::string name = sim::Utf8Of(variable.name);
  const LayoutVariable* layout = FindLayout(name, &variable.guid);
  if (layout == nullptr) {
    if (error != nullptr) *error = name + " has no layout, so it has no fields";
    return std::nullopt;
  }
  for (const auto& [fieldName, where] : layout->fields) {
    if (fieldName != field) continue;
    if (where.offset + where.width > variable.data.size()) {
      if (error != nullptr) *error = name + "." + field + " lies beyond the variable's " +
                                     std::to_string(variable.data.size()) + " bytes";
      return std::nullopt;
    }
    return FieldValueText(std::vector<std::uint8_t>(
        variable.data.begin() + static_cast<std::ptrdiff_t>(where.offset),
        variable.data.begin() + static_cast<std::ptrdiff_t>(where.offset + where.width)));
  }
  if (error != nullptr) *error = name + " has no field " + field;
  return std::nullopt;
}

// Applies all assignments or none: they are made on a copy of the data, and the store is written
// once, after the last one has been checked.
bool SetVariableFields(sim::VariableStore& store, const std::string& name, const std::optional<EFI_GUID>& guid,
                       const std::vector<std::string>& assignments, std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (assignments.empty()) return fail("vars set needs at least one FIELD=VALUE or @OFFSET=VALUE");
  std::string lookup;
  std::optional<sim::Variable> variable = FindVariable(store, name, guid, &lookup);
  // Without a namespace from the caller, the GUID of the variable that was found selects the
  // layout. If nothing was found either, the name alone has to do.
  const LayoutVariable* layout = FindLayout(name, guid ? &*guid : (variable ? &variable->guid : nullptr));
  if (!variable) {
    // An absent variable can be created from its layout, zero-filled to the layout's size. An
    // ambiguous name must stop here, or a new variable would be made beside those that exist.
    if (layout == nullptr || lookup.find("variables named") != std::string::npos) return fail(lookup);
    variable = sim::Variable{sim::Utf16Of(name), layout->guid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             std::vector<std::uint8_t>(layout->size, 0)};
  }
  if ((variable->attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
    return fail(name + " is volatile: it is written at every start and a change would not last");
  }
  std::vector<std::uint8_t> data = variable->data;
  for (const std::string& assignment : assignments) {
    // The split is at the first '=', so the value may contain more of them. An empty target is
    // refused, which also makes target[0] below a real character.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      return fail("'" + assignment + "' is not an assignment (write FIELD=VALUE or @OFFSET=VALUE)");
    }
    const std::string target = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
    if (target[0] == '@') {
      // strtoull would take a sign ("@-1" is the largest offset) and
      // leading blanks: an offset starts with a digit.
      char* end = nullptr;
      // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
      // otherwise reject a good offset.
      errno = 0;
      // Base 0 lets the prefix choose the radix: @12 and @0x0C both mean 12, while a leading zero
      // means octal, so @010 is 8.
      const unsigned long long at = std::strtoull(target.c_str() + 1, &end, 0);
      if (target.size() < 2 || std::isdigit(static_cast<unsigned char>(target[1])) == 0 ||
          end == target.c_str() + 1 || *end != '\0' || errno == ERANGE) {
        return fail("'" + target + "' is not an offset (write @12 or @0x0C)");
      }
      offset = static_cast<std::size_t>(at);
      std::string problem;
      // A "hex:" value skips the single-byte parse and may be of any length above zero. Other
      // values are tried as one byte first and go to HexBytes only if that fails.
      auto one = value.rfind("hex:", 0) == 0 ? std::nullopt : FieldBytes(value, 1, &problem);
      auto many = one ? std::nullopt : HexBytes(value);
      if (!one && (!many || many->empty())) {
        return fail("'" + value + "' for " + target + ": expected a byte (0-255) or hex bytes (\"hex:01 02\")");
      }
      bytes = one ? *one : *many;
    } else {
      if (layout == nullptr) return fail(name + " has no layout: write bytes as @OFFSET=VALUE");
      const auto field = std::find_if(layout->fields.begin(), layout->fields.end(),
                                      [&](const auto& f) { return f.first == target; });
      if (field == layout->fields.end()) {
        std::string known;
        for (const auto& f : layout->fields) known += (known.empty() ? "" : ", ") + f.first;
        return fail(name + " has no field " + target + (known.empty() ? "" : " (fields: " + known + ")"));
      }
      std::string problem;
      // The field's width is handed to the parser along with the value, and the parser's
      // description of what it expected ends the error message.
      auto fieldBytes = FieldBytes(value, field->second.width, &problem);
      if (!fieldBytes) return fail("'" + value + "' for " + name + "." + target + ": expected " + problem);
      offset = field->second.offset;
      bytes = std::move(*fieldBytes);
    }
    // Subtracting after the first test avoids the wraparound that offset + size could have with a
    // huge offset. For 8 bytes of data, 4 bytes at offset 6 fail because only 2 remain.
    // Assignments therefore cannot grow the variable.
    if (offset > data.size() || bytes.size() > data.size() - offset) {
      return fail(target + ": " + std::to_string(bytes.size()) + " bytes at offset " + std::to_string(offset) +
                  " do not fit the variable's " + std::to_string(data.size()) + " bytes");
    }
    // Assignments are applied in the order given, so where two overlap the later one wins.
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // Name, GUID and attributes go back as they were found, or as set up for a new variable; only
  // the data differs.
  const EFI_STATUS status = store.Put(variable->name, variable->guid, variable->attributes, data);
  if (EFI_ERROR(status)) return fail("the variable store refused " + name);
  return true;
}

}  // namespace preview
