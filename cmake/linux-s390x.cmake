# Linux on s390x (s390x): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-s390x.cmake
set(cross_triple s390x-linux-gnu)
set(cross_emulator qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZURUVAR_DEB_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
