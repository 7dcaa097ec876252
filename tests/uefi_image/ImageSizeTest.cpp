// The driver image stays close to the package arrays it carries: its file
// size is at most 1.15 times the bytes of the string packages and the four
// forms packages (their length prefixes included), so that code and other
// data stay a small part of the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "forms/FormPackages.h"

namespace {

TEST(DriverImageSize, AtMostOnePointOneFiveTimesThePackageArrays) {
  std::error_code error;
  const auto image = std::filesystem::file_size(SETUP_DRIVER_IMAGE, error);
  ASSERT_FALSE(error) << SETUP_DRIVER_IMAGE << ": " << error.message();
  const std::uint64_t arrays = std::uint64_t{PackageArrayLength(SetupStringPackages)} +
                               PackageArrayLength(MainFormPackage) + PackageArrayLength(SecurityFormPackage) +
                               PackageArrayLength(AdvancedFormPackage) + PackageArrayLength(UefiDriversFormPackage);
  ASSERT_GT(arrays, 0u);
  const double ratio = static_cast<double>(image) / static_cast<double>(arrays);
  std::printf("SetupMenuDriver.efi: %llu bytes, package arrays %llu bytes, ratio %.4f\n",
              static_cast<unsigned long long>(image), static_cast<unsigned long long>(arrays), ratio);
  ::testing::Test::RecordProperty("ImageToArraysRatio", std::to_string(ratio));
  EXPECT_GE(image, arrays) << "the image carries every array";
  // image <= 1.15 * arrays, in integers.
  EXPECT_LE(image * 100, arrays * 115) << "ratio " << ratio;
}

}  // namespace
