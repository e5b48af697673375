# MojoShader's preprocessor, as the imported target MojoShader::Preprocessor:
# one kit on both systems, built by scripts/setup.sh from the tarball of the
# version in Debian's testing suite into build/deps/ (see
# scripts/setup-mojoshader.sh; Debian's stable library builds __FILE__ wrong).
if(TARGET MojoShader::Preprocessor)
  return()
endif()
if(WIN32)
  set(_mojoshader_target ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
  set(_mojoshader_setup "run bash scripts/setup.sh --windows")
else()
  set(_mojoshader_target ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
  set(_mojoshader_setup "run bash scripts/setup.sh")
endif()
set(HXT4_MOJOSHADER_ROOT "${PROJECT_SOURCE_DIR}/build/deps/mojoshader/${_mojoshader_target}"
    CACHE PATH "MojoShader's preprocessor built for this target")
set(_mojoshader_library ${HXT4_MOJOSHADER_ROOT}/lib/libmojoshader_preprocessor.a)
if(NOT EXISTS ${HXT4_MOJOSHADER_ROOT}/built OR NOT EXISTS ${_mojoshader_library})
  message(FATAL_ERROR "MojoShader's preprocessor is not in ${HXT4_MOJOSHADER_ROOT}: "
                      "${_mojoshader_setup} first")
endif()
add_library(MojoShader::Preprocessor STATIC IMPORTED)
set_target_properties(MojoShader::Preprocessor PROPERTIES
  IMPORTED_LOCATION ${_mojoshader_library}
  INTERFACE_INCLUDE_DIRECTORIES ${HXT4_MOJOSHADER_ROOT}/include)
