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

# The top-level CMakeLists.txt goes to target/ when this is on.
set(IOP_TARGET ON CACHE BOOL "Build the big-endian ARM images" FORCE)

# Processor and ABI: big-endian (BE32, as ARMv5 has it), ARMv5TE, ARM state.
set(IOP_ARCH_FLAGS "-mbig-endian -march=armv5te -marm -mfloat-abi=soft")

# Freestanding code without exceptions, RTTI, unwind tables, thread-safe
# statics or atexit registration: nothing that would call into a C++ runtime.
# Every function and object in a section of its own, so that the linker can
# drop what nothing uses.
set(IOP_TARGET_C_FLAGS
    "${IOP_ARCH_FLAGS} -ffreestanding -nostdlib -Os -DIOP_TARGET=1 -ffunction-sections -fdata-sections -fno-unwind-tables -fno-asynchronous-unwind-tables"
)
set(IOP_TARGET_CXX_FLAGS
    "${IOP_TARGET_C_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit"
)

set(CMAKE_C_FLAGS_INIT "${IOP_TARGET_C_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${IOP_TARGET_CXX_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${IOP_ARCH_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${IOP_ARCH_FLAGS} -nostdlib -nostartfiles -static -Wl,--gc-sections -Wl,--build-id=none"
)

# No libraries, headers or programs from the build machine's own system.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The binutils the target tests and the size report use.
find_program(IOP_OBJDUMP ${IOP_CROSS_PREFIX}objdump)
find_program(IOP_READELF ${IOP_CROSS_PREFIX}readelf)
find_program(IOP_SIZE ${IOP_CROSS_PREFIX}size)
find_program(IOP_NM ${IOP_CROSS_PREFIX}nm)
