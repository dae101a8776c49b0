# Cross build for Debian i386 with Debian's multiarch toolchain:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
# (g++-i686-linux-gnu and the :i386 -dev packages; scripts/build-i386.sh
# installs them). Programs of the build run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# The floor: a Pentium Pro or II. i686 code, x87 arithmetic, no SSE of any kind.
set(CMAKE_C_FLAGS_INIT "-march=i686 -mno-sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mno-sse")
set(PKG_CONFIG_EXECUTABLE i686-linux-gnu-pkg-config CACHE FILEPATH "")
find_program(KORVEX_QEMU_I386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_QEMU_I386})
# Debian's i386 Qt 6 requires SSE2; its Qt 5 does not.
set(KORVEX_QT 5 CACHE STRING "Qt major version of the window: 6 or 5")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
