# Cross build for Linux on another CPU, included by linux-<cpu>.cmake after it
# sets cross_triple (the Debian cross compiler's prefix), cross_emulator (the
# qemu-user program that runs the tests) and CMAKE_SYSTEM_PROCESSOR. Every
# program is linked statically, so that qemu needs no target libraries and a
# package holds all it needs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator})
