# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread needs):
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
#
# Programs are linked statically against the compiler's runtime (libstdc++, libgcc,
# winpthread), so they run on a Windows or Wine without the toolchain's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAPSMITH_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAPSMITH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAPSMITH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAPSMITH_MINGW_TRIPLE}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and headers from the Windows sysroot only; programs (generators, openssl) from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAPSMITH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann_json is header-only and has no Windows package of its own: the build machine's
# headers serve (cmake/mingw-w64/nlohmann_json-config.cmake).
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64)
