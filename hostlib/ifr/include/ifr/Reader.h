// Readers of HII forms packages, string packages, package lists and
// length-prefixed package arrays. Each returns the decoded model, or the
// first fault found, with its absolute byte offset and what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ifr/Model.h"
#include "ifr/Result.h"

namespace ifr {

struct ReadOptions {
  // Strict (default): an opcode outside the supported subset is an error,
  // and a multi-opcode condition must open a scope on its first operand and
  // close it with END after its last one.
  // Lenient: an opcode outside the subset (and whatever its scope holds) is
  // skipped by its length and listed in FormsPackage::skipped; a condition
  // may also be written as plain postfix without that scope; references
  // that may point at skipped questions are not checked. Structural faults
  // (lengths, scopes, expressions, storage, gotos, duplicates) are errors
  // in both modes.
  bool lenient = false;
  // The project's form-set rules (those the form compiler's strict mode
  // enforces), checked on top of either mode:
  // - the fixed stream order of each form set: FORM_SET, CLASS, SUBCLASS,
  //   DEFAULTSTORE 0, DEFAULTSTORE 1, the VARSTOREs, then the forms (and
  //   form-set level conditions); nothing else before the varstores end;
  // - at most one standard default per question (checkbox flag 0x01,
  //   option flag 0x10, DEFAULT of store 0);
  // - no manufacturing default (checkbox flag 0x02, option flag 0x20, a
  //   DEFAULT of any store but 0);
  // - a DEFAULT of the question's kind: 16-bit on a 2-byte one-of or
  //   numeric (7 bytes), time on a time (8), date on a date and 32-bit on a
  //   4-byte one-of (9); none on a 1-byte question, a checkbox, a goto or
  //   an action.
  bool conventions = false;
  // Added to every offset the reader reports.
  std::size_t baseOffset = 0;
  // False: a package list's or array's string packages are listed in
  // Packages::packages but not read (for readers that want only the forms;
  // the fifteen languages of a setup list are most of its bytes).
  bool strings = true;
};

// One complete forms package (type 0x02), starting with its 4-byte
// package header; the header length must equal bytes.size().
Result<FormsPackage> ReadFormsPackage(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

// One complete string package (type 0x04), starting with its package
// header; the header length must equal bytes.size().
Result<StringPackage> ReadStringPackage(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

// An EFI_HII_PACKAGE_LIST_HEADER followed by packages and the END package;
// PackageLength must equal bytes.size().
Result<Packages> ReadPackageList(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

// A UINT32 total length (counting itself) followed by packages back to
// back; the total must equal bytes.size().
Result<Packages> ReadPackageArray(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

// Which container the bytes hold, judged by the length fields alone.
// Error when none of the four shapes fits.
Result<Container> DetectContainer(std::span<const std::uint8_t> bytes);

// Detects the container and reads it; a bare package gives a Packages
// with one entry.
Result<Packages> ReadPackages(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

}  // namespace ifr
