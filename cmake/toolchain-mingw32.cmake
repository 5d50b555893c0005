# Cross build for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
# Everything links the C and C++ runtimes statically, so Talvor.dll and the
# programs need nothing beyond the DLLs of a plain Windows XP.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TALVOR_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model gives the full C++ thread library (std::mutex ...);
# winpthread is linked statically like the other runtimes.
set(CMAKE_C_COMPILER ${TALVOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVOR_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TALVOR_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TALVOR_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${TALVOR_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TALVOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows XP is the oldest system the engine runs on: declare it so that the
# headers offer nothing newer by accident.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine (tests, discovery of GoogleTest cases).
find_program(TALVOR_WINE wine)
if(TALVOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVOR_WINE})
endif()

# Header-only libraries come from the build machine through small config
# files of our own (see cmake/mingw/).
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw/CLI11 CACHE PATH "")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw/nlohmann_json CACHE PATH "")

# Talvor.dll finds its library files, helper libraries and data beside itself,
# so every program and DLL of this build lands in the engine's folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/home)
