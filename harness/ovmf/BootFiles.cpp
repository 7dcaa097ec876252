// Files of the boot drive (UEFI image): the runner puts SIZES.TXT and
// OVMFMODE.TXT at the root of the FAT drive the application boots from.
#include "Harness.h"

namespace harness {

EFI_STATUS ReadBootFile(const CHAR16* Path, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  if (gCtx.BootRoot == nullptr) return EFI_NOT_READY;
  EFI_FILE_PROTOCOL* File = nullptr;
  EFI_STATUS Status = gCtx.BootRoot->Open(gCtx.BootRoot, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  UINTN Capacity = 4096;
  UINTN Used = 0;
  auto* Buffer = static_cast<UINT8*>(PoolAllocate(Capacity + 1));
  while (Buffer != nullptr) {
    UINTN Chunk = Capacity - Used;
    Status = File->Read(File, &Chunk, Buffer + Used);
    if (EFI_ERROR(Status) || Chunk == 0) break;
    Used += Chunk;
    if (Used == Capacity) {
      auto* Bigger = static_cast<UINT8*>(PoolAllocate(Capacity * 2 + 1));
      if (Bigger != nullptr) CopyMem(Bigger, Buffer, Used);
      PoolFree(Buffer);
      Buffer = Bigger;
      Capacity *= 2;
    }
  }
  File->Close(File);
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  Buffer[Used] = 0;
  *Data = Buffer;
  *Size = Used;
  return EFI_SUCCESS;
}

}  // namespace harness
