// The hand-built form sets of the browser tests.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "IfrBuilder.h"

namespace browser_test {

using ifrtest::FormsBuilder;
using ifrtest::Q;
using Bytes = std::vector<std::uint8_t>;

inline constexpr EFI_GUID kFormSetA = {0xA1A1A1A1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr EFI_GUID kFormSetB = {0xA1A1A1A1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr EFI_GUID kClassGuid = {0xD4D4D4D4, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};
using ifrtest::kVarGuid;

inline constexpr UINT8 kCallback = EFI_IFR_FLAG_CALLBACK;
inline constexpr UINT8 kResetRequired = EFI_IFR_FLAG_RESET_REQUIRED;

// Question ids of BasicFormSet.
enum : EFI_QUESTION_ID {
  kMode = 0x10,      // one-of "Setup" byte 2, options 0, 1 (standard default), 2; callback
  kFeature = 0x11,   // check box "Setup" byte 3, checked by standard default
  kLimit = 0x12,     // numeric "Setup" bytes 4-5, 0..0x2000, DEFAULT 0x1234
  kPolicy = 0x13,    // one-of "Other" byte 0, options 0, 1, 2, no default
  kRestart = 0x14,   // check box "Other" byte 1; callback, reset required
  kSave = 0x15,      // action, configuration string 0x42; callback
  kGoto = 0x16,      // goto form 2; callback
  kDate = 0x17,      // date in the real-time clock
  kTime = 0x18,      // time in the real-time clock
  kGreyable = 0x19,  // check box "Setup" byte 6, greyed when kState == 1
  kHideable = 0x1A,  // check box "Setup" byte 7, hidden when kState == 2
  kPlain = 0x1B,     // check box "Setup" byte 8, no default, no callback
  kState = 0x20,     // hidden helper numeric "Setup" byte 0
  kSecond = 0x30,    // check box "Other" byte 2 on form 2; callback
};

inline void OneOfWithOptions(FormsBuilder& b, const Q& q, std::initializer_list<std::uint8_t> values,
                             int standardDefault) {
  std::uint8_t low = 0xFF, high = 0;
  for (std::uint8_t v : values) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  b.OneOf(q, 1, low, high);
  for (std::uint8_t v : values) b.Option(0x100, v, 1, v == standardDefault);
  b.End();
}

inline void CheckboxOp(FormsBuilder& b, const Q& q, std::uint8_t flags = 0) {
  b.Checkbox(q, flags);
  b.End();
}

// Form set `guid` with varstores 1 "Setup" (16 bytes), 2 "Other" (8 bytes)
// and 3 "Spare" (4 bytes, bound by no question); form 1 holds the
// questions above, form 2 one callback check box.
inline Bytes BasicFormSet(const EFI_GUID& guid = kFormSetA) {
  FormsBuilder b;
  b.FormSet(guid, 0x2, 0x20E, kClassGuid);
  b.Class(0xC1);
  b.Subclass(0);
  b.DefaultStore(0, 0);
  b.DefaultStore(0, 1);
  b.VarStore(1, 16, "Setup");
  b.VarStore(2, 8, "Other");
  b.VarStore(3, 4, "Spare");
  b.Form(1, 0x2);
  OneOfWithOptions(b, Q{kMode, 1, 2, kCallback}, {0, 1, 2}, 1);
  CheckboxOp(b, Q{kFeature, 1, 3}, EFI_IFR_CHECKBOX_DEFAULT);
  b.Numeric(Q{kLimit, 1, 4}, 2, 0, 0x2000, 1);
  b.DefaultU16(0, 0x1234);
  b.End();
  OneOfWithOptions(b, Q{kPolicy, 2, 0}, {0, 1, 2}, -1);
  CheckboxOp(b, Q{kRestart, 2, 1, static_cast<std::uint8_t>(kCallback | kResetRequired)});
  b.Action(Q{kSave, 0, 0xFFFF, kCallback}, 0x42);
  b.End();
  b.Ref(Q{kGoto, 0, 0xFFFF, kCallback}, 2);
  b.DateOp(Q{kDate, 0, 0xFFFF});
  b.End();
  b.TimeOp(Q{kTime, 0, 0xFFFF});
  b.End();
  b.GrayOutIf();
  b.EqIdVal(kState, 1);
  CheckboxOp(b, Q{kGreyable, 1, 6});
  b.End();
  b.SuppressIf();
  b.EqIdVal(kState, 2);
  CheckboxOp(b, Q{kHideable, 1, 7});
  b.End();
  CheckboxOp(b, Q{kPlain, 1, 8});
  b.DisableIf();
  b.True();
  b.Numeric(Q{kState, 1, 0, 0, 0, 0}, 1, 0, 0xFF, 0);
  b.End();
  b.End();
  b.End();  // form 1
  b.Form(2, 0x3);
  CheckboxOp(b, Q{kSecond, 2, 2, kCallback});
  b.End();  // form 2
  b.End();  // form set
  return b.Package();
}

// The "Setup" and "Other" contents the fake driver starts with.
inline Bytes SetupBytes() { return {0, 0, 2, 0, 0x34, 0x02, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0xEE}; }
inline Bytes OtherBytes() { return {2, 0, 0, 0, 0, 0, 0, 0x77}; }
inline Bytes SpareBytes() { return {0xA0, 0xA1, 0xA2, 0xA3}; }

}  // namespace browser_test
