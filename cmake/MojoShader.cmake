# MojoShader's preprocessor, as the target MojoShader::Preprocessor: one kit
# on both systems, built by scripts/setup.sh from the tarball of the version
# in Debian's testing suite into build/deps/ (see scripts/setup-mojoshader.sh;
# Debian's stable library builds __FILE__ wrong).
#
# Only the plug-in's packing preprocessor needs it. A tree configured before
# the kit is there (the checker alone needs none of it) builds the kit the
# first time something that links it is built, with the same script.
if(TARGET MojoShader::Preprocessor)
  return()
endif()
if(WIN32)
  set(_mojoshader_target ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
  set(_mojoshader_setup_option --windows)
else()
  set(_mojoshader_target ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
  set(_mojoshader_setup_option)
endif()
set(_mojoshader_default_root "${PROJECT_SOURCE_DIR}/build/deps/mojoshader/${_mojoshader_target}")
set(HXT4_MOJOSHADER_ROOT "${_mojoshader_default_root}"
    CACHE PATH "MojoShader's preprocessor built for this target")
set(_mojoshader_library ${HXT4_MOJOSHADER_ROOT}/lib/libmojoshader_preprocessor.a)

if(EXISTS ${HXT4_MOJOSHADER_ROOT}/built AND EXISTS ${_mojoshader_library})
  add_library(MojoShader::Preprocessor STATIC IMPORTED)
  set_target_properties(MojoShader::Preprocessor PROPERTIES
    IMPORTED_LOCATION ${_mojoshader_library}
    INTERFACE_INCLUDE_DIRECTORIES ${HXT4_MOJOSHADER_ROOT}/include)
  return()
endif()

if(NOT HXT4_MOJOSHADER_ROOT STREQUAL _mojoshader_default_root)
  message(FATAL_ERROR "MojoShader's preprocessor is not in ${HXT4_MOJOSHADER_ROOT}")
endif()
add_custom_command(
  OUTPUT ${_mojoshader_library}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/setup-mojoshader.sh ${_mojoshader_setup_option}
  COMMENT "Setting up MojoShader's preprocessor for the plug-in's packing"
  USES_TERMINAL VERBATIM)
add_custom_target(mojoshader-kit DEPENDS ${_mojoshader_library})
# Its dependency passes to whatever links it, so the kit's headers are there
# before that compiles.
add_library(hxt4_mojoshader_preprocessor INTERFACE)
target_include_directories(hxt4_mojoshader_preprocessor INTERFACE ${HXT4_MOJOSHADER_ROOT}/include)
target_link_libraries(hxt4_mojoshader_preprocessor INTERFACE ${_mojoshader_library})
add_dependencies(hxt4_mojoshader_preprocessor mojoshader-kit)
add_library(MojoShader::Preprocessor ALIAS hxt4_mojoshader_preprocessor)
