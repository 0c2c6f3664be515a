# The Windows build (cross-compiled with MinGW-w64, see windows-toolchain.cmake): the third-party
# libraries come from the prefix that scripts/windows-third-party builds (CUBBO_WINDOWS_DEPS), and
# the tests run under Wine.

set(CUBBO_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows third-party libraries")
if(NOT EXISTS "${CUBBO_WINDOWS_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "No Windows third-party libraries in '${CUBBO_WINDOWS_DEPS}': "
                      "set CUBBO_WINDOWS_DEPS to the folder scripts/windows-third-party prints.")
endif()

# Windows 10 APIs; <windows.h> without its rarely used parts and without the min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# The same target names as the Linux packages give, so the libraries' own CMake files do not
# change between platforms.
function(cubbo_windows_library name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${CUBBO_WINDOWS_DEPS}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${CUBBO_WINDOWS_DEPS}/include")
endfunction()
function(cubbo_windows_headers name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CUBBO_WINDOWS_DEPS}/include")
endfunction()

cubbo_windows_library(CURL::libcurl libcurl.a)
set_target_properties(CURL::libcurl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32;iphlpapi")
cubbo_windows_headers(nlohmann_json::nlohmann_json)
cubbo_windows_headers(CLI11::CLI11)
# cpp-httplib as a single header, plain HTTP only.
cubbo_windows_headers(PkgConfig::HTTPLIB)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_LINK_LIBRARIES ws2_32)

if(CUBBO_BUILD_TESTS)
  cubbo_windows_library(GTest::gtest libgtest.a)
  cubbo_windows_library(GTest::gtest_main libgtest_main.a)
  cubbo_windows_library(GTest::gmock libgmock.a)
  set_target_properties(GTest::gtest_main PROPERTIES INTERFACE_LINK_LIBRARIES GTest::gtest)
  set_target_properties(GTest::gmock PROPERTIES INTERFACE_LINK_LIBRARIES GTest::gtest)

  # Tests (and their discovery) run under Wine, in a prefix of this build folder's own.
  find_program(CUBBO_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env "CUBBO_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" "${CMAKE_SOURCE_DIR}/scripts/wine"
)
endif()
