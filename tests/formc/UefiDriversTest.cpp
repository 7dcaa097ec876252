// The "UEFI Drivers" form source compiles to the exact bytes of its table.
#include <gtest/gtest.h>

#include "UefiDriversExpected.h"
#include "formc/FormCompiler.h"

namespace {

TEST(UefiDriversFormSet, SourceCompilesToTheExactPackage) {
  hiic::StringCatalogue Catalogue;
  hiic::Diagnostics Errors;
  // The catalogue comes first because the compile call below takes it. ASSERT stops the test on
  // failure, so the later checks don't read a form set that was never filled, and the streamed
  // error text is evaluated only in that case.
  ASSERT_TRUE(hiic::LoadCatalogue(std::string(SETUP_STRINGS) + "/en-US.uni", Catalogue, Errors))
      << Errors.front().Format();
  std::string Source;
  ASSERT_TRUE(hiic::ReadFile(FORM_SOURCES "/UefiDrivers.vfr", Source));
  hiic::CompiledFormSet FormSet;
  hiic::CompileOptions Strict;
  Strict.Strict = true;
  ASSERT_TRUE(hiic::CompileFormSource(Source, FORM_SOURCES "/UefiDrivers.vfr", Catalogue, Strict, FormSet, Errors))
      << Errors.front().Format();
  EXPECT_EQ(FormSet.Name, "UefiDrivers");
  EXPECT_EQ(FormSet.FormSetGuid.Text(), "23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9");
  // 0x95 is 149 bytes; checking the length separately makes a size change readable before the byte
  // comparison.
  EXPECT_EQ(FormSet.Package.size(), 0x95u);
  EXPECT_EQ(FormSet.Array, formtest::UefiDriversExpected);
  EXPECT_EQ(FormSet.Stats.Forms, 1u);
  EXPECT_EQ(FormSet.Stats.Varstores, 0u);
  EXPECT_EQ(FormSet.Stats.Questions, 1u);
}

}  // namespace
