// The drive test with one defect planted on purpose, for the sweep's own
// test (unittests/e2e/planted_test.py): linked in place of
// test/test_read_iop.cpp into the host runner as dvdtest-planted and into
// the emulator's dvdtest-emu-planted.elf. Everything but the read loop is
// the program's own (initTest, diExchange, the MD5 functions, the range and
// the lines it prints), so a clean run's console is the drive test's byte
// for byte.
//
// The planted defect: a read answered with anything but OK is sent again,
// up to READ_TRIES times, and no ERROR line is ever printed. A single read
// fault is then covered by the next try: the run ends with the clean
// console and digest, and the sweep must judge every read point silent,
// where the drive test's are all reported.
#include "test/common_test.h"
#include "test/debug.h"
#include "test/dvd_hw.h"
#include "test/md5.h"
#include "test/test_read_iop.h"

namespace iop {
namespace {

constexpr u32 READ_TRIES = 3;

void digestRangeRetryingSilently(s32 handle, u8 digest[16]) {
  Md5State state;
  alignas(32) u8 block[DI_READ_BLOCK_LENGTH];
  for (u32 i = 0; i < sizeof block; ++i) block[i] = 0;

  md5_init(&state);
  for (u32 offset = TEST_RANGE_START; offset < TEST_RANGE_END;
       offset += DI_READ_BLOCK_LENGTH) {
    for (u32 tries = 0; tries < READ_TRIES; ++tries) {
      diCommand.bytes[DI_COMMAND_CODE] = DI_CMD_READ;
      diPutWord(DI_COMMAND_ARG1, addressWord(block));
      diPutWord(DI_COMMAND_ARG2, DI_READ_BLOCK_LENGTH);
      diPutWord(DI_COMMAND_ARG3, offset >> DI_READ_OFFSET_SHIFT);
      u32 result;
      // No answer at all was printed by diExchange, as in the drive test;
      // an answer other than OK is the defect's to hide.
      if (!diExchange(handle, block, DI_READ_BLOCK_LENGTH, &result) ||
          result == DI_RES_OK) {
        break;
      }
    }
    md5_append(&state, block, DI_READ_BLOCK_LENGTH);
  }
  md5_finish(&state, digest);
}

}  // namespace

void main(int) {
  s32 handle;
  u8 digest[16];

  if (!initTest(&handle)) {
    printf("initTest failed\n");
    endThread(1);
  }

  digestRangeRetryingSilently(handle, digest);

  printf(IOP_MD5_SUM_PREFIX);
  for (u32 i = 0; i < 16; ++i) printf("%02x", digest[i]);
  printf("\n");
  printf("(dvd_main) Exiting normally (PASSED)\n");
  endThread(0);
}

}  // namespace iop
