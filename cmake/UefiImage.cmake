# Builds a PE32+ UEFI image from freestanding C++ sources with clang++ and
# lld-link, independently of the host toolchain.
#
#   setup_add_uefi_image(<name>
#       SUBSYSTEM efi_boot_service_driver|efi_application|efi_runtime_driver
#       ENTRY <entry symbol>
#       SOURCES <file>...
#       [INCLUDE_DIRS <dir>...]
#       [DEPENDS <target-or-file>...])
#
# Produces ${CMAKE_BINARY_DIR}/uefi/<name>.efi and a custom target <name>
# (property UEFI_IMAGE = the image path, UEFI_OBJECTS = its objects).
# A DEPENDS target is built before any source of the image is compiled
# (use it for generators of sources or headers); a DEPENDS file makes every
# object depend on it.
#
# The image links without any runtime or default library; unresolved
# symbols fail the link. After the link, the objects and the image are
# checked (this file, run as a script): an object with static constructors
# or destructors (.CRT$XC*/.CRT$XI*/.CRT$XP*/.CRT$XT*, .ctors, .dtors,
# .init_array, .fini_array) or thread-local data (.tls*), an image with a
# .CRT or .tls section, or (when the host tool pecheck is part of the build)
# an image that is not a relocatable PE32+ x64 image of the asked subsystem
# without imports fails the build, and the image is deleted.

# ---------------------------------------------------------------------------
# Script mode: cmake -DUEFI_CHECK_OBJDUMP=... -DUEFI_CHECK_IMAGE=...
#              -DUEFI_CHECK_OBJECTS=<a|b|...>
#              [-DUEFI_CHECK_PECHECK=<pecheck> -DUEFI_CHECK_SUBSYSTEM=<name>]
#              -P UefiImage.cmake
# ---------------------------------------------------------------------------
if(CMAKE_SCRIPT_MODE_FILE)
  foreach(var UEFI_CHECK_OBJDUMP UEFI_CHECK_IMAGE UEFI_CHECK_OBJECTS)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "UEFI image check: ${var} is not set")
    endif()
  endforeach()
  string(REPLACE "|" ";" objects "${UEFI_CHECK_OBJECTS}")

  # Lists the sections of the given files as "<file>\t<section>" lines.
  function(uefi_check_sections out)
    execute_process(COMMAND ${UEFI_CHECK_OBJDUMP} -h ${ARGN}
                    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "UEFI image check: ${UEFI_CHECK_OBJDUMP} -h failed: ${err}")
    endif()
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(result "")
    set(file "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^(.+):[ \t]+file format ")
        set(file "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^ *[0-9]+ ([^ ]+) +[0-9a-fA-F]+ ")
        list(APPEND result "${file}\t${CMAKE_MATCH_1}")
      endif()
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
  endfunction()

  set(problems "")
  uefi_check_sections(object_sections ${objects})
  foreach(entry IN LISTS object_sections)
    string(REPLACE "\t" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 section)
    if(section MATCHES "^\\.CRT\\$X[CIPT]" OR section MATCHES "^\\.(ctors|dtors|init_array|fini_array)")
      list(APPEND problems "${file}: static constructor or destructor table in section ${section}")
    elseif(section MATCHES "^\\.tls")
      list(APPEND problems "${file}: thread-local data in section ${section}")
    endif()
  endforeach()
  uefi_check_sections(image_sections ${UEFI_CHECK_IMAGE})
  foreach(entry IN LISTS image_sections)
    string(REPLACE "\t" ";" parts "${entry}")
    list(GET parts 1 section)
    if(section MATCHES "^\\.(CRT|tls)")
      list(APPEND problems "${UEFI_CHECK_IMAGE}: image has a ${section} section")
    endif()
  endforeach()
  if(NOT image_sections)
    list(APPEND problems "${UEFI_CHECK_IMAGE}: no sections found")
  endif()
  if(UEFI_CHECK_PECHECK)
    execute_process(COMMAND ${UEFI_CHECK_PECHECK} --subsystem ${UEFI_CHECK_SUBSYSTEM} ${UEFI_CHECK_IMAGE}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      string(STRIP "${out}${err}" out)
      list(APPEND problems "${out}")
    endif()
  endif()

  if(problems)
    file(REMOVE ${UEFI_CHECK_IMAGE})
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "UEFI image check failed (image removed):\n  ${text}")
  endif()
  return()
endif()

# ---------------------------------------------------------------------------
# Project mode
# ---------------------------------------------------------------------------
find_program(SETUP_UEFI_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(SETUP_UEFI_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(SETUP_UEFI_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
set(SETUP_UEFI_IMAGE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

set(SETUP_UEFI_CXX_FLAGS
    --target=x86_64-unknown-windows -std=c++20 -O2 -ffreestanding -nostdlibinc -nostdinc++
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector -fno-stack-check
    -mno-stack-arg-probe -mno-red-zone -mno-sse -mno-mmx -fshort-wchar -fno-builtin -ffunction-sections -fdata-sections
    -Wall -Wextra -Wpedantic -Wno-gnu-zero-variadic-macro-arguments -DSETUP_TARGET_UEFI=1)
if(SETUP_WERROR)
  list(APPEND SETUP_UEFI_CXX_FLAGS -Werror)
endif()

set(SETUP_UEFI_SUBSYSTEMS efi_application efi_boot_service_driver efi_runtime_driver)

function(setup_add_uefi_image name)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY" "SOURCES;INCLUDE_DIRS;DEPENDS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "setup_add_uefi_image(${name}): unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SUBSYSTEM IN_LIST SETUP_UEFI_SUBSYSTEMS)
    message(FATAL_ERROR "setup_add_uefi_image(${name}): SUBSYSTEM must be one of ${SETUP_UEFI_SUBSYSTEMS}, got '${ARG_SUBSYSTEM}'")
  endif()
  if(NOT ARG_ENTRY)
    message(FATAL_ERROR "setup_add_uefi_image(${name}): ENTRY is required")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "setup_add_uefi_image(${name}): no SOURCES")
  endif()

  set(dep_targets "")
  set(dep_files "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep})
      list(APPEND dep_targets ${dep})
    else()
      list(APPEND dep_files ${dep})
    endif()
  endforeach()

  set(objdir ${CMAKE_BINARY_DIR}/uefi/obj/${name})
  set(includes "")
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    list(APPEND includes -I${dir})
  endforeach()
  set(objects "")
  list(REMOVE_DUPLICATES ARG_SOURCES)
  foreach(src IN LISTS ARG_SOURCES)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel MATCHES "^\\.\\.")
      file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${src})
      set(rel "gen/${rel}")
    endif()
    string(REGEX REPLACE "[/.]" "_" objname ${rel})
    set(obj ${objdir}/${objname}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${SETUP_UEFI_CXX} ${SETUP_UEFI_CXX_FLAGS} ${includes} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${dep_files}
      DEPFILE ${obj}.d
      COMMENT "UEFI C++ ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()

  set(image ${CMAKE_BINARY_DIR}/uefi/${name}.efi)
  list(JOIN objects "|" object_arg)
  set(pecheck_args "")
  set(pecheck_dep "")
  if(TARGET pecheck)
    set(pecheck_args -DUEFI_CHECK_PECHECK=$<TARGET_FILE:pecheck> -DUEFI_CHECK_SUBSYSTEM=${ARG_SUBSYSTEM})
    set(pecheck_dep pecheck)
  endif()
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${SETUP_UEFI_LINK} /nologo /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY} /nodefaultlib
            /dynamicbase /fixed:no /machine:x64 /filealign:512 /opt:ref /debug:none
            /out:${image} ${objects}
    COMMAND ${CMAKE_COMMAND} -DUEFI_CHECK_OBJDUMP=${SETUP_UEFI_OBJDUMP} -DUEFI_CHECK_IMAGE=${image}
            -DUEFI_CHECK_OBJECTS=${object_arg} ${pecheck_args} -P ${SETUP_UEFI_IMAGE_SCRIPT}
    DEPENDS ${objects} ${SETUP_UEFI_IMAGE_SCRIPT} ${pecheck_dep}
    COMMENT "UEFI link ${name}.efi"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${image})
  if(dep_targets)
    add_dependencies(${name} ${dep_targets})
  endif()
  set_property(TARGET ${name} PROPERTY UEFI_IMAGE ${image})
  set_property(TARGET ${name} PROPERTY UEFI_OBJECTS ${objects})
endfunction()
