// The console of the simulated firmware: the simple-text-output protocol
// behind SystemTable->ConOut (and StdErr, the same device) and the
// simple-text-input protocol behind SystemTable->ConIn.
//
// Output: every call is recorded in order (Calls()); OutputString also
// writes into a screen of Columns() x Rows() cells (one mode, mode 0),
// handling CR, LF (scrolling at the bottom), BS and wrapping at the right
// edge; ClearScreen blanks it. Tests read the recorded text as UTF-8
// (Transcript, TextSinceClear) or the screen rows (ScreenLines).
// Input: keys pushed by the host are returned by ReadKeyStroke in order;
// WaitForKey is an event that is ready while a key is waiting.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "efi/UefiSpec.h"

namespace sim {

class Console {
 public:
  enum class CallKind {
    Reset,
    OutputString,
    TestString,
    QueryMode,
    SetMode,
    SetAttribute,
    ClearScreen,
    SetCursorPosition,
    EnableCursor
  };
  struct Call {
    CallKind kind;
    std::u16string text;  // OutputString and TestString
    UINTN first = 0;      // mode, attribute, column, or visible flag
    UINTN second = 0;     // row
    EFI_STATUS status = EFI_SUCCESS;
  };

  static constexpr INT32 kDefaultAttribute = 0x07;  // light grey on black
  static constexpr std::size_t kCallLimit = 100000;
  static constexpr std::size_t kTranscriptLimit = 4u << 20;

  explicit Console(std::size_t columns = 80, std::size_t rows = 25);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output() { return &out_.protocol; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input() { return &in_.protocol; }

  // --- What was shown ------------------------------------------------------
  // The last kCallLimit calls, oldest first.
  const std::deque<Call>& Calls() const { return calls_; }
  // Every OutputString text of this boot, in order, as UTF-8 (the last
  // kTranscriptLimit code units).
  std::string Transcript() const;
  // The OutputString texts since the last ClearScreen (or Reset/SetMode).
  std::string TextSinceClear() const;
  // The screen, one UTF-8 string per row, trailing blanks removed.
  std::vector<std::string> ScreenLines() const;
  INT32 AttributeAt(std::size_t column, std::size_t row) const;
  std::size_t ClearCount() const { return clears_; }
  const SIMPLE_TEXT_OUTPUT_MODE& Mode() const { return mode_; }
  std::size_t Columns() const { return columns_; }
  std::size_t Rows() const { return rows_; }

  // --- Keys ------------------------------------------------------------------
  void PushKey(UINT16 scanCode, CHAR16 unicodeChar);
  // One key per code unit (scan code 0); '\n' is sent as a carriage return.
  void TypeText(std::u16string_view text);
  std::size_t PendingKeys() const { return keys_.size(); }
  // Set by the machine when it creates the WaitForKey event.
  void AttachWaitForKey(EFI_EVENT event) { in_.protocol.WaitForKey = event; }

 private:
  struct OutputInterface {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;
    Console* owner;
  };
  struct InputInterface {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;
    Console* owner;
  };
  static Console* Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  static Console* Of(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This);

  void Blank();
  void NewLine();
  void Put(CHAR16 unit);
  EFI_STATUS Record(Call call);

  static EFI_STATUS EFIAPI ResetEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI OutputStringEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  static EFI_STATUS EFIAPI TestStringEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  static EFI_STATUS EFIAPI QueryModeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                          UINTN* Rows);
  static EFI_STATUS EFIAPI SetModeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
  static EFI_STATUS EFIAPI SetAttributeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
  static EFI_STATUS EFIAPI ClearScreenEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI SetCursorPositionEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row);
  static EFI_STATUS EFIAPI EnableCursorEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);
  static EFI_STATUS EFIAPI InputResetEntry(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI ReadKeyStrokeEntry(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);

  OutputInterface out_;
  InputInterface in_;
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::size_t columns_;
  std::size_t rows_;
  std::vector<CHAR16> cells_;
  std::vector<INT32> attributes_;
  std::deque<Call> calls_;
  std::u16string transcript_;
  std::u16string sinceClear_;
  std::size_t clears_ = 0;
  std::deque<EFI_INPUT_KEY> keys_;
};

}  // namespace sim
