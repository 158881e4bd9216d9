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
# -L: the dynamic loader of the target, as the cross toolchain installs it.
# LD_LIBRARY_PATH: its C and C++ runtimes from the same place. Where dpkg
# also has that architecture's own libc6 (scripts/package --arch installs
# it), the loader would otherwise find that libc through the machine's
# library cache: a loader and a libc of two builds, and threads that hang.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_QEMU} -L /usr/${CORVANE_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${CORVANE_TRIPLET}/lib)
