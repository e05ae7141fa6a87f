# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu compilers;
# zlib comes from the arm64 architecture's own package (zlib1g-dev:arm64), in
# the multiarch folders the compilers search by themselves. Tests run under
# qemu-user through CTest's emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The toolchain's C library and loader (/usr/aarch64-linux-gnu) are one
# release, the arm64 architecture's libc6 (which zlib1g-dev:arm64 brings)
# may be another: a program must get the loader and libc of the same one,
# or any program that starts a thread hangs. -L gives qemu the toolchain's
# loader, LD_LIBRARY_PATH its libc and libstdc++; zlib alone comes from the
# multiarch folder.
set(ZELK_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-aarch64 -L ${ZELK_AARCH64_SYSROOT} -E LD_LIBRARY_PATH=${ZELK_AARCH64_SYSROOT}/lib)
