# Runs a command that must fail with exit status EXPECT_STATUS and print
# text matching EXPECT_OUTPUT (a regular expression).
#
#   cmake -DCOMMAND=<prog|arg|...> -DEXPECT_STATUS=<n> -DEXPECT_OUTPUT=<regex> -P ExpectFailure.cmake
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc STREQUAL "${EXPECT_STATUS}")
  message(FATAL_ERROR "expected exit status ${EXPECT_STATUS}, got ${rc}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match '${EXPECT_OUTPUT}'")
endif()
