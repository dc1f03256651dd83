# Linux on aarch64 (arm64): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
set(cross_triple aarch64-linux-gnu)
set(cross_emulator qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZURUVAR_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
