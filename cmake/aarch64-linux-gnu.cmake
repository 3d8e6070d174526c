# Cross build for arm64 Linux with Debian's cross compiler, its tests run under
# the user-mode emulator (the machines have no binfmt registration, so the
# emulator is named here and CTest puts it in front of every test):
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DALGLIB_LIB=/usr/lib/aarch64-linux-gnu/libalglib.so.3.19
# Only the arm64 runtime of ALGLIB can be installed beside the native
# development package, so the library is named on the command line and the
# headers and the package description are the native ones (they are the same
# for every architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The programs run with the arm64 C library of the multiarch archive, whose
# loader is at its standard place, so qemu needs no -L prefix. (Under the cross
# compiler's own copy in /usr/aarch64-linux-gnu, every child that a program
# forks hangs in qemu 7.2 before its first system call.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# GoogleTest's arm64 libraries and package files live in the multiarch
# directory; programs (the compiler, qemu) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/lib/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The native ALGLIB package description, found through the build machine's
# multiarch name; it only looks up ALGLIB_LIB and ALGLIB_INCLUDE_DIRS, which
# are set before it runs.
execute_process(COMMAND gcc -dumpmachine OUTPUT_VARIABLE _tulvar_host_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ALGLIB_DIR /usr/lib/${_tulvar_host_multiarch}/cmake/ALGLIB CACHE PATH "ALGLIB package description")
set(ALGLIB_INCLUDE_DIRS /usr/include/libalglib CACHE PATH "ALGLIB headers")
