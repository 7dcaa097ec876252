// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 (see efi/Sha256.h).
#include "efi/Sha256.h"

#include "efi/BaseLib.h"

namespace {

constexpr UINT32 RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr UINT32 InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// N must stay within 1 to 31; zero would shift a 32-bit value left by 32, which is undefined.
inline UINT32 Rotr(UINT32 X, unsigned N) { return (X >> N) | (X << (32 - N)); }

// Folds one full 64-byte block into State. Buffering and padding are left to Sha256Update and
// Sha256Final, and the UINT32 sums rely on wrapping modulo 2^32.
void Compress(UINT32 State[8], const UINT8 Block[SHA256_BLOCK_SIZE]) {
  UINT32 W[64];
  for (unsigned I = 0; I < 16; ++I) {
    // Words are read big-endian whatever the CPU's byte order: bytes 61 62 63 80 become
    // 0x61626380.
    W[I] = (static_cast<UINT32>(Block[4 * I]) << 24) | (static_cast<UINT32>(Block[4 * I + 1]) << 16) |
           (static_cast<UINT32>(Block[4 * I + 2]) << 8) | static_cast<UINT32>(Block[4 * I + 3]);
  }
  // Each new word needs those 2, 7, 15 and 16 places back, so the schedule must be filled in
  // ascending order.
  for (unsigned I = 16; I < 64; ++I) {
    const UINT32 S0 = Rotr(W[I - 15], 7) ^ Rotr(W[I - 15], 18) ^ (W[I - 15] >> 3);
    const UINT32 S1 = Rotr(W[I - 2], 17) ^ Rotr(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
  UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
  for (unsigned I = 0; I < 64; ++I) {
    const UINT32 S1 = Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25);
    const UINT32 Ch = (E & F) ^ (~E & G);
    const UINT32 T1 = H + S1 + Ch + RoundConstants[I] + W[I];
    const UINT32 S0 = Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22);
    const UINT32 Maj = (A & B) ^ (A & C) ^ (B & C);
    const UINT32 T2 = S0 + Maj;
    // The variables shift from H downwards so that each takes its neighbour's old value; T1 and T2
    // were computed beforehand from the unshifted set.
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  // Adding to the old state, not replacing it, chains this block to the ones before it.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
  // The schedule starts with a plain copy of the block, which can be key material during HMAC.
  SecureZeroMem(W, sizeof(W));
}

// HMAC key schedule: the inner and outer contexts after the padded key
// block, so that PBKDF2 rounds do not hash the key again.
struct HmacKeyed {
  Sha256Context Inner;
  Sha256Context Outer;
};

// Brings any key to one 64-byte block, then absorbs it XORed with each pad. Both contexts end with
// Length 64 and an empty buffer, ready to be copied for each message.
void HmacStart(HmacKeyed* Keyed, const UINT8* Key, UINTN KeySize) {
  UINT8 Block[SHA256_BLOCK_SIZE];
  ZeroMem(Block, sizeof(Block));
  if (KeySize > SHA256_BLOCK_SIZE) {
    // A long key is replaced by its 32-byte digest; the other 32 bytes of Block stay zero from the
    // ZeroMem above.
    Sha256(Key, KeySize, Block);
  } else if (KeySize > 0) {
    CopyMem(Block, Key, KeySize);
  }
  UINT8 Pad[SHA256_BLOCK_SIZE];
  for (UINTN I = 0; I < SHA256_BLOCK_SIZE; ++I) Pad[I] = static_cast<UINT8>(Block[I] ^ 0x36);
  Sha256Init(&Keyed->Inner);
  Sha256Update(&Keyed->Inner, Pad, sizeof(Pad));
  for (UINTN I = 0; I < SHA256_BLOCK_SIZE; ++I) Pad[I] = static_cast<UINT8>(Block[I] ^ 0x5c);
  Sha256Init(&Keyed->Outer);
  Sha256Update(&Keyed->Outer, Pad, sizeof(Pad));
  SecureZeroMem(Pad, sizeof(Pad));
  SecureZeroMem(Block, sizeof(Block));
}

// One HMAC over Data with a keyed schedule (the schedule is kept).
void HmacRun(const HmacKeyed* Keyed, const UINT8* Data, UINTN DataSize, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  // Works on a copy because Sha256Final wipes the context it finishes, which would destroy the
  // schedule.
  Sha256Context Context = Keyed->Inner;
  Sha256Update(&Context, Data, DataSize);
  UINT8 InnerDigest[SHA256_DIGEST_SIZE];
  Sha256Final(&Context, InnerDigest);
  Context = Keyed->Outer;
  Sha256Update(&Context, InnerDigest, sizeof(InnerDigest));
  // Digest is written only after Data has been fully absorbed, so both may be the same buffer; the
  // PBKDF2 rounds depend on this.
  Sha256Final(&Context, Digest);
  SecureZeroMem(InnerDigest, sizeof(InnerDigest));
}

}  // namespace

VOID Sha256Init(Sha256Context* Context) {
  for (unsigned I = 0; I < 8; ++I) Context->State[I] = InitialState[I];
  Context->Length = 0;
  Context->Used = 0;
  ZeroMem(Context->Block, sizeof(Context->Block));
}

// Passes all input through Block and compresses whenever it fills, leaving Used below 64 between
// calls. With 60 bytes buffered and 10 arriving, 4 complete the block and 6 remain. A zero Size
// never touches Data.
VOID Sha256Update(Sha256Context* Context, const VOID* Data, UINTN Size) {
  const auto* Bytes = static_cast<const UINT8*>(Data);
  Context->Length += Size;
  while (Size > 0) {
    UINTN Take = SHA256_BLOCK_SIZE - Context->Used;
    if (Take > Size) Take = Size;
    CopyMem(Context->Block + Context->Used, Bytes, Take);
    Context->Used += Take;
    Bytes += Take;
    Size -= Take;
    if (Context->Used == SHA256_BLOCK_SIZE) {
      Compress(Context->State, Context->Block);
      Context->Used = 0;
    }
  }
}

// Appends 0x80, zeros and the 64-bit message length, then writes the state out big-endian. The
// context is wiped at the end, so it needs Sha256Init or a copied context before reuse.
VOID Sha256Final(Sha256Context* Context, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  const UINT64 Bits = Context->Length * 8;
  Context->Block[Context->Used++] = 0x80;
  // The last 8 bytes are reserved for the length. With 55 bytes buffered the marker makes 56 and
  // one block suffices; with 56 it makes 57, so this block is zero-filled and compressed and the
  // length goes into another.
  if (Context->Used > SHA256_BLOCK_SIZE - 8) {
    ZeroMem(Context->Block + Context->Used, SHA256_BLOCK_SIZE - Context->Used);
    Compress(Context->State, Context->Block);
    Context->Used = 0;
  }
  ZeroMem(Context->Block + Context->Used, SHA256_BLOCK_SIZE - 8 - Context->Used);
  for (unsigned I = 0; I < 8; ++I) {
    // Stores the bit count big-endian from the last byte backwards: a 3-byte message gives 24, so
    // the block ends in 0x18.
    Context->Block[SHA256_BLOCK_SIZE - 1 - I] = static_cast<UINT8>(Bits >> (8 * I));
  }
  Compress(Context->State, Context->Block);
  for (unsigned I = 0; I < 8; ++I) {
    Digest[4 * I] = static_cast<UINT8>(Context->State[I] >> 24);
    Digest[4 * I + 1] = static_cast<UINT8>(Context->State[I] >> 16);
    Digest[4 * I + 2] = static_cast<UINT8>(Context->State[I] >> 8);
    Digest[4 * I + 3] = static_cast<UINT8>(Context->State[I]);
  }
  SecureZeroMem(Context, sizeof(*Context));
}

VOID Sha256(const VOID* Data, UINTN Size, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  Sha256Context Context;
  Sha256Init(&Context);
  Sha256Update(&Context, Data, Size);
  Sha256Final(&Context, Digest);
}

EFI_STATUS HmacSha256(const VOID* Key, UINTN KeySize, const VOID* Data, UINTN DataSize,
                      UINT8 Digest[SHA256_DIGEST_SIZE]) {
  // A null key or message is accepted only with size zero, where it counts as empty.
  if (Digest == nullptr || (Key == nullptr && KeySize != 0) || (Data == nullptr && DataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  HmacKeyed Keyed;
  HmacStart(&Keyed, static_cast<const UINT8*>(Key), KeySize);
  HmacRun(&Keyed, static_cast<const UINT8*>(Data), DataSize, Digest);
  SecureZeroMem(&Keyed, sizeof(Keyed));
  return EFI_SUCCESS;
}

// Derives the key in 32-byte pieces, each the XOR of Iterations chained HMACs. The password is
// scheduled once, so its cost does not grow with the rounds.
EFI_STATUS Pbkdf2HmacSha256(const VOID* Password, UINTN PasswordSize, const VOID* Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8* Key, UINTN KeySize) {
  if (Key == nullptr || Iterations == 0 || KeySize == 0 || (Password == nullptr && PasswordSize != 0) ||
      (Salt == nullptr && SaltSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounds up to whole digests: a 40-byte key needs (40 + 31) / 32 = 2 blocks. The block index is
  // hashed as four bytes, hence the upper bound.
  const UINT64 Blocks = (static_cast<UINT64>(KeySize) + SHA256_DIGEST_SIZE - 1) / SHA256_DIGEST_SIZE;
  if (Blocks > 0xFFFFFFFFull) return EFI_INVALID_PARAMETER;

  HmacKeyed Keyed;
  HmacStart(&Keyed, static_cast<const UINT8*>(Password), PasswordSize);
  UINT8 U[SHA256_DIGEST_SIZE];
  UINT8 T[SHA256_DIGEST_SIZE];
  UINTN Done = 0;
  // Index starts at 1 and is 64 bits wide, so the loop still ends when Blocks is 0xFFFFFFFF.
  for (UINT64 Index = 1; Index <= Blocks; ++Index) {
    // U1 = PRF(P, S || INT(i))
    Sha256Context Context = Keyed.Inner;
    // The first HMAC is written out here rather than through HmacRun because its message comes in
    // two parts, salt then big-endian counter, which are streamed without a joined buffer.
    Sha256Update(&Context, Salt, SaltSize);
    const UINT8 Counter[4] = {static_cast<UINT8>(Index >> 24), static_cast<UINT8>(Index >> 16),
                              static_cast<UINT8>(Index >> 8), static_cast<UINT8>(Index)};
    Sha256Update(&Context, Counter, sizeof(Counter));
    UINT8 InnerDigest[SHA256_DIGEST_SIZE];
    Sha256Final(&Context, InnerDigest);
    Context = Keyed.Outer;
    Sha256Update(&Context, InnerDigest, sizeof(InnerDigest));
    Sha256Final(&Context, U);
    SecureZeroMem(InnerDigest, sizeof(InnerDigest));
    CopyMem(T, U, sizeof(T));
    // U1 is already in T, so counting starts at 1; with Iterations 1 the loop is skipped and T is
    // U1.
    for (UINT32 Round = 1; Round < Iterations; ++Round) {
      HmacRun(&Keyed, U, sizeof(U), U);
      for (UINTN I = 0; I < SHA256_DIGEST_SIZE; ++I) T[I] ^= U[I];
    }
    // The last piece may be short: for a 40-byte key the second pass copies only 8 bytes of T.
    UINTN Take = KeySize - Done;
    if (Take > SHA256_DIGEST_SIZE) Take = SHA256_DIGEST_SIZE;
    CopyMem(Key + Done, T, Take);
    Done += Take;
  }
  SecureZeroMem(U, sizeof(U));
  SecureZeroMem(T, sizeof(T));
  SecureZeroMem(&Keyed, sizeof(Keyed));
  return EFI_SUCCESS;
}

// Gathers the differences of all Size bytes without an early exit, so the running time does not
// reveal where the first mismatch lies. Size zero yields TRUE.
BOOLEAN ConstantTimeEqual(const VOID* A, const VOID* B, UINTN Size) {
  const volatile UINT8* X = static_cast<const volatile UINT8*>(A);
  const volatile UINT8* Y = static_cast<const volatile UINT8*>(B);
  UINT8 Difference = 0;
  for (UINTN I = 0; I < Size; ++I) Difference |= static_cast<UINT8>(X[I] ^ Y[I]);
  return Difference == 0 ? TRUE : FALSE;
}
