// Memory routines the compiler may call on its own (structure copies and
// large zero-initialisations). Used only when the image build's shared
// runtime file (uefi/Crt.cpp) is not in the tree.
#include <stddef.h>

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<unsigned char*>(Destination);
  const auto* S = static_cast<const unsigned char*>(Source);
  for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  return Destination;
}

void* memset(void* Buffer, int Value, size_t Length) {
  auto* B = static_cast<unsigned char*>(Buffer);
  for (size_t I = 0; I < Length; ++I) B[I] = static_cast<unsigned char>(Value);
  return Buffer;
}

}  // extern "C"
