// Simulated EFI_HII_CONFIG_ROUTING_PROTOCOL.
//
// Converts between configuration strings and byte blocks (BlockToConfig,
// ConfigToBlock) and routes ExtractConfig/RouteConfig requests to the
// driver whose device path a request's ConfigHdr names. String syntax and
// byte order are described in sim/ConfigString.h.
//
// Usage:
//   sim::ConfigRouting routing(pool, [&](std::span<const std::uint8_t> path) {
//     // the config-access interface on the handle that carries `path` and
//     // is the device handle of a registered package list, or nullptr
//     return FindConfigAccess(path);
//   });
//   install routing.Protocol() under gEfiHiiConfigRoutingProtocolGuid.
//
// Every string this service hands out (*Config, *Results) comes from the
// PoolAllocator it was constructed with, so its receiver frees it with
// FreePool. The object must outlive every use of Protocol(); it is neither
// copyable nor movable because the interface address is handed out.
//
// Rules common to all members:
//   - Progress is set to the start of the input string first; on failure it
//     is left where the table below says, on success it points at the
//     input's terminating NUL.
//   - Output pointers (*Config, *Results) are set to NULL on every failure.
//   - Input strings must be NUL-terminated within MAX_STRING_LENGTH code
//     units.
//   - LastError() names what was wrong with the last rejected call (empty
//     after a call that succeeded).
//
// BlockToConfig(Request, Block, BlockSize, &Config, &Progress)
//   Request is one ConfigHdr followed by zero or more OFFSET/WIDTH pairs.
//   The result is the ConfigHdr copied unchanged, then for each pair the
//   pair's text as given followed by "&VALUE=" and the Width bytes of the
//   block at Offset, printed from the highest offset to the lowest in lower
//   case. A header-only request yields the header alone.
//     Config or Progress NULL                    EFI_INVALID_PARAMETER
//     Request NULL                               EFI_INVALID_PARAMETER, *Progress NULL
//     Block NULL, bad ConfigHdr                  EFI_INVALID_PARAMETER, *Progress at Request
//     malformed element (missing '&', bad hex,   EFI_INVALID_PARAMETER, *Progress at the '&'
//       WIDTH missing, WIDTH 0, stray text)        that introduces the element's OFFSET
//     Offset + Width > BlockSize                 EFI_DEVICE_ERROR, *Progress at that '&'
//     pool exhausted                             EFI_OUT_OF_RESOURCES, *Progress at Request
//   The whole request is checked for syntax before any element is checked
//   against the block, so a malformed element wins over an earlier element
//   beyond the block. Only bytes inside [Block, Block + BlockSize) are read.
//
// ConfigToBlock(Response, Block, &BlockSize, &Progress)
//   The header is any text before the first "&OFFSET="; without any
//   "&OFFSET=" the response must be a well-formed ConfigHdr alone, which
//   succeeds and writes nothing. Each OFFSET/WIDTH/VALUE triple writes Width
//   bytes at Offset: the last two VALUE digits are the byte at Offset; a
//   shorter VALUE is zero-extended, a VALUE with more significant digits
//   than Width holds is malformed. Later elements overwrite earlier ones.
//     BlockSize or Progress NULL                 EFI_INVALID_PARAMETER
//     Response NULL                              EFI_INVALID_PARAMETER, *Progress NULL
//     malformed (as above, plus VALUE missing)   EFI_INVALID_PARAMETER, *Progress as for
//                                                  BlockToConfig; nothing is written
//     an element ends beyond *BlockSize          EFI_BUFFER_TOO_SMALL, *BlockSize = the size
//                                                  the whole response needs, *Progress at the
//                                                  first such element's '&'; the elements that
//                                                  fit ARE written, the others are skipped
//     Block NULL                                 EFI_BUFFER_TOO_SMALL with *BlockSize = the
//                                                  size needed, *Progress at Response (a size
//                                                  query); nothing is written
//   *BlockSize is left unchanged on success. Nothing outside
//   [Block, Block + *BlockSize) is ever written.
//
// ExtractConfig(Request, &Progress, &Results) / RouteConfig(Config, &Progress)
//   The input is split before each "&GUID=" and the parts are routed one
//   after the other, in order, as real firmware does. Of each part the
//   routing reads only what it needs to find the driver: it must start with
//   "GUID=" and hold "&NAME=" and then "&PATH="; the PATH digits (up to the
//   next '&') are read in pairs, a lone last digit ignored, and the device
//   path is their bytes up to the first end-of-entire-path node (bytes
//   behind it ignored). The resolver gives the driver's
//   EFI_HII_CONFIG_ACCESS_PROTOCOL for that path. The GUID and NAME digits
//   are not judged here: the driver receives the part and judges them. Each
//   driver receives its part alone, as a NUL-terminated private copy it may
//   write into. The drivers' results are joined with '&' into *Results
//   (ExtractConfig), and each intermediate result string is freed with the
//   allocator. The first part that fails ends the call: the parts before
//   it have reached their drivers (RouteConfig has stored them), and the
//   results gathered so far are freed (ExtractConfig).
//     Progress (or Results) NULL                 EFI_INVALID_PARAMETER
//     Request/Config NULL                        EFI_INVALID_PARAMETER, *Progress NULL
//     empty input, no "GUID=", "&NAME=" or       EFI_INVALID_PARAMETER, *Progress at the part
//       "&PATH=" in a part
//     PATH digits that are not hex or hold no    EFI_NOT_FOUND, *Progress at the part
//       complete device path, or no driver for
//       the path
//     a driver fails                             its status; *Progress where the driver set it
//                                                  in its copy, mapped back into the input (at
//                                                  the part when the driver's pointer lies
//                                                  outside its copy). A failing driver's
//                                                  *Results is not freed (it stays the
//                                                  driver's). LastError() adds the reason of a
//                                                  conversion of this service that failed
//                                                  inside the driver.
//     a driver succeeds without Results          EFI_DEVICE_ERROR, *Progress at the part
//     pool exhausted                             EFI_OUT_OF_RESOURCES, *Progress at Request
//
// ExportConfig answers EFI_UNSUPPORTED and GetAltConfig EFI_NOT_FOUND
// (both EFI_INVALID_PARAMETER for a NULL output pointer), with the output
// set to NULL.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "efi/Uefi.h"
#include "sim/PoolAllocator.h"

namespace sim {

class ConfigRouting {
 public:
  // Maps the device-path bytes of a ConfigHdr's PATH (end node included) to
  // the configuration-access interface of the driver that owns it, or
  // nullptr when no driver does.
  using AccessResolver =
      std::function<const EFI_HII_CONFIG_ACCESS_PROTOCOL*(std::span<const std::uint8_t> devicePath)>;

  explicit ConfigRouting(PoolAllocator& pool, AccessResolver resolver = {});
  ConfigRouting(const ConfigRouting&) = delete;
  ConfigRouting& operator=(const ConfigRouting&) = delete;

  // The interface to install; its members forward to the methods below.
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Protocol() { return &interface_.protocol; }

  // The object behind an interface returned by Protocol(), or nullptr for
  // nullptr or an interface of a different implementation.
  static ConfigRouting* FromProtocol(const EFI_HII_CONFIG_ROUTING_PROTOCOL* protocol);

  // Replaces the resolver (for machines that wire it after construction).
  // Without a resolver every PATH is unroutable (EFI_NOT_FOUND).
  void SetResolver(AccessResolver resolver) { resolver_ = std::move(resolver); }

  // What was wrong with the input of the last failed call, or empty.
  const std::string& LastError() const { return lastError_; }

  // The protocol members with the semantics described above. They never
  // throw.
  EFI_STATUS ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results);
  EFI_STATUS ExportConfig(CHAR16** results);
  EFI_STATUS RouteConfig(const CHAR16* configuration, CHAR16** progress);
  EFI_STATUS BlockToConfig(const CHAR16* configRequest, const UINT8* block, UINTN blockSize, CHAR16** config,
                           CHAR16** progress);
  EFI_STATUS ConfigToBlock(const CHAR16* configResp, UINT8* block, UINTN* blockSize, CHAR16** progress);
  EFI_STATUS GetAltConfig(const CHAR16* configResp, const EFI_GUID* guid, const CHAR16* name,
                          const EFI_DEVICE_PATH_PROTOCOL* devicePath, const UINT16* altCfgId, CHAR16** altCfgResp);

 private:
  struct Interface {
    EFI_HII_CONFIG_ROUTING_PROTOCOL protocol;  // first: the address handed out
    std::uint64_t signature;
    ConfigRouting* owner;
  };

  enum class Direction { kExtract, kRoute };
  EFI_STATUS Route(Direction direction, const CHAR16* input, CHAR16** progress, CHAR16** results);
  EFI_STATUS DoBlockToConfig(const CHAR16* configRequest, const UINT8* block, UINTN blockSize, CHAR16** config,
                             CHAR16** progress);
  EFI_STATUS DoConfigToBlock(const CHAR16* configResp, UINT8* block, UINTN* blockSize, CHAR16** progress);
  // Copies `text` with a terminating NUL into pool memory; nullptr when the
  // pool refuses.
  CHAR16* PoolString(std::u16string_view text);
  EFI_STATUS Reject(EFI_STATUS status, std::string message);

  PoolAllocator& pool_;
  AccessResolver resolver_;
  std::string lastError_;
  Interface interface_;
};

}  // namespace sim
