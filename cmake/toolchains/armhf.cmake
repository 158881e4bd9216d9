# 32-bit ARM with hardware floating point (Raspberry Pi OS armhf): 32-bit
# long and, on Debian 12, 32-bit time_t.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CORVANE_TRIPLET arm-linux-gnueabihf)
set(CORVANE_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
