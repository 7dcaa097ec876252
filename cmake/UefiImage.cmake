# Builds a PE32+ UEFI image from freestanding C++ sources with clang++ and
# lld-link, independently of the host toolchain.
#
#   setup_add_uefi_image(<name>
#       SUBSYSTEM efi_boot_service_driver|efi_application
#       ENTRY <entry symbol>
#       SOURCES <file>...
#       [INCLUDE_DIRS <dir>...]
#       [DEPENDS <target-or-file>...])
#
# Produces ${CMAKE_BINARY_DIR}/uefi/<name>.efi and a custom target <name>.
find_program(SETUP_UEFI_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(SETUP_UEFI_LINK NAMES lld-link lld-link-14 REQUIRED)

set(SETUP_UEFI_CXX_FLAGS
    --target=x86_64-unknown-windows -std=c++20 -O2 -ffreestanding -nostdlibinc -nostdinc++
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector -fno-stack-check
    -mno-stack-arg-probe -mno-red-zone -mno-sse -mno-mmx -fshort-wchar -fno-builtin
    -Wall -Wextra -Werror -DSETUP_TARGET_UEFI=1)

function(setup_add_uefi_image name)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY" "SOURCES;INCLUDE_DIRS;DEPENDS" ${ARGN})
  set(objdir ${CMAKE_BINARY_DIR}/uefi/obj/${name})
  set(includes "")
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    list(APPEND includes -I${dir})
  endforeach()
  set(objects "")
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
      DEPENDS ${src} ${ARG_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "UEFI C++ ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(image ${CMAKE_BINARY_DIR}/uefi/${name}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${SETUP_UEFI_LINK} /nologo /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY} /nodefaultlib
            /dynamicbase /machine:x64 /align:4096 /filealign:512 /opt:ref /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "UEFI link ${name}.efi"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${image})
  set_property(TARGET ${name} PROPERTY UEFI_IMAGE ${image})
endfunction()
