// The four memory routines that the compiler may call on its own in a
// freestanding image (structure copies, large zero-initialisations). They
// are compiled with -fno-builtin, so their loops are not turned back into
// calls to themselves. There is no other runtime: no start-up code, no
// static constructors, no stack probes (the image is built with
// -mno-stack-arg-probe).
#include <stddef.h>

#if !defined(SETUP_TARGET_UEFI)
#error "uefi/Crt.cpp belongs to the UEFI images only"
#endif

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<unsigned char*>(Destination);
  const auto* S = static_cast<const unsigned char*>(Source);
  for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<unsigned char*>(Destination);
  const auto* S = static_cast<const unsigned char*>(Source);
  if (reinterpret_cast<size_t>(D) < reinterpret_cast<size_t>(S)) {
    for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  } else {
    for (size_t I = Length; I > 0; --I) D[I - 1] = S[I - 1];
  }
  return Destination;
}

void* memset(void* Buffer, int Value, size_t Length) {
  auto* B = static_cast<unsigned char*>(Buffer);
  for (size_t I = 0; I < Length; ++I) B[I] = static_cast<unsigned char>(Value);
  return Buffer;
}

int memcmp(const void* A, const void* B, size_t Length) {
  const auto* X = static_cast<const unsigned char*>(A);
  const auto* Y = static_cast<const unsigned char*>(B);
  for (size_t I = 0; I < Length; ++I) {
    if (X[I] != Y[I]) return X[I] < Y[I] ? -1 : 1;
  }
  return 0;
}

// Every image carries at least one base relocation, so that its relocation
// directory is populated even while the image holds no absolute address of
// its own: loaders then see an image that can be placed anywhere, and the
// image check can require the directory. The linker keeps this constant
// because it is marked used.
extern const void* const UefiImageRelocationAnchor;
__attribute__((used)) const void* const UefiImageRelocationAnchor = reinterpret_cast<const void*>(&memset);

}  // extern "C"
