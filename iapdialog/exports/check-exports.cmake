# cmake -DLISTER=<nm or objdump> -DLIBRARY=<file> -DWINDOWS=<bool> -P check-exports.cmake
# Fails unless the library exports exactly the eight purchase-dialog functions.
set(expected CommonDialog_AbortNative CommonDialog_GetResult CommonDialog_GetState
             CommonDialog_NewNative CommonDialog_OpenNative CommonDialog_ReleaseNative
             Error_GetExceptionInfoNative InitMonoFunction)
if(WINDOWS)
  execute_process(COMMAND ${LISTER} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  # The export table lists "[Ordinal] Name" lines after "[Ordinal/Name Pointer] Table".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" table "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" entries "${CMAKE_MATCH_1}")
  set(names)
  foreach(entry ${entries})
    string(REGEX REPLACE "\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND names ${name})
  endforeach()
else()
  execute_process(COMMAND ${LISTER} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE failed)
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${dump}")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
    list(APPEND names ${name})
  endforeach()
endif()
if(failed)
  message(FATAL_ERROR "could not list the exports of ${LIBRARY}")
endif()
list(SORT names)
list(REMOVE_DUPLICATES names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports:\n  ${names}\nexpected:\n  ${expected}")
endif()
message(STATUS "${LIBRARY}: the eight exports")
