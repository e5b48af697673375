# MojoShader's preprocessor, as the imported target MojoShader::Preprocessor:
# Debian's library on Linux; for Windows, where Debian has no build of it,
# the kit's preprocessor files cross-built by scripts/setup.sh into
# build/deps/ (see scripts/setup-mojoshader.sh).
if(TARGET MojoShader::Preprocessor)
  return()
endif()
if(WIN32)
  set(HXT4_MOJOSHADER_ROOT "${PROJECT_SOURCE_DIR}/build/deps/mojoshader/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32"
      CACHE PATH "MojoShader's preprocessor cross-built for this Windows target")
  set(_mojoshader_library ${HXT4_MOJOSHADER_ROOT}/lib/libmojoshader_preprocessor.a)
  if(NOT EXISTS ${HXT4_MOJOSHADER_ROOT}/built OR NOT EXISTS ${_mojoshader_library})
    message(FATAL_ERROR "MojoShader's preprocessor for Windows is not in ${HXT4_MOJOSHADER_ROOT}: "
                        "run bash scripts/setup.sh --windows first")
  endif()
  add_library(MojoShader::Preprocessor STATIC IMPORTED)
  set_target_properties(MojoShader::Preprocessor PROPERTIES
    IMPORTED_LOCATION ${_mojoshader_library}
    INTERFACE_INCLUDE_DIRECTORIES ${HXT4_MOJOSHADER_ROOT}/include)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MOJOSHADER REQUIRED IMPORTED_TARGET mojoshader)
  add_library(MojoShader::Preprocessor INTERFACE IMPORTED)
  target_link_libraries(MojoShader::Preprocessor INTERFACE PkgConfig::MOJOSHADER)
endif()
