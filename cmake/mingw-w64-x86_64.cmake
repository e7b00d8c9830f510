# Cross-compiles the Windows x86-64 DLL with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-win32). The win32 thread model keeps winpthread out of the
# runtime; the C and C++ runtimes are linked statically, so the DLL imports only
# KERNEL32.dll and msvcrt.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TINCTORA_MINGW_TRIPLE x86_64-w64-mingw32)

# Prefer the win32 thread model; fall back to the default alternative.
find_program(TINCTORA_MINGW_CXX NAMES ${TINCTORA_MINGW_TRIPLE}-g++-win32 ${TINCTORA_MINGW_TRIPLE}-g++ REQUIRED)
find_program(TINCTORA_MINGW_CC NAMES ${TINCTORA_MINGW_TRIPLE}-gcc-win32 ${TINCTORA_MINGW_TRIPLE}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${TINCTORA_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TINCTORA_MINGW_CXX})
set(CMAKE_RC_COMPILER ${TINCTORA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TINCTORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable and DLL of this build (the plug-in and the Windows test host)
# carries its runtime inside: nothing but system DLLs is needed next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
