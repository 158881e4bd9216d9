# Shared by the per-processor toolchain files: Debian's cross compilers
# (crossbuild-essential-<arch>) for CORVANE_TRIPLET, and qemu's user mode
# to run what they build, so that CTest runs the tests as it does natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CORVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CORVANE_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# -L: the dynamic loader and libraries of the target, as the cross
# toolchain installs them.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_QEMU} -L /usr/${CORVANE_TRIPLET})
