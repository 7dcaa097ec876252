# Build-time package arrays: the string compiler (strc) turns the 15
# language sources into SetupStringPackages, the form compiler (formc) turns
# the four form sources into the forms packages and the FormSetTable.
# Included by driver/CMakeLists.txt; sets SETUP_GENERATED_SOURCES.
#
# A change to a compiler or to any source rebuilds the arrays. The listings
# (sizes of every package, ids per language) land beside the sources in the
# build tree and in the build log.

set(SETUP_STRING_SOURCE_DIR ${CMAKE_SOURCE_DIR}/driver/strings/packages)
# Package order of SetupStringPackages.
set(SETUP_LANGUAGES en-US da-DA de-DE es-ES fi-FI fr-FR it-IT ja-JA nl-BE no-NO pt-PT sv-SV zh-CN zh-TW ru-RU)
# FormSetTable order (registration order); <Name>.vfr becomes <Name>FormPackage.
set(SETUP_FORM_SETS UefiDrivers Advanced Security Main)

set(SETUP_STRING_SOURCES "")
set(SETUP_MISSING_STRING_SOURCES "")
foreach(language IN LISTS SETUP_LANGUAGES)
  set(source ${SETUP_STRING_SOURCE_DIR}/${language}.uni)
  list(APPEND SETUP_STRING_SOURCES ${source})
  if(NOT EXISTS ${source})
    list(APPEND SETUP_MISSING_STRING_SOURCES ${language}.uni)
  endif()
endforeach()
set(SETUP_FORM_SOURCES "")
foreach(formset IN LISTS SETUP_FORM_SETS)
  list(APPEND SETUP_FORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/${formset}.vfr)
endforeach()

set(SETUP_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/forms/generated)
set(SETUP_GENERATED_SOURCES "")
set(SETUP_GENERATED_PACKAGE_SOURCES "" CACHE INTERNAL "generated package array sources")

if(SETUP_MISSING_STRING_SOURCES)
  message(FATAL_ERROR "driver/forms: the string sources ${SETUP_MISSING_STRING_SOURCES} are missing from "
                      "driver/strings/packages; the string packages need all 15 languages.")
endif()

add_custom_command(
  OUTPUT ${SETUP_GENERATED_DIR}/SetupStrings.cpp ${SETUP_GENERATED_DIR}/SetupStrings.lst
  COMMAND $<TARGET_FILE:strc> --out ${SETUP_GENERATED_DIR}/SetupStrings.cpp
          --listing ${SETUP_GENERATED_DIR}/SetupStrings.lst --array SetupStringPackages ${SETUP_STRING_SOURCES}
  DEPENDS strc ${SETUP_STRING_SOURCES}
  COMMENT "Compiling the string packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${SETUP_GENERATED_DIR}/FormPackages.cpp ${SETUP_GENERATED_DIR}/FormPackages.lst
  COMMAND $<TARGET_FILE:formc> --strings ${SETUP_STRING_SOURCE_DIR}/en-US.uni
          --out ${SETUP_GENERATED_DIR}/FormPackages.cpp --listing ${SETUP_GENERATED_DIR}/FormPackages.lst
          ${SETUP_FORM_SOURCES}
  DEPENDS formc ${SETUP_STRING_SOURCE_DIR}/en-US.uni ${SETUP_FORM_SOURCES}
  COMMENT "Compiling the forms packages"
  VERBATIM)

set(SETUP_GENERATED_SOURCES ${SETUP_GENERATED_DIR}/SetupStrings.cpp ${SETUP_GENERATED_DIR}/FormPackages.cpp)
set(SETUP_GENERATED_PACKAGE_SOURCES ${SETUP_GENERATED_SOURCES} CACHE INTERNAL "generated package array sources")
set(SETUP_GENERATED_LISTINGS ${SETUP_GENERATED_DIR}/SetupStrings.lst ${SETUP_GENERATED_DIR}/FormPackages.lst
    CACHE INTERNAL "listings of the generated package arrays")
# Other targets (the UEFI image, tests) depend on this to get the arrays built.
add_custom_target(setup_packages DEPENDS ${SETUP_GENERATED_SOURCES})
