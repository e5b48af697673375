# Common compile settings and the one-library-per-folder helper.

add_compile_options(-Wall -Wextra)
if(HXT4_WERROR)
  add_compile_options(-Werror)
endif()
if(HXT4_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # A sanitized position-independent program spends a third of its start-up
  # applying over a million relocations (one per check site's data); the test
  # suites start such programs thousands of times.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

if(HXT4_UNITY)
  set(CMAKE_UNITY_BUILD ON)
endif()

find_program(HXT4_CCACHE ccache)
if(HXT4_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths are hashed relative to the source root however the build is
  # started (make exports the same), so a clone in another folder hits the
  # cache too.
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${HXT4_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${HXT4_CCACHE})
endif()

# hxt4_library(<name> [DEPS <target>...] [EXCLUDE <file>...])
# Builds every .cpp of the calling folder, but the EXCLUDEd ones (a program's
# main file), into a static library <name>.
# Layering is stated only through DEPS; scripts/check_layering.py holds the
# includes to the same order.
function(hxt4_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
