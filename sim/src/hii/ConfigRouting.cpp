/*
 * Puts a host object behind the firmware's configuration routing table: the table's callbacks
 * recover the object from the table pointer and call its public members. Extract and route
 * requests share one path, which splits the string into parts, decodes the device path of a part,
 * asks the resolver for the driver and hands it a copy of that part. Block conversion involves no
 * driver and translates between raw bytes and OFFSET/WIDTH/VALUE text with the ConfigString
 * parsers. Failures leave their message in lastError_, which a driver's nested calls into the same
 * object also write. Returned strings come from the pool, while progress pointers point into the
 * caller's own input.
 */
#include "sim/ConfigRouting.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "ifr/Text.h"
#include "sim/ConfigString.h"

namespace sim {
namespace {

// "CfgRoute" in memory order; marks interfaces that belong to this class.
constexpr std::uint64_t kInterfaceSignature = 0x6574756F52676643ULL;

using ifr::Hex;

// Progress outputs are non-const in the firmware signature although they point into the caller's
// const input, hence the cast. The index counts CHAR16 units, not bytes.
CHAR16* At(const CHAR16* text, std::size_t index) { return const_cast<CHAR16*>(text) + index; }

// The PATH digits of one part of an ExtractConfig or RouteConfig string,
// as the routing reads a part: it must start with "GUID=" and hold "&NAME="
// and, after it, "&PATH="; the digits run to the next '&' or the part's end.
// The GUID and NAME digits are left to the driver that receives the part.
std::optional<std::u16string_view> PathDigitsOf(std::u16string_view part) {
  if (!part.starts_with(u"GUID=")) return std::nullopt;
  const std::size_t name = part.find(u"&NAME=");
  if (name == std::u16string_view::npos) return std::nullopt;
  // The search starts behind "&NAME=" (6 characters), so a PATH that stands before NAME does not
  // count.
  const std::size_t path = part.find(u"&PATH=", name + 6);
  if (path == std::u16string_view::npos) return std::nullopt;
  const std::size_t begin = path + 6;
  // find gives npos when no '&' follows, and min turns that into the part's length. For
  // "GUID=..&NAME=..&PATH=7fff0400&OFFSET=0" the result is "7fff0400".
  const std::size_t end = std::min(part.find(u'&', begin), part.size());
  return part.substr(begin, end - begin);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The device path that PATH digits name, as the routing matches it against
// the drivers: the digits are read in pairs (a lone last digit is ignored)
// and the path is the bytes up to and including the first end-of-entire-
// path node; bytes behind it are ignored. Nothing when a digit is not hex
// or the bytes hold no complete path (every node at least 4 bytes and
// inside the bytes, ending in an end node of length 4).
std::optional<std::vector<std::uint8_t>> DevicePathOfDigits(std::u16string_view digits) {
  std::vector<std::uint8_t> bytes;
  // All digits are checked before decoding, so a bad character rejects the path even where it
  // would be the ignored lone digit or lie behind the end node.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (HexDigit(digits[i]) < 0) return std::nullopt;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(digits[i]) << 4 | HexDigit(digits[i + 1])));
  }
  std::size_t at = 0;
  // The condition guarantees a whole 4-byte node header at this position, so the reads below stay
  // inside the bytes and bytes.size() - at cannot wrap.
  while (at + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= bytes.size()) {
    // The node length is stored low byte first: 04 00 is 4 and 00 01 is 256.
    const std::size_t length = bytes[at + 2] | (static_cast<std::size_t>(bytes[at + 3]) << 8);
    // A length below 4 must be refused because a length of 0 would keep the walk on the same node
    // forever.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > bytes.size() - at) return std::nullopt;
    if (bytes[at] == END_DEVICE_PATH_TYPE && bytes[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      if (length != sizeof(EFI_DEVICE_PATH_PROTOCOL)) return std::nullopt;
      // Cutting here makes the result independent of what follows the end node, so the resolver
      // gets the same bytes for equal paths with different tails.
      bytes.resize(at + length);
      return bytes;
    }
    at += length;
  }
  return std::nullopt;
}

// The thunks are plain functions with the firmware calling convention, as the table needs. They
// only find the owning object; a table pointer that is null or lacks the signature gives
// EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI ThunkExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request,
                                     CHAR16** Progress, CHAR16** Results) {
  ConfigRouting* self = ConfigRouting::FromProtocol(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->ExtractConfig(Request, Progress, Results);
}

EFI_STATUS EFIAPI ThunkExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CHAR16** Results) {
  ConfigRouting* self = ConfigRouting::FromProtocol(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->ExportConfig(Results);
}

EFI_STATUS EFIAPI ThunkRouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Configuration,
                                   CHAR16** Progress) {
  ConfigRouting* self = ConfigRouting::FromProtocol(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->RouteConfig(Configuration, Progress);
}

EFI_STATUS EFIAPI ThunkBlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigRequest,
                                     const UINT8* Block, UINTN BlockSize, CHAR16** Config, CHAR16** Progress) {
  ConfigRouting* self = ConfigRouting::FromProtocol(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress);
}

EFI_STATUS EFIAPI ThunkConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp,
                                     UINT8* Block, UINTN* BlockSize, CHAR16** Progress) {
  ConfigRouting* self = ConfigRouting::FromProtocol(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->ConfigToBlock(ConfigResp, Block, BlockSize, Progress);
}

EFI_STATUS EFIAPI ThunkGetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp,
                                    const EFI_GUID* Guid, const CHAR16* Name,
                                    const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const UINT16* AltCfgId,
                                    CHAR16** AltCfgResp) {
  ConfigRouting* self = ConfigRouting::FromProtocol(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->GetAltConfig(ConfigResp, Guid, Name, DevicePath, AltCfgId, AltCfgResp);
}

}  // namespace

// The interface stores this object's address as its owner, so the object has to stay where it was
// constructed for as long as callers may use the table.
ConfigRouting::ConfigRouting(PoolAllocator& pool, AccessResolver resolver)
    : pool_(pool),
      resolver_(std::move(resolver)),
      interface_{{ThunkExtractConfig, ThunkExportConfig, ThunkRouteConfig, ThunkBlockToConfig, ThunkConfigToBlock,
                  ThunkGetAltConfig},
                 kInterfaceSignature,
                 this} {}

// The protocol table is the first member of Interface, which is what lets a pointer to the table
// be read as a pointer to the whole. The signature behind it is compared before the owner is used.
ConfigRouting* ConfigRouting::FromProtocol(const EFI_HII_CONFIG_ROUTING_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  const auto* iface = reinterpret_cast<const Interface*>(protocol);
  return iface->signature == kInterfaceSignature ? iface->owner : nullptr;
}

// Stores the message and hands the status back, so a failing path can do both in a single return
// statement.
EFI_STATUS ConfigRouting::Reject(EFI_STATUS status, std::string message) {
  lastError_ = std::move(message);
  return status;
}

// Returns a NUL-terminated copy in pool memory, or null when the pool has none left. Three
// characters take (3 + 1) * 2 = 8 bytes, and an empty text still gets its terminator. Whoever
// receives the pointer has to free it to the pool.
CHAR16* ConfigRouting::PoolString(std::u16string_view text) {
  auto* out = static_cast<CHAR16*>(pool_.Allocate((text.size() + 1) * sizeof(CHAR16)));
  if (out == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(CHAR16));
  out[text.size()] = 0;
  return out;
}

// ---------------------------------------------------------------------------
// Public members: every host-side exception becomes a status here, so none
// crosses the firmware interface.
// ---------------------------------------------------------------------------

#define SIM_ROUTING_GUARDED(call)                                                 \
  try {                                                                            \
    lastError_.clear();                                                            \
    return call;                                                                   \
  } catch (const std::bad_alloc&) {                                                \
    return Reject(EFI_OUT_OF_RESOURCES, "host memory exhausted");                  \
  } catch (const std::exception& e) {                                              \
    return Reject(EFI_INVALID_PARAMETER, e.what());                                \
  } catch (...) {                                                                  \
    return Reject(EFI_DEVICE_ERROR, "unexpected host exception");                  \
  }

// The guard clears lastError_ before the call, so a message from an earlier call does not survive
// into this one. Text without a terminator, for example, makes ViewOf throw, which ends here as
// EFI_INVALID_PARAMETER.
EFI_STATUS ConfigRouting::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  SIM_ROUTING_GUARDED(Route(Direction::kExtract, request, progress, results))
}

EFI_STATUS ConfigRouting::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  SIM_ROUTING_GUARDED(Route(Direction::kRoute, configuration, progress, nullptr))
}

EFI_STATUS ConfigRouting::BlockToConfig(const CHAR16* configRequest, const UINT8* block, UINTN blockSize,
                                        CHAR16** config, CHAR16** progress) {
  SIM_ROUTING_GUARDED(DoBlockToConfig(configRequest, block, blockSize, config, progress))
}

EFI_STATUS ConfigRouting::ConfigToBlock(const CHAR16* configResp, UINT8* block, UINTN* blockSize,
                                        CHAR16** progress) {
  SIM_ROUTING_GUARDED(DoConfigToBlock(configResp, block, blockSize, progress))
}

#undef SIM_ROUTING_GUARDED

// The output is set to null before the refusal, so a caller that ignores the status finds no stale
// pointer.
EFI_STATUS ConfigRouting::ExportConfig(CHAR16** results) {
  lastError_.clear();
  if (results == nullptr) return Reject(EFI_INVALID_PARAMETER, "Results is NULL");
  *results = nullptr;
  return Reject(EFI_UNSUPPORTED, "ExportConfig is not provided by this routing service");
}

// The response is only tested for null, not parsed, so a malformed one gets the same EFI_NOT_FOUND
// as a valid one.
EFI_STATUS ConfigRouting::GetAltConfig(const CHAR16* configResp, const EFI_GUID*, const CHAR16*,
                                       const EFI_DEVICE_PATH_PROTOCOL*, const UINT16*, CHAR16** altCfgResp) {
  lastError_.clear();
  if (altCfgResp == nullptr) return Reject(EFI_INVALID_PARAMETER, "AltCfgResp is NULL");
  *altCfgResp = nullptr;
  if (configResp == nullptr) return Reject(EFI_INVALID_PARAMETER, "ConfigResp is NULL");
  return Reject(EFI_NOT_FOUND, "no alternative configurations are kept by this routing service");
}

// ---------------------------------------------------------------------------
// Block conversion
// ---------------------------------------------------------------------------

EFI_STATUS ConfigRouting::DoBlockToConfig(const CHAR16* configRequest, const UINT8* block, UINTN blockSize,
                                          CHAR16** config, CHAR16** progress) {
  // Cleared before the other arguments are checked, so that every later failure leaves a null
  // result.
  if (config != nullptr) *config = nullptr;
  if (config == nullptr || progress == nullptr) {
    return Reject(EFI_INVALID_PARAMETER, "BlockToConfig: Config or Progress is NULL");
  }
  *progress = const_cast<CHAR16*>(configRequest);
  // From here on the progress pointer already stands at the start of the request, and failures
  // that name no better position, such as a bad header, leave it there.
  if (configRequest == nullptr) return Reject(EFI_INVALID_PARAMETER, "BlockToConfig: ConfigRequest is NULL");
  if (block == nullptr) return Reject(EFI_INVALID_PARAMETER, "BlockToConfig: Block is NULL");

  const std::u16string_view text = ViewOf(configRequest);
  ConfigParseError error;
  const std::optional<ConfigHeader> header = ParseConfigHdr(text, &error);
  if (!header) return Reject(EFI_INVALID_PARAMETER, "BlockToConfig: " + error.message);
  // header->end is the first '&' after the PATH digits or the end of the text. With nothing behind
  // the header the element list is empty and the result is just the header.
  const auto elements = ParseBlockElements(text, header->end, ElementKind::kRequest, &error);
  if (!elements) {
    *progress = At(configRequest, error.position);
    return Reject(EFI_INVALID_PARAMETER, "BlockToConfig: " + error.message);
  }
  // Every range is checked before any output is built, so a request with one bad element yields no
  // partial string.
  for (const ConfigElement& e : *elements) {
    // The width is compared first so that blockSize - e.width cannot wrap. With an 8-byte block,
    // offset 6 and width 4 fail because 6 > 4; adding offset and width instead could overflow for
    // huge offsets.
    if (e.width > blockSize || e.offset > blockSize - e.width) {
      *progress = At(configRequest, e.begin);
      return Reject(EFI_DEVICE_ERROR, "BlockToConfig: element at index " + std::to_string(e.begin) + " (OFFSET " +
                                          Hex(e.offset) + ", WIDTH " + Hex(e.width) + ") reaches beyond the block of " +
                                          std::to_string(blockSize) + " bytes");
    }
  }

  std::u16string out(text.substr(0, header->end));
  for (const ConfigElement& e : *elements) {
    // The element is copied as the caller spelled it, so its digit count and letter case survive.
    // "&OFFSET=2&WIDTH=2" over the bytes 34 12 becomes "&OFFSET=2&WIDTH=2&VALUE=1234".
    out += text.substr(e.begin, e.end - e.begin);
    out += u"&VALUE=";
    out += ValueToHex(std::span<const std::uint8_t>(block + e.offset, e.width));
  }
  CHAR16* result = PoolString(out);
  if (result == nullptr) return Reject(EFI_OUT_OF_RESOURCES, "BlockToConfig: pool exhausted");
  *config = result;
  *progress = At(configRequest, text.size());
  return EFI_SUCCESS;
}

EFI_STATUS ConfigRouting::DoConfigToBlock(const CHAR16* configResp, UINT8* block, UINTN* blockSize,
                                          CHAR16** progress) {
  if (blockSize == nullptr || progress == nullptr) {
    return Reject(EFI_INVALID_PARAMETER, "ConfigToBlock: BlockSize or Progress is NULL");
  }
  *progress = const_cast<CHAR16*>(configResp);
  if (configResp == nullptr) return Reject(EFI_INVALID_PARAMETER, "ConfigToBlock: ConfigResp is NULL");

  const std::u16string_view text = ViewOf(configResp);
  ConfigParseError error;
  // The search goes straight to the first element, so a header in front of it is not validated.
  // Only a response without elements has its header parsed.
  const std::size_t first = text.find(u"&OFFSET=");
  if (first == std::u16string_view::npos) {
    // No element: only a complete ConfigHdr is acceptable.
    const std::optional<ConfigHeader> header = ParseConfigHdr(text, &error);
    if (!header) return Reject(EFI_INVALID_PARAMETER, "ConfigToBlock: no \"&OFFSET=\" element and " + error.message);
    if (header->end != text.size()) {
      *progress = At(configResp, header->end);
      return Reject(EFI_INVALID_PARAMETER, "ConfigToBlock: \"&OFFSET=\" expected at index " +
                                               std::to_string(header->end) + " after the ConfigHdr");
    }
    *progress = At(configResp, text.size());
    return EFI_SUCCESS;
  }

  const auto elements = ParseBlockElements(text, first, ElementKind::kResponse, &error);
  if (!elements) {
    *progress = At(configResp, error.position);
    return Reject(EFI_INVALID_PARAMETER, "ConfigToBlock: " + error.message);
  }
  UINTN needed = 0;
  for (const ConfigElement& e : *elements) {
    // Ensures that offset plus width cannot wrap, which the sums in the rest of this method rely
    // on. It must therefore run over all elements before the first write.
    if (e.width > ~static_cast<UINTN>(0) - e.offset) {
      *progress = At(configResp, e.begin);
      return Reject(EFI_INVALID_PARAMETER, "ConfigToBlock: element at index " + std::to_string(e.begin) +
                                               " ends beyond the 64-bit address range");
    }
    // The needed size is the furthest end of any element, not the sum of widths: elements at 0
    // with width 2 and at 8 with width 4 need 12 bytes.
    needed = std::max<UINTN>(needed, e.offset + e.width);
  }
  // A null block serves as a size query: the needed size is reported and the progress pointer
  // stays at the start of the response.
  if (block == nullptr) {
    *blockSize = needed;
    return Reject(EFI_BUFFER_TOO_SMALL, "ConfigToBlock: Block is NULL; the response needs " + std::to_string(needed) +
                                            " bytes");
  }

  const UINTN size = *blockSize;
  std::optional<std::size_t> firstBeyond;
  // Elements are written in string order, so where two overlap the later one wins.
  for (const ConfigElement& e : *elements) {
    // An element that does not fit is skipped rather than ending the loop, so the ones that fit
    // are written even when the call goes on to report EFI_BUFFER_TOO_SMALL.
    if (e.offset + e.width > size) {
      if (!firstBeyond) firstBeyond = e.begin;
      continue;
    }
    UINT8* field = block + e.offset;
    // The parsed value holds its lowest byte first and may be shorter than the field. WIDTH 4 with
    // VALUE=1FF gives FF 01, and the two remaining bytes are zeroed, so old block content does not
    // leak into the number.
    const std::size_t present = std::min<std::size_t>(e.value.size(), e.width);
    if (present != 0) std::memcpy(field, e.value.data(), present);
    std::memset(field + present, 0, e.width - present);
  }
  // Progress names the first element that did not fit, while the size covers all elements, so one
  // retry with a block of that size is enough.
  if (firstBeyond) {
    *blockSize = needed;
    *progress = At(configResp, *firstBeyond);
    return Reject(EFI_BUFFER_TOO_SMALL, "ConfigToBlock: element at index " + std::to_string(*firstBeyond) +
                                            " reaches beyond the block of " + std::to_string(size) + " bytes; " +
                                            std::to_string(needed) + " bytes needed");
  }
  *progress = At(configResp, text.size());
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Routing to drivers
// ---------------------------------------------------------------------------

EFI_STATUS ConfigRouting::Route(Direction direction, const CHAR16* input, CHAR16** progress, CHAR16** results) {
  // One loop serves both directions. They differ in the driver function called and in whether
  // driver strings are collected, so a change to the part handling affects both.
  const bool extract = direction == Direction::kExtract;
  const char* what = extract ? "ExtractConfig" : "RouteConfig";
  if (results != nullptr) *results = nullptr;
  if (progress == nullptr || (extract && results == nullptr)) {
    return Reject(EFI_INVALID_PARAMETER, std::string(what) + (extract ? ": Progress or Results is NULL"
                                                                      : ": Progress is NULL"));
  }
  *progress = const_cast<CHAR16*>(input);
  if (input == nullptr) return Reject(EFI_INVALID_PARAMETER, std::string(what) + ": the string is NULL");

  const std::u16string_view text = ViewOf(input);
  if (text.empty()) return Reject(EFI_INVALID_PARAMETER, std::string(what) + ": the string is empty");

  auto freeToPool = [this](CHAR16* p) { pool_.Free(p); };
  std::u16string joined;
  const std::vector<std::size_t> starts = SplitMultiConfig(text);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t begin = starts[i];
    // The next start lies just behind its separating '&', so subtracting 1 leaves that '&' out. In
    // "GUID=A&GUID=B" the starts are 0 and 7 and the first part is the 6 characters before index
    // 6.
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    const std::u16string_view part = text.substr(begin, end - begin);
    const std::string where = std::string(what) + ": part at index " + std::to_string(begin) + ": ";
    const std::optional<std::u16string_view> digits = PathDigitsOf(part);
    if (!digits) {
      *progress = At(input, begin);
      return Reject(EFI_INVALID_PARAMETER,
                    where + "not a ConfigHdr (\"GUID=\", then \"&NAME=\" and \"&PATH=\" are needed)");
    }
    const std::optional<std::vector<std::uint8_t>> path = DevicePathOfDigits(*digits);
    if (!path) {
      *progress = At(input, begin);
      return Reject(EFI_NOT_FOUND, where + "the PATH digits \"" + ToUtf8(*digits) +
                                       "\" hold no complete device path, so no driver serves them");
    }
    // An empty resolver is treated like one that finds no driver, as calling an empty
    // std::function would throw.
    const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = resolver_ ? resolver_(*path) : nullptr;
    // Only the function for the current direction has to be present, so a driver without
    // RouteConfig can still answer extraction.
    if (access == nullptr || (extract ? access->ExtractConfig == nullptr : access->RouteConfig == nullptr)) {
      *progress = At(input, begin);
      return Reject(EFI_NOT_FOUND, where + "no driver serves the device path " + ToUtf8(BytesToHex(*path)));
    }

    // A part inside a longer string has no terminator of its own, so the driver gets a separate,
    // NUL-terminated buffer. That buffer lives only for this pass of the loop, and the driver's
    // progress pointer is expected to point into it.
    std::vector<CHAR16> copy(part.begin(), part.end());
    copy.push_back(0);
    CHAR16* driverProgress = nullptr;
    CHAR16* driverResults = nullptr;
    lastError_.clear();  // a conversion the driver asks for may explain its failure
    const EFI_STATUS status = extract ? access->ExtractConfig(access, copy.data(), &driverProgress, &driverResults)
                                      : access->RouteConfig(access, copy.data(), &driverProgress);
    if (EFI_ERROR(status)) {
      // The addresses are compared as integers because the driver may have left the pointer null
      // or set it outside the copy, where ordinary pointer comparison has no defined order.
      const auto base = reinterpret_cast<std::uintptr_t>(copy.data());
      const auto reported = reinterpret_cast<std::uintptr_t>(driverProgress);
      std::size_t offset = 0;
      // The upper bound is inclusive, so a pointer at the terminator counts. For a part starting
      // at index 7, a report 5 units into the copy becomes input index 12; a pointer outside the
      // copy falls back to the part's start.
      if (reported >= base && reported <= base + part.size() * sizeof(CHAR16)) {
        offset = (reported - base) / sizeof(CHAR16);
      }
      *progress = At(input, begin + offset);
      std::string reason = where + "the driver answered " + Hex(status);
      if (!lastError_.empty()) reason += " (" + lastError_ + ")";
      // The first failing part ends the whole call with the driver's own status. Parts before it
      // have already reached their drivers and are not undone here.
      return Reject(status, std::move(reason));
    }
    if (!extract) continue;
    if (driverResults == nullptr) {
      *progress = At(input, begin);
      return Reject(EFI_DEVICE_ERROR, where + "the driver succeeded without results");
    }
    // The driver's string must come from the same pool, since this owner returns it there at the
    // end of the pass, including when ViewOf or the append throws.
    const std::unique_ptr<CHAR16, decltype(freeToPool)> owned(driverResults, freeToPool);
    // The separator dropped by the split is put back between results, so the joined string has the
    // multi-part form again.
    if (i > 0) joined.push_back(u'&');
    joined += ViewOf(owned.get());
  }

  if (extract) {
    // The result is published only after all parts have succeeded. If this last allocation fails,
    // progress goes back to the start, as the caller received nothing.
    CHAR16* out = PoolString(joined);
    if (out == nullptr) {
      *progress = const_cast<CHAR16*>(input);
      return Reject(EFI_OUT_OF_RESOURCES, std::string(what) + ": pool exhausted");
    }
    *results = out;
  }
  *progress = At(input, text.size());
  return EFI_SUCCESS;
}

}  // namespace sim
