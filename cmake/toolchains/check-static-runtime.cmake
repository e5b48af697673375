# cmake -DOBJDUMP=<objdump> -DPROGRAMS=<a.exe>,<b.exe> -P check-static-runtime.cmake
# Fails when a Windows program imports a DLL of the compiler's runtime
# (libgcc_s, libstdc++, libwinpthread, ...): those are linked in statically,
# so that the programs run with the system's DLLs alone.
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program ${programs})
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${program}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  if(NOT imports)
    message(FATAL_ERROR "${program} imports no DLL at all: not a Windows program?")
  endif()
  foreach(import ${imports})
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" lower)
    # The system's DLLs never start with "lib"; the compiler's all do.
    if(lower MATCHES "^lib")
      message(FATAL_ERROR "${program} needs ${dll} at run time")
    endif()
    message(STATUS "${program}: ${dll}")
  endforeach()
endforeach()
