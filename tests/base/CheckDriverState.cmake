# Checks that driver objects keep no image-wide mutable data outside the
# setup_driver_state section and have no static constructors.
#
#   cmake -DNM=<nm> -DOBJECTS=<obj|obj|...> [-DEXPECT_VIOLATIONS=<sym|sym|...>]
#         -P CheckDriverState.cmake
#
# A violation is a defined symbol in a writable data section (.data*, .bss*,
# .tdata*, .tbss*), except .data.rel.ro* (constant tables that hold
# addresses) and the sanitizers' own bookkeeping, or a static-constructor
# or destructor function (_GLOBAL__sub_I_*, _GLOBAL__sub_D_*).
# Without EXPECT_VIOLATIONS the check passes when there is none; with it,
# the check passes only when exactly those symbols (demangled; a static
# constructor as _GLOBAL__sub_I_*) are found, which is how the check itself
# is tested.
foreach(var NM OBJECTS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "driver-state check: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(obj IN LISTS objects)
  if(NOT EXISTS "${obj}")
    message(FATAL_ERROR "driver-state check: object ${obj} does not exist (build first)")
  endif()
endforeach()

execute_process(COMMAND ${NM} -f sysv -C --defined-only ${objects}
                OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "driver-state check: ${NM} failed: ${err}")
endif()

string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(file "")
set(found "")
set(report "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Symbols from (.+):$")
    set(file "${CMAKE_MATCH_1}")
    continue()
  endif()
  string(REPLACE "|" ";" fields "${line}")
  list(LENGTH fields count)
  if(count LESS 7)
    continue()
  endif()
  list(GET fields 0 name)
  list(GET fields 2 class)
  list(GET fields 6 section)
  string(STRIP "${name}" name)
  string(STRIP "${class}" class)
  string(STRIP "${section}" section)
  if(name MATCHES "^__(odr_)?asan" OR name MATCHES "^__ubsan")
    continue()
  endif()
  set(why "")
  if(name MATCHES "^_GLOBAL__sub_[ID]_")
    set(why "static constructor or destructor")
  elseif(section MATCHES "^\\.data\\.rel\\.ro")
    # Read-only once relocated.
  elseif(section MATCHES "^\\.(data|bss|tdata|tbss)(\\.|$)")
    set(why "mutable data in ${section} (nm type ${class}), declare it with DRIVER_STATE")
  endif()
  if(why)
    # The compiler names a constructor function after the file or a symbol.
    string(REGEX REPLACE "^(_GLOBAL__sub_[ID]_).*" "\\1*" found_name "${name}")
    list(APPEND found "${found_name}")
    get_filename_component(short "${file}" NAME)
    list(APPEND report "${short}: ${name}: ${why}")
  endif()
endforeach()

list(JOIN report "\n  " report_text)
if(DEFINED EXPECT_VIOLATIONS)
  string(REPLACE "|" ";" expected "${EXPECT_VIOLATIONS}")
  list(SORT expected)
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "driver-state check self-test: expected violations [${expected}], found [${found}]:\n  ${report_text}")
  endif()
  message(STATUS "driver-state check self-test: found exactly [${found}]")
elseif(report)
  message(FATAL_ERROR "driver objects keep mutable state outside setup_driver_state:\n  ${report_text}")
else()
  list(LENGTH objects n)
  message(STATUS "driver-state check: ${n} objects, no mutable data outside setup_driver_state")
endif()
