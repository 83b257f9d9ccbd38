# Cross-compiles for 64-bit Windows with the MinGW-w64 toolchain (posix
# threads variant: std::thread and std::mutex work as on Linux).
#
#   cmake -S . -B build-win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# scripts/cross-windows does this and installs the compiler and Wine first.
# Test programs run under Wine (the cross-compiling emulator), so ctest and
# gtest_discover_tests work in the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HALYX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HALYX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALYX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HALYX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALYX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only and source-only dependencies come from the host's Debian
# packages through small package files of our own (cmake/win64/): the host's
# own package files would put /usr/include, with the Linux C headers, on the
# cross compiler's include path.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/../win64 CACHE PATH "nlohmann-json for the cross build")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/../win64 CACHE PATH "CLI11 for the cross build")
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/../win64 CACHE PATH "GoogleTest built from source for the cross build")

# Ship one DLL: the GCC runtime, libstdc++ and winpthread are linked in
# statically, so halyx_sdk_cpp.dll and the programs need only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Run test programs under Wine. scripts/wine-test passes a wrapper that
# also sets a private WINEPREFIX; this is the fallback.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(HALYX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(HALYX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HALYX_WINE})
  endif()
endif()

# The library ships as halyx_sdk_cpp.dll, as with Microsoft's tools; MinGW
# would name it libhalyx_sdk_cpp.dll. The import library keeps MinGW's
# libhalyx_sdk_cpp.dll.a so -lhalyx_sdk_cpp finds it.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-rules.cmake)
