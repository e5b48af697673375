# UnitTest++ for the Windows builds: Debian builds it for Linux only, so
# scripts/setup.sh --windows cross-builds its source package into build/deps/ (see
# scripts/setup-unittestpp.sh). Gives the imported target UnitTestPP::UnitTestPP.
set(HXT4_UNITTESTPP_ROOT "${PROJECT_SOURCE_DIR}/build/deps/unittest++/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32"
    CACHE PATH "UnitTest++ cross-built for this Windows target")
set(_unittestpp_library ${HXT4_UNITTESTPP_ROOT}/lib/libUnitTest++.a)
if(NOT EXISTS ${HXT4_UNITTESTPP_ROOT}/built OR NOT EXISTS ${_unittestpp_library})
  message(FATAL_ERROR "UnitTest++ for Windows is not in ${HXT4_UNITTESTPP_ROOT}: "
                      "run bash scripts/setup.sh --windows first")
endif()
add_library(UnitTestPP::UnitTestPP STATIC IMPORTED)
set_target_properties(UnitTestPP::UnitTestPP PROPERTIES
  IMPORTED_LOCATION ${_unittestpp_library}
  INTERFACE_INCLUDE_DIRECTORIES ${HXT4_UNITTESTPP_ROOT}/include)
