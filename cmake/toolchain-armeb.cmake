# Cross build of the IOP image: 32-bit big-endian ARM, ARMv5TE in ARM state,
# freestanding, with Debian's gcc-arm-none-eabi and binutils-arm-none-eabi.
#
# The toolchain has no big-endian multilib, so nothing of its libraries
# (libgcc, newlib, libstdc++) is linked: the image is built from the
# project's own sources alone, and the runtime supplies the few helper
# routines the compiler calls (libc/arm/).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(IOP_CROSS_PREFIX arm-none-eabi-)
set(CMAKE_C_COMPILER ${IOP_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${IOP_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${IOP_CROSS_PREFIX}gcc)

# The compiler checks link nothing: there is no C library to link against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Processor and ABI: big-endian (BE32, as ARMv5 has it), ARMv5TE, ARM state.
# Nothing of the toolchain's own libraries or start files is linked. What
# the project's code is built with (freestanding, no exceptions, sections
# for the linker to drop) is set by target/CMakeLists.txt, not here.
set(IOP_ARCH_FLAGS "-mbig-endian -march=armv5te -marm -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${IOP_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${IOP_ARCH_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${IOP_ARCH_FLAGS}")
# The link line starts with the compile flags, the processor's among them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles -static")

# No libraries, headers or programs from the build machine's own system.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The binutils the target tests and the size report use.
find_program(IOP_OBJDUMP ${IOP_CROSS_PREFIX}objdump)
find_program(IOP_READELF ${IOP_CROSS_PREFIX}readelf)
find_program(IOP_SIZE ${IOP_CROSS_PREFIX}size)
find_program(IOP_NM ${IOP_CROSS_PREFIX}nm)
