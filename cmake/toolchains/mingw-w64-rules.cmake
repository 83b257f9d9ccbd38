# Loaded after CMake's platform files for the MinGW-w64 cross build (see
# mingw-w64-x86_64.cmake): DLLs get no "lib" prefix.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
