# Cross build for 64-bit Windows with Debian's mingw-w64, the posix-threads compilers
# (g++-mingw-w64-x86-64-posix: std::thread and std::mutex, as Qt needs); the programs run under
# Wine when it is installed (wine64).
#   Qt-free libraries only:
#     cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLUMATRAK_WITH_QT=OFF
#   The program, against the Qt of scripts/windows-qt.sh:
#     cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#           -DCMAKE_PREFIX_PATH=<that Qt> -DQT_HOST_PATH=/usr
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DEFINED LUMATRAK_WITH_QT AND NOT LUMATRAK_WITH_QT)
  # Without Qt the compiler's own run-time libraries go into each program, so it runs without
  # DLLs beside it. With Qt they are DLLs shared with Qt's (shipped in the zip).
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()

find_program(LUMATRAK_WINE NAMES wine wine64)
if(LUMATRAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMATRAK_WINE})
endif()
