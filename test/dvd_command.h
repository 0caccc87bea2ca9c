// The drive command block and the command codes.
#ifndef IOP_TEST_DVD_COMMAND_H
#define IOP_TEST_DVD_COMMAND_H

#include "test/arm_stdint.h"

namespace iop {

inline constexpr u8 DI_CMD_RESET = 0x8A;
inline constexpr u8 DI_CMD_86 = 0x86;
inline constexpr u8 DI_CMD_READ_DISK_ID = 0x70;
inline constexpr u8 DI_CMD_READ = 0xA8;
inline constexpr u8 DI_CMD_OPEN_PARTITION = 0x8B;

// Bytes of the block sent with every command, and where its fields lie.
inline constexpr u32 DI_COMMAND_LENGTH = 32;
inline constexpr u32 DI_COMMAND_CODE = 0;
inline constexpr u32 DI_COMMAND_ARG1 = 4;
inline constexpr u32 DI_COMMAND_ARG2 = 8;
inline constexpr u32 DI_COMMAND_ARG3 = 12;
inline constexpr u32 DI_COMMAND_ARG4 = 16;

// Byte 0 the command code, big-endian argument words at 4, 8, 12 and 16.
// Only the first 32 bytes are ever sent.
struct alignas(32) DiCommandBlock {
  u8 bytes[128];
};

// Output lengths the commands hand the drive.
inline constexpr u32 DI_DISK_ID_LENGTH = 32;
inline constexpr u32 DI_READ_BLOCK_LENGTH = 1024;
inline constexpr u32 DI_PARTITION_REQUEST = 18948;
inline constexpr u32 DI_PARTITION_OUTPUT_LENGTH = 18916;
inline constexpr u32 DI_PARTITION_ARGUMENT = 0x90000;

// The reset's argument word, and how the read's third argument word holds
// the disc offset: in 32-bit words, the byte offset shifted right by this.
inline constexpr u32 DI_RESET_ARGUMENT = 1;
inline constexpr u32 DI_READ_OFFSET_SHIFT = 2;

}  // namespace iop

#endif
