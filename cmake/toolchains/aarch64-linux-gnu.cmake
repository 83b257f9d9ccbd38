# Cross-compiles for 64-bit ARM Linux (Debian arm64, e.g. a Raspberry Pi with
# a 64-bit system) with Debian's cross compiler and the arm64 development
# packages installed through multiarch (libudev-dev:arm64 and so on):
#
#   cmake -S . -B build-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# scripts/cross-arm64 does this and installs the compiler and packages first.
# Programs run under qemu-user (the cross-compiling emulator), so ctest and
# gtest_discover_tests work in the build tree without binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HALYX_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${HALYX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HALYX_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${HALYX_CROSS_TRIPLE})

# Multiarch needs no separate root: libraries and their CMake and pkg-config
# files are in /usr/lib/aarch64-linux-gnu, headers and architecture-neutral
# packages (nlohmann-json, CLI11) in /usr. Only the target's pkg-config files
# are to be seen, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${HALYX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs run with the arm64 C library installed through multiarch
# (libc6:arm64, /lib/ld-linux-aarch64.so.1), the one their other libraries
# come with. Pointing qemu at the cross toolchain's copy instead
# (-L /usr/aarch64-linux-gnu) pairs that loader with the multiarch libc.so.6,
# a different build, and then fork() in a program never returns.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(HALYX_QEMU qemu-aarch64)
  if(HALYX_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HALYX_QEMU})
  endif()
endif()
