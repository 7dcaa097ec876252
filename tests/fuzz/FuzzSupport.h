// Shared pieces of the fuzz targets: the simulated platform with the driver
// started, the checks that must hold after every input, and the decoding of
// raw input bytes into texts.
//
// A failed check prints what did not hold and aborts, which libFuzzer (and
// the replay runner of the normal test suite) reports as a crash with the
// input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Machine.h"
#include "sim/Platform.h"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: post-condition failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition)                                      \
  do {                                                             \
    if (!(condition)) ::fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (0)

// Reads the input front to back; past the end every read gives zeros.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::uint32_t Dword() {
    const std::uint32_t low = Word();
    return low | (static_cast<std::uint32_t>(Word()) << 16);
  }
  // Up to n bytes (fewer at the end of the input).
  Bytes Take(std::size_t n) {
    const std::size_t count = n < size_ - pos_ ? n : size_ - pos_;
    Bytes out(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return out;
  }
  Bytes Rest() { return Take(size_ - pos_); }
  bool Empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The bytes as UTF-16 code units (an odd last byte is dropped), NUL
// terminated. Embedded NULs stay: the driver sees the text up to the first.
std::u16string Utf16(std::span<const std::uint8_t> bytes);
// The bytes as an ASCII text, terminated at the first NUL.
std::string Ascii(std::span<const std::uint8_t> bytes);

// True when status is one of the given ones.
inline bool OneOf(EFI_STATUS status, std::initializer_list<EFI_STATUS> allowed) {
  for (EFI_STATUS s : allowed)
    if (s == status) return true;
  return false;
}

// Binds the driver's service context to a booted machine without starting
// the driver (pool and variables only).
void BindServices(sim::Machine& machine);

// A variable's identity: its name and the 16 bytes of its GUID.
using VariableKey = std::pair<std::u16string, std::string>;
VariableKey KeyOf(const sim::Variable& variable);

// (name, GUID) of every variable of the store, sorted.
std::vector<VariableKey> VariableKeys(const sim::Machine& machine);

// Puts the store back to a snapshot of its variables (VariableStore::All):
// a variable not in it is erased, one that differs (bytes or attributes) is
// stored again as it was.
void PutBack(sim::VariableStore& store, const std::vector<sim::Variable>& snapshot);

// The error log of the machine is empty; prints it otherwise.
void CheckNoErrors(sim::Machine& machine);

// Drops what the machine records for tests (freed pool contents, variable
// writes) so that one input's records do not grow into the next: a target
// that keeps its machine calls this at the end of every input.
void ForgetRecords(sim::Machine& machine);

}  // namespace fuzz

namespace fuzz {

// One variable put before the driver starts.
struct StartVariable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  Bytes data;
};

// Runs what reads the variables and the SMBIOS table once per input, on
// one standard platform where the driver was started once: the start-up
// status variables of the entry point (which read HddOptions), the
// End-of-DXE refresh and the fill (armed anew and triggered by a new
// SystemInfoReadyProtocol). Each variable given replaces any of its name
// (with its own attributes). The driver's image-wide state is put back as at
// load (the service context as the start left it) before each input, the
// input's SMBIOS table (when given) is published for that input only, and
// the variables are put back afterwards. Then checks what must hold: the
// pool holds nothing more than before, no variable exists beyond those
// that were there, were put, or that the driver writes, and the simulated
// firmware saw no misuse.
// With failAt > 0 the failAt-th pool allocation of those runs fails; the
// return value tells whether an allocation was made to fail (false: there
// were fewer allocations).
// When given, observe is called after those checks and before anything is
// put back: the platform then holds what the runs left (the variables,
// the string-update service's calls and the strings of the HII database;
// the variable write log starts with the puts of the variables given).
bool StartAndFill(const Bytes* smbios, const std::vector<StartVariable>& variables, std::uint64_t failAt = 0,
                  const std::function<void(sim::Platform&)>& observe = {});

}  // namespace fuzz
