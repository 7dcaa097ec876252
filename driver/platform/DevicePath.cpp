// Device-path size, copy and append operations.
#include "platform/DevicePath.h"

#include "core/ServiceContext.h"
#include "efi/BaseLib.h"

namespace {

constexpr UINTN NODE_HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// Joins the two length bytes by hand, low byte first, so bytes 0x2C and 0x01 give 0x2C + 0x100 =
// 300. The value comes back unchecked; callers must compare it with the header size before they
// step or copy by it.
UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

// The subtype counts too: an end node that closes just one instance of a multi-instance path has
// the same type, and DevicePathSize has to walk on past it.
BOOLEAN IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

VOID WriteEndNode(UINT8* At) {
  const EFI_DEVICE_PATH_PROTOCOL End = {
      END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {static_cast<UINT8>(NODE_HEADER_SIZE), 0}};
  CopyMem(At, &End, sizeof(End));
}

// A pool block of PrefixSize bytes of Prefix followed by SuffixSize bytes
// of Suffix; NULL when the total is too large or the pool refuses.
EFI_DEVICE_PATH_PROTOCOL* Join(const VOID* Prefix, UINTN PrefixSize, const VOID* Suffix, UINTN SuffixSize) {
  // Each size is tested alone first, so the sum in the last test cannot wrap around.
  if (PrefixSize > MAX_DEVICE_PATH_SIZE || SuffixSize > MAX_DEVICE_PATH_SIZE ||
      PrefixSize + SuffixSize > MAX_DEVICE_PATH_SIZE)
    return nullptr;
  auto* Block = static_cast<UINT8*>(BaseAllocatePool(PrefixSize + SuffixSize));
  if (Block == nullptr) return nullptr;
  CopyMem(Block, Prefix, PrefixSize);
  CopyMem(Block + PrefixSize, Suffix, SuffixSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Block);
}

}  // namespace

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return 0;
  const auto* Bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN Offset = 0;
  // The condition keeps the next header inside the limit before it is read, so a path that lacks
  // an end node stops the walk instead of running on through memory.
  while (Offset + NODE_HEADER_SIZE <= MAX_DEVICE_PATH_SIZE) {
    const auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes + Offset);
    const UINTN Length = NodeLength(Node);
    // A length of 0 would hold Offset in place, and 1 to 3 would land inside the same header.
    if (Length < NODE_HEADER_SIZE) return 0;
    if (IsEndOfPath(Node)) return Length == NODE_HEADER_SIZE ? Offset + Length : 0;
    Offset += Length;
  }
  return 0;
}

EFI_STATUS CopyDevicePathOfHandle(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL** Path) {
  if (Path == nullptr) return EFI_INVALID_PARAMETER;
  *Path = nullptr;
  if (gSetup.BootServices == nullptr) return EFI_NOT_READY;
  VOID* Interface = nullptr;
  const EFI_STATUS Status = gSetup.BootServices->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  if (Interface == nullptr) return EFI_NOT_FOUND;
  const auto* Source = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Interface);
  // The size includes the end node, so Join gets an empty suffix and still yields a complete path.
  const UINTN Size = DevicePathSize(Source);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  *Path = Join(Source, Size, nullptr, 0);
  return *Path != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_DEVICE_PATH_PROTOCOL* AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                               const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINTN PathSize = DevicePathSize(Path);
  if (PathSize == 0 || Node == nullptr) return nullptr;
  const UINTN NodeSize = NodeLength(Node);
  if (NodeSize < NODE_HEADER_SIZE || NodeSize > MAX_DEVICE_PATH_SIZE) return nullptr;
  // Cannot underflow, since a valid path has at least its end node; a path of nothing else gives
  // 0. With a 20-byte path and a 20-byte node, 16 + 20 + 4 = 40 bytes are allocated.
  const UINTN PrefixSize = PathSize - NODE_HEADER_SIZE;
  if (PrefixSize + NodeSize + NODE_HEADER_SIZE > MAX_DEVICE_PATH_SIZE) return nullptr;
  auto* Block = static_cast<UINT8*>(BaseAllocatePool(PrefixSize + NodeSize + NODE_HEADER_SIZE));
  if (Block == nullptr) return nullptr;
  CopyMem(Block, Path, PrefixSize);
  CopyMem(Block + PrefixSize, Node, NodeSize);
  WriteEndNode(Block + PrefixSize + NodeSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Block);
}

EFI_DEVICE_PATH_PROTOCOL* AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* First,
                                           const EFI_DEVICE_PATH_PROTOCOL* Second) {
  const UINTN FirstSize = DevicePathSize(First);
  const UINTN SecondSize = DevicePathSize(Second);
  if (FirstSize == 0 || SecondSize == 0) return nullptr;
  // Second brings the end node of the result, so just First's is cut off: sizes 24 and 28 give 20
  // + 28 = 48 bytes.
  return Join(First, FirstSize - NODE_HEADER_SIZE, Second, SecondSize);
}
