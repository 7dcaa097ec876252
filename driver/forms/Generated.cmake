# Build-time package arrays: the string compiler (strc) turns the 15
# language sources into SetupStringPackages, the form compiler (formc) turns
# the four form sources into the forms packages and the FormSetTable (in
# strict mode), and the variable layouts into the header
# forms/SetupLayouts.h. Included by driver/CMakeLists.txt; sets
# SETUP_GENERATED_SOURCES, SETUP_GENERATED_INCLUDE_DIR (the folder that
# holds forms/SetupLayouts.h) and SETUP_LAYOUT_HEADER.
#
# A change to a compiler or to any source rebuilds the arrays. The listings
# (sizes of every package beside the reference sizes, ids per language)
# land beside the sources in the build tree and in the build log.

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
# Sources the form sets include.
file(GLOB SETUP_FORM_INCLUDES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/*.vfi)
# Variable layouts, one file per area.
set(SETUP_LAYOUT_FILES "")
foreach(area IN ITEMS Namespaces Shared Main Security AdvancedBoot AdvancedPower)
  list(APPEND SETUP_LAYOUT_FILES ${CMAKE_CURRENT_LIST_DIR}/layouts/${area}.layout)
endforeach()

set(SETUP_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/forms/generated)
set(SETUP_GENERATED_SOURCES "")
set(SETUP_GENERATED_PACKAGE_SOURCES "" CACHE INTERNAL "generated package array sources")

if(SETUP_MISSING_STRING_SOURCES)
  message(FATAL_ERROR "driver/forms: the string sources ${SETUP_MISSING_STRING_SOURCES} are missing from "
                      "driver/strings/packages; the string packages need all 15 languages.")
endif()

# The string listing reports each package's length beside the one in
# reference-lengths.tsv; SetupStrings.translations.tsv, the translation
# view, shows per id which languages hold a translation of their own.
set(SETUP_STRING_REFERENCE ${SETUP_STRING_SOURCE_DIR}/reference-lengths.tsv)
set(SETUP_STRING_TRANSLATION_VIEW ${SETUP_GENERATED_DIR}/SetupStrings.translations.tsv
    CACHE INTERNAL "the translation view of the string packages")
add_custom_command(
  OUTPUT ${SETUP_GENERATED_DIR}/SetupStrings.cpp ${SETUP_GENERATED_DIR}/SetupStrings.lst
         ${SETUP_STRING_TRANSLATION_VIEW}
  COMMAND $<TARGET_FILE:strc> --out ${SETUP_GENERATED_DIR}/SetupStrings.cpp
          --listing ${SETUP_GENERATED_DIR}/SetupStrings.lst --reference ${SETUP_STRING_REFERENCE}
          --translations ${SETUP_STRING_TRANSLATION_VIEW} --array SetupStringPackages ${SETUP_STRING_SOURCES}
  DEPENDS strc ${SETUP_STRING_SOURCES} ${SETUP_STRING_REFERENCE}
  COMMENT "Compiling the string packages"
  VERBATIM)

set(SETUP_GENERATED_INCLUDE_DIR ${SETUP_GENERATED_DIR}/include)
set(SETUP_LAYOUT_HEADER ${SETUP_GENERATED_INCLUDE_DIR}/forms/SetupLayouts.h)
add_custom_command(
  OUTPUT ${SETUP_LAYOUT_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SETUP_GENERATED_INCLUDE_DIR}/forms
  COMMAND $<TARGET_FILE:formc> --layouts ${SETUP_LAYOUT_FILES} --layout-header ${SETUP_LAYOUT_HEADER}
  DEPENDS formc ${SETUP_LAYOUT_FILES}
  COMMENT "Generating the variable layouts header"
  VERBATIM)

add_custom_command(
  OUTPUT ${SETUP_GENERATED_DIR}/FormPackages.cpp ${SETUP_GENERATED_DIR}/FormPackages.lst
  COMMAND $<TARGET_FILE:formc> --strict --strings ${SETUP_STRING_SOURCE_DIR}/en-US.uni
          --layouts ${SETUP_LAYOUT_FILES}
          --out ${SETUP_GENERATED_DIR}/FormPackages.cpp --listing ${SETUP_GENERATED_DIR}/FormPackages.lst
          ${SETUP_FORM_SOURCES}
  DEPENDS formc ${SETUP_STRING_SOURCE_DIR}/en-US.uni ${SETUP_FORM_SOURCES} ${SETUP_FORM_INCLUDES}
          ${SETUP_LAYOUT_FILES}
  COMMENT "Compiling the forms packages"
  VERBATIM)

set(SETUP_GENERATED_SOURCES ${SETUP_GENERATED_DIR}/SetupStrings.cpp ${SETUP_GENERATED_DIR}/FormPackages.cpp)
set(SETUP_GENERATED_PACKAGE_SOURCES ${SETUP_GENERATED_SOURCES} CACHE INTERNAL "generated package array sources")
set(SETUP_GENERATED_LISTINGS ${SETUP_GENERATED_DIR}/SetupStrings.lst ${SETUP_GENERATED_DIR}/FormPackages.lst
    CACHE INTERNAL "listings of the generated package arrays")
# Other targets (the UEFI image, tests) depend on this to get the arrays built.
add_custom_target(setup_packages DEPENDS ${SETUP_GENERATED_SOURCES})
# Targets that include "forms/SetupLayouts.h" link setup_layouts: it carries
# the include folder and makes the header exist before they compile.
add_custom_target(setup_layouts_header DEPENDS ${SETUP_LAYOUT_HEADER})
add_library(setup_layouts INTERFACE)
target_include_directories(setup_layouts INTERFACE ${SETUP_GENERATED_INCLUDE_DIR})
add_dependencies(setup_layouts setup_layouts_header)
