# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# Used by scripts/windows-build; the project then builds against the real
# <windows.h> and every .exe links statically, so it runs under Wine or on a
# Windows machine without any DLL beside it.
#
# QUILLMARK_WIN_DEPS names the prefix that holds the cross-built zlib, libharu
# and GoogleTest, QUILLMARK_WIN_QT the prefix of the static cross-built Qt 6
# (its moc, uic and rcc are the host's, under QT_HOST_PATH); QUILLMARK_WINE, when set, is the command that runs a cross-built
# program on this host (used by CTest and by GoogleTest's test discovery).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLMARK_WIN_TRIPLE x86_64-w64-mingw32)

# The posix thread model: std::thread and std::mutex exist there, which the
# win32 model of g++ 12 lacks.
set(CMAKE_C_COMPILER ${QUILLMARK_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMARK_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMARK_WIN_TRIPLE}-windres)

# Let the variables reach try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMARK_WIN_DEPS QUILLMARK_WIN_QT QUILLMARK_WINE)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMARK_WIN_TRIPLE})
if(QUILLMARK_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QUILLMARK_WIN_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${QUILLMARK_WIN_DEPS})
endif()
if(QUILLMARK_WIN_QT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QUILLMARK_WIN_QT})
  list(APPEND CMAKE_PREFIX_PATH ${QUILLMARK_WIN_QT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: a DLL import library found first would make the
# programs depend on DLLs that Wine does not have.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(QUILLMARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMARK_WINE})
  # List the tests when CTest runs rather than after every link, so that a
  # build needs no Wine prefix.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
