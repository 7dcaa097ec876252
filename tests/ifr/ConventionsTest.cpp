// The project's form-set rules (ReadOptions::conventions), the same rules
// the form compiler's strict mode enforces: one package per rule, refused
// with the offset of the opcode at fault and what is wrong.
#include <gtest/gtest.h>

#include <functional>

#include "IfrBuilder.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace {

using ifrtest::Bytes;
using ifrtest::FormsBuilder;
using ifrtest::Q;

// A finished package with the place of its fault. The offset counts from the start of the package,
// so it can be compared directly with the one in the reader's error.
struct Built {
  Bytes bytes;
  std::size_t offset;  // where the fault must be reported
};

struct RuleCase {
  const char* name;
  // Each test calls this anew and so gets its own package.
  std::function<Built()> build;
  // Matched as a substring, so a case may give just the telling part of the error text.
  std::string message;
  bool everyMode = false;  // refused without the option too (outside the subset)
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name as the
// parameter's value.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Form 1 with whatever Body adds; Body returns the offset at fault.
Built InForm(const std::function<std::size_t(FormsBuilder&)>& body) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // The body must close whatever scopes it opens itself, because the two Ends that follow are
  // meant for the form and the form set.
  const std::size_t at = body(b);
  b.End();
  b.End();
  return {b.Package(), at};
}

// The header up to its varstores, written by Head's parts in a chosen order.
Built Header(const std::function<std::size_t(FormsBuilder&)>& head) {
  FormsBuilder b;
  b.FormSet();
  // The callback runs with the form set still open and must leave it so, since the END after it
  // closes the form set.
  const std::size_t at = head(b);
  b.End();
  return {b.Package(), at};
}

// Binds the question to varstore 1, the one Helper-style cases rely on Head to declare; prompt and
// help keep their defaults.
Q Stored(std::uint16_t id, std::uint16_t offset, std::uint8_t flags = 0) {
  return Q{.id = id, .varStore = 1, .offset = offset, .flags = flags};
}

// Writes the options as raw bytes so that a case can choose any flags. It returns the offset of
// the second option, where a repeated default first becomes a fault.
std::size_t WithOptions(FormsBuilder& b, std::uint8_t firstFlags, std::uint8_t secondFlags) {
  b.OneOf(Stored(1, 0), 1, 0, 1);
  Bytes p = {0x10, 0x01, firstFlags, 0x00, 0x00};  // text 0x110, value 0
  b.Op(EFI_IFR_ONE_OF_OPTION_OP, p);
  // The text id is little-endian, so 0x11, 0x01 is 0x0111. After the flags come value type 0x00
  // and the one-byte value 1.
  p = {0x11, 0x01, secondFlags, 0x00, 0x01};
  const std::size_t at = b.Op(EFI_IFR_ONE_OF_OPTION_OP, p);
  b.End();
  return at;
}

// Must stay defined ahead of kCases, whose messages are built from it: within one source file,
// such objects are initialised in order of definition.
const std::string kOrder =
    " is out of the fixed stream order (FORM_SET, CLASS, SUBCLASS, DEFAULTSTORE 0, DEFAULTSTORE 1, VARSTOREs, FORMs): ";

// clang-format off
const RuleCase kCases[] = {
    {"TwoFlaggedOptions", [] { return InForm([](FormsBuilder& b) { return WithOptions(b, 0x10, 0x10); }); },
     "one-of question 0x0001 has a second standard default (the option at "},
    {"FlaggedOptionAndDefault", [] { return InForm([](FormsBuilder& b) {
       b.OneOf(Stored(1, 0), 2, 0, 1);
       b.Option(0x110, 0, 2, true);
       // The flagged option has already supplied the standard default, so the fault lies at this
       // DEFAULT and not at the option.
       const std::size_t at = b.DefaultU16(0, 1);
       b.End();
       return at;
     }); }, "one-of question 0x0001 has a second standard default (the DEFAULT at "},
    {"CheckedCheckboxAndFlaggedOption", [] { return InForm([](FormsBuilder& b) {
       // Flag 0x01 makes the box checked by default, which counts as its standard default even
       // with no option or DEFAULT present.
       b.Checkbox(Stored(1, 0), 0x01);
       const std::size_t at = b.Option(0x110, 0, 1, true);
       b.End();
       return at;
     }); }, "checkbox question 0x0001 has a second standard default (the option at "},
    {"ManufacturingOption", [] { return InForm([](FormsBuilder& b) { return WithOptions(b, 0x00, 0x20); }); },
     "carries the manufacturing default flag 0x20; no question has a manufacturing default"},
    {"ManufacturingCheckbox", [] { return InForm([](FormsBuilder& b) {
       const std::size_t at = b.Checkbox(Stored(1, 0), 0x02);
       b.End();
       return at;
     }); }, "checkbox question 0x0001 carries the manufacturing default flag 0x02"},
    {"ManufacturingDefault", [] { return InForm([](FormsBuilder& b) {
       b.Numeric(Stored(1, 0), 2, 0, 9, 1);
       // The first argument is the default store and the second the value. The value 3 fits the
       // range 0 to 9, and the fault is the use of store 1.
       const std::size_t at = b.DefaultU16(1, 3);
       b.End();
       return at;
     }); }, "gives default store 0x0001 a value; only the standard store 0 receives values"},
    {"SixteenBitDefaultOnAOneByteQuestion", [] { return InForm([](FormsBuilder& b) {
       b.Numeric(Stored(1, 0), 1, 0, 9, 1);
       const std::size_t at = b.DefaultU16(0, 3);
       b.End();
       return at;
     }); }, "DEFAULT on numeric question 0x0001 (1-byte storage: a flagged option or nothing)"},
    {"EightBitDefault", [] { return InForm([](FormsBuilder& b) {
       b.Numeric(Stored(1, 0), 1, 0, 9, 1);
       // Op takes the payload without the two-byte opcode header: these 4 bytes make the length 6
       // that the message quotes. The opcode is refused in every mode, hence the true at the end
       // of this case.
       const std::size_t at = b.Op(EFI_IFR_DEFAULT_OP, {0x00, 0x00, EFI_IFR_TYPE_NUM_SIZE_8, 0x03});
       b.End();
       return at;
     }); }, "DEFAULT (opcode 0x5B, length 6) is outside the supported IFR subset", true},
    {"DefaultOfTheWrongType", [] { return InForm([](FormsBuilder& b) {
       b.OneOf(Stored(1, 0), 4, 0, 1);
       b.Option(0x110, 0, 4);
       // DefaultU16 writes value type 0x01, while a 4-byte one-of needs 0x02. The width has to
       // match even though the value 0 would fit either.
       const std::size_t at = b.DefaultU16(0, 0);
       b.End();
       return at;
     }); }, "DEFAULT of value type 0x01 on one-of question 0x0001, which needs value type 0x02"},
    {"DefaultOnACheckbox", [] { return InForm([](FormsBuilder& b) {
       b.Checkbox(Stored(1, 0), 0x00);
       const std::size_t at = b.DefaultU16(0, 1);
       b.End();
       return at;
     }); }, "(no DEFAULT belongs to this kind of question)"},
    {"NoClass", [] { return Header([](FormsBuilder& b) { return b.Subclass(0); }); },
     "SUBCLASS" + kOrder + "after FORM_SET comes CLASS"},
    {"OneDefaultStore", [] { return Header([](FormsBuilder& b) {
       b.Class(0xC1);
       b.Subclass(0);
       b.DefaultStore(0, 0);
       // A missing opcode has no offset of its own, so the fault is reported at the first opcode
       // that cannot stand in its place.
       return b.VarStore(1, 4, "V");
     }); }, "VARSTORE 'V'" + kOrder + "after DEFAULTSTORE 0 comes DEFAULTSTORE 1"},
    {"StoresSwapped", [] { return Header([](FormsBuilder& b) {
       b.Class(0xC1);
       b.Subclass(0);
       // The second argument is the store id, so this declares store 1 while store 0 is still due.
       return b.DefaultStore(0, 1);
     }); }, "DEFAULTSTORE 0x1 stands where the standard store 0 belongs"},
    {"ThirdDefaultStore", [] { return Header([](FormsBuilder& b) {
       b.Class(0xC1);
       b.Subclass(0);
       b.DefaultStore(0, 0);
       b.DefaultStore(0, 1);
       return b.DefaultStore(0, 2);
     }); }, "a form set declares exactly two default stores, right after SUBCLASS"},
    {"EndsEarly", [] { return Header([](FormsBuilder& b) {
       b.Class(0xC1);
       b.Subclass(0);
       // Nothing has been written after SUBCLASS, so the current size is the offset of the END
       // that Header adds next.
       return b.Size();
     }); }, "END closes the form set after SUBCLASS, before DEFAULTSTORE 0 (the fixed stream order)"},
    {"ConditionBeforeTheVarstores", [] { return Header([](FormsBuilder& b) {
       b.Class(0xC1);
       b.Subclass(0);
       b.DefaultStore(0, 0);
       b.DefaultStore(0, 1);
       // An empty condition at form-set level already ends the varstore section. The condition
       // itself is accepted, and the fault falls on the VARSTORE after it.
       b.SuppressIf();
       b.True();
       b.End();
       return b.VarStore(1, 4, "V");
     }); }, "VARSTORE 'V'" + kOrder + "it follows the first FORM or form-set level condition"},
    {"VarstoreAfterAForm", [] {
       FormsBuilder b;
       b.Head();
       b.Form(1, 0x10);
       // Closes the form first, so that the late VARSTORE stands at form-set level and its
       // position in the order is what gets refused.
       b.End();
       const std::size_t at = b.VarStore(2, 4, "Late");
       b.End();
       return Built{b.Package(), at};
     }, "VARSTORE 'Late'" + kOrder + "it follows the first FORM or form-set level condition"},
};
// clang-format on

class Conventions : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Conventions, RefuseTheFaultAtItsOffset) {
  const Built built = GetParam().build();
  ifr::ReadOptions rules;
  rules.conventions = true;
  auto read = ifr::ReadFormsPackage(built.bytes, rules);
  // Stops here if the package was accepted, because the checks below read the error.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().offset, built.offset) << read.error().ToString();
  EXPECT_NE(read.error().message.find(GetParam().message), std::string::npos) << read.error().ToString();
}

TEST_P(Conventions, AreNotCheckedWithoutTheOption) {
  const Built built = GetParam().build();
  auto read = ifr::ReadFormsPackage(built.bytes);
  // Without the option, a package that breaks just a project rule must read cleanly, which shows
  // that its bytes are otherwise well formed. A case outside the subset must still fail, at the
  // same offset.
  if (GetParam().everyMode) {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().offset, built.offset);
  } else {
    EXPECT_TRUE(read.ok()) << read.error().ToString();
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, Conventions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the rules accept: one default of the right kind per question, a
// 32-bit DEFAULT on a 4-byte one-of, a form set without varstores.
TEST(ConventionsAccept, OneDefaultOfTheRightKindEach) {
  FormsBuilder b;
  b.FormSet();
  b.Class(0xC1);
  b.Subclass(0);
  b.DefaultStore(0, 0);
  b.DefaultStore(0, 1);
  b.VarStore(1, 16, "Setup");
  b.Form(1, 0x10);
  b.OneOf(Stored(1, 0), 4, 0, 1);
  // Neither option is flagged, which leaves the DEFAULT below as the question's one standard
  // default.
  b.Option(0x110, 0, 4);
  b.Option(0x111, 1, 4);
  // Seven payload bytes and the two-byte header give the length 9 checked below. The last four
  // bytes are the little-endian value 1.
  b.Op(EFI_IFR_DEFAULT_OP, {0x00, 0x00, EFI_IFR_TYPE_NUM_SIZE_32, 0x01, 0x00, 0x00, 0x00});
  b.End();
  // The stored questions do not overlap: the one-of takes bytes 0 to 3 of the varstore, this
  // numeric bytes 4 and 5, and the checkbox starts at byte 6.
  b.Numeric(Stored(2, 4), 2, 0, 9, 1);
  b.DefaultU16(0, 3);
  b.End();
  b.Checkbox(Stored(3, 6), 0x00);
  b.Option(0x110, 0, 1, true);  // under a checkbox; the box itself gives nothing
  b.End();
  // The date and time questions name no varstore, and each may still have its one DEFAULT.
  b.DateOp(Q{.id = 4});
  b.DefaultDate(2015, 1, 1);
  b.End();
  b.TimeOp(Q{.id = 5});
  b.DefaultTime(12, 30, 0);
  b.End();
  b.End();
  b.End();
  ifr::ReadOptions rules;
  rules.conventions = true;
  auto read = ifr::ReadFormsPackage(b.Package(), rules);
  ASSERT_TRUE(read.ok()) << read.error().ToString();
  const ifr::Statement& oneOf = read->formSets[0].forms[0].statements[0];
  ASSERT_EQ(oneOf.defaults.size(), 1u);
  EXPECT_EQ(oneOf.defaults[0].op.length, 9);
  EXPECT_EQ(oneOf.defaults[0].number, 1u);
}

}  // namespace
