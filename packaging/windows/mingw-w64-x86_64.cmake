# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The posix threading variant is
# the one whose standard library has std::mutex and std::thread, which the framework uses.
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set (CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set (CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

# Libraries and headers come only from the MinGW sysroot and from the folder that the
# libraries built for Windows are installed in (QUARVELSTROM_WINDOWS_DEPS), never from the
# build machine's own; programs, and CMake packages such as the framework's, from the build
# machine, whose juceaide serves the cross-build unchanged.
list (APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)

if (QUARVELSTROM_WINDOWS_DEPS)
    list (APPEND CMAKE_FIND_ROOT_PATH "${QUARVELSTROM_WINDOWS_DEPS}")
endif()

set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
