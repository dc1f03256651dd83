# Linux on i686 (i386): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake
set(cross_triple i686-linux-gnu)
set(cross_emulator qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZURUVAR_DEB_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
