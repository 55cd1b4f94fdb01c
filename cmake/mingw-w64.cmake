# Cross-compiling the Windows backend with MinGW-w64 (posix threads); the
# tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Every Windows program the build or CTest runs (gtest_discover_tests too)
# goes through the project's Wine wrapper: its own quiet, headless prefix.
get_filename_component(PK_WINE_ENV ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-env.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${PK_WINE_ENV} wine)
