#include "test/test_read_iop.h"

#include "test/common_test.h"
#include "test/debug.h"
#include "test/dvd_hw.h"
#include "test/md5.h"

namespace iop {

void do_MD5_sum(s32 handle, u32 start, u32 end, u8 digest[16]) {
  Md5State state;
  alignas(32) u8 block[DI_READ_BLOCK_LENGTH];
  // A first read that fails digests zeros rather than stale stack bytes.
  for (u32 i = 0; i < sizeof block; ++i) block[i] = 0;

  md5_init(&state);
  for (u32 offset = start; offset < end;) {
    if ((offset & 3) != 0) printf("Error: disk offset is not word aligned\n");
    diCommand.bytes[DI_COMMAND_CODE] = DI_CMD_READ;
    diPutWord(DI_COMMAND_ARG1, addressWord(block));
    diPutWord(DI_COMMAND_ARG2, DI_READ_BLOCK_LENGTH);
    diPutWord(DI_COMMAND_ARG3, offset >> 2);

    u32 result;
    if (diExchange(handle, block, DI_READ_BLOCK_LENGTH, &result)) {
      if (result == DI_RES_OK) {
        // the block is in place
      } else if (result == DI_RES_TIMEOUT) {
        printf("ERROR - Read command timed out\n");
      } else if (result == DI_RES_ERROR) {
        printf("ERROR - Read command had an error\n");
      } else {
        printf("ERROR - Unknown callback value 0x%x\n", result);
      }
    }
    // Whatever the read did, the digest covers one full block per command.
    md5_append(&state, block, DI_READ_BLOCK_LENGTH);

    // An end near the top of the address space must not wrap the offset
    // back to zero and start the range over.
    if (offset > 0xFFFFFFFFu - DI_READ_BLOCK_LENGTH) break;
    offset += DI_READ_BLOCK_LENGTH;
  }
  md5_finish(&state, digest);
}

void main(int) {
  s32 handle;
  u8 digest[16];

  if (!initTest(&handle)) {
    printf("initTest failed\n");
    endThread(1);
  }

  do_MD5_sum(handle, TEST_RANGE_START, TEST_RANGE_END, digest);

  printf(IOP_MD5_SUM_PREFIX);
  for (u32 i = 0; i < 16; ++i) printf("%02x", digest[i]);
  printf("\n");
  printf("(dvd_main) Exiting normally (PASSED)\n");
  endThread(0);
}

}  // namespace iop
