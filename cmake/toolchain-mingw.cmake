# Cross-compiling for Windows with Debian's mingw-w64, posix thread model (std::thread).
# Select the architecture with -DAGENT_MINGW_ARCH=x86_64 (default) or i686.
set(AGENT_MINGW_ARCH "x86_64" CACHE STRING "mingw-w64 architecture: x86_64 or i686")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${AGENT_MINGW_ARCH})
set(_triplet ${AGENT_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER   ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${_triplet}-windres)
set(CMAKE_MC_COMPILER  /usr/bin/${_triplet}-windmc)

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${AGENT_DEPS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No deliverable may need a mingw runtime DLL next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
