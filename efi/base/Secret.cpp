// Release of pool buffers that hold secrets: the bytes are overwritten
// with zeros (in a way the compiler may not remove) before the block goes
// back to the pool, so no freed pool block keeps a password.
#include "efi/BaseLib.h"

VOID SecretText::Wipe() {
  if (Text_ == nullptr) return;
  SecureZeroMem(Text_, StrSize(Text_));
  BaseFreePool(Text_);
  Text_ = nullptr;
}

VOID SecretBuffer::Wipe() {
  if (Buffer_ != nullptr) {
    SecureZeroMem(Buffer_, Size_);
    BaseFreePool(Buffer_);
  }
  Buffer_ = nullptr;
  Size_ = 0;
}
