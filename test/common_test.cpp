/*
 * Brings the drive up and carries commands to it. A command's code and big-endian arguments are
 * written into the one shared block, diCommand; diExchange then submits it, waits on replyQueue
 * and hands back the drive result, which the callers turn into printed lines and a 1 or 0.
 * initTest has to come first, because it creates the queue and opens the handle the other calls
 * need. As the block is shared, words left by one command are still there for the next unless
 * overwritten.
 */
#include "test/common_test.h"

#include "libc/string.h"
#include "test/app_open_mem.h"
#include "test/debug.h"
#include "test/dvd_hw.h"

namespace iop {

DiCommandBlock diCommand;
s32 replyQueue;
KRN_Message replyQueueBuf[8];
char pathBuf[32];

// Shifts give the same bytes on either byte order: 0x90000 at offset 4 leaves 00 09 00 00 in bytes
// 4 to 7. The offset is not checked and must leave room for four bytes.
void diPutWord(u32 offset, u32 value) {
  diCommand.bytes[offset + 0] = static_cast<u8>(value >> 24);
  diCommand.bytes[offset + 1] = static_cast<u8>(value >> 16);
  diCommand.bytes[offset + 2] = static_cast<u8>(value >> 8);
  diCommand.bytes[offset + 3] = static_cast<u8>(value);
}

u32 addressWord(const void* p) {
  return static_cast<u32>(reinterpret_cast<uintptr_t>(p));
}

void endThread(int status) {
  KRN_DestroyThread(0, nullptr);
  // A thread that outlives KRN_DestroyThread has nowhere left to go.
  exit(status);
}

namespace {

// Prints the line for a drive timeout or a drive error and returns 1; any
// other result prints nothing here and returns 0.
u8 printCommandFailure(u32 result) {
  if (result == DI_RES_TIMEOUT) {
    printf("ERROR - Command timed out\n");
    return 1;
  }
  if (result == DI_RES_ERROR) {
    printf("ERROR - Command had an error\n");
    return 1;
  }
  return 0;
}

}  // namespace

u8 diExchange(s32 handle, void* output, u32 outputLength, u32* result) {
  CompletionRecord record;
  const u32 code = diCommand.bytes[DI_COMMAND_CODE];
  const s32 submitted =
      KRN_IoctlAsync(handle, code, diCommand.bytes, DI_COMMAND_LENGTH, output,
                     outputLength, replyQueue, &record);
  // A refused submission is never answered: waiting for it would never end.
  if (submitted < 0) {
    printf("ERROR - Command submission failed (%d)\n", submitted);
    return 0;
  }
  KRN_Message message;
  if (KRN_ReceiveMessage(replyQueue, &message, 0) != 0) {
    printf("Receive error on replyQueue\n");
    return 0;
  }
  // The message is the address of the completed record, so the result is read through it.
  const CompletionRecord* done =
      reinterpret_cast<const CompletionRecord*>(message);
  *result = done->words[COMPLETION_RESULT_WORD];
  return 1;
}

u8 callReset(s32 handle, u8 flag) {
  diCommand.bytes[DI_COMMAND_CODE] = DI_CMD_RESET;
  diPutWord(DI_COMMAND_ARG1, 1);
  u32 result;
  if (!diExchange(handle, nullptr, 0, &result)) return 0;
  if (result == DI_RES_OK) {
    // With flag 0 a successful reset is silent and still returns 0, so 0 alone does not mean that
    // the reset failed.
    if (flag == 0) return 0;
    printf("[callReset] Reset succeeded\n");
    return 1;
  }
  printCommandFailure(result);
  return 0;
}

namespace {

// Reads the disc identity into the aligned buffer and prints it.
u8 readDiskId(s32 handle, u8* id) {
  diCommand.bytes[DI_COMMAND_CODE] = DI_CMD_READ_DISK_ID;
  // The buffer's address goes out twice: here as an argument word, and below as the output of the
  // exchange.
  diPutWord(DI_COMMAND_ARG1, addressWord(id));
  u32 result;
  if (!diExchange(handle, id, DI_DISK_ID_LENGTH, &result)) return 0;
  if (result == DI_RES_OK) {
    printf("Game name: (0x%x) '%c%c%c%c'\n", addressWord(id), id[0], id[1],
           id[2], id[3]);
    printf("Company: '(0x%x) %c%c'\n", addressWord(id + 4), id[4], id[5]);
    printf("Game version: %d\n", id[7]);
    return 1;
  }
  printCommandFailure(result);
  return 0;
}

}  // namespace

u8 initTest(s32* handle) {
  setupOpenAppHeap();

  replyQueue = KRN_CreateMessageQueue(replyQueueBuf, 8);
  if (replyQueue < 0) {
    printf("Can't create reply queue - exit\n");
    endThread(1);
  }

  strncpy(pathBuf, "/dev/di", sizeof pathBuf);
  const s32 opened = KRN_Open(pathBuf, 0);
  *handle = opened;
  // The named codes come before the general test for a negative result, so that each gets its own
  // message.
  if (opened == KRN_ERR_NO_SUCH_PATH) {
    printf("(test_id_iop) Error: pathname does not exist\n");
    return 0;
  }
  if (opened == KRN_ERR_MAX_CONNECTIONS) {
    printf("(main) Error: connection limit has been reached\n");
    return 0;
  }
  if (opened == KRN_ERR_ACCESS) {
    printf("(main) Error: calling thread lacks permission\n");
    return 0;
  }
  if (opened < 0) {
    printf("(main) Error: KRN_Open failed (%d)\n", opened);
    return 0;
  }
  printf("(DVDLowInit) KRN_Open succeeded\n");

  if (!callReset(opened, 1)) return 0;

  // DI_CMD_86 takes no arguments of its own: the word at 4 still holds the
  // reset's 1.
  diCommand.bytes[DI_COMMAND_CODE] = DI_CMD_86;
  // No reply queue is passed, so this call leaves no message there for the next diExchange to
  // mistake for its own. Its result is not looked at.
  KRN_Ioctl(opened, DI_CMD_86, diCommand.bytes, DI_COMMAND_LENGTH, nullptr, 0);

  printf("Calling ReadDiskId\n");
  void* aligned;
  void* raw;
  if (!appOpenAllocAlign32(DI_DISK_ID_LENGTH, &aligned, &raw)) {
    printf("(callReadDiskID) Allocation failed\n");
    exit(1);
  }
  printf("Disk ID address: 0x%x\n", addressWord(aligned));
  const u8 identified = readDiskId(opened, static_cast<u8*>(aligned));
  appOpenFree(raw);
  return identified;
}

u8 callOpenPartition(s32 handle) {
  void* aligned;
  void* raw;
  if (!appOpenAllocAlign32(DI_PARTITION_REQUEST, &aligned, &raw)) {
    printf("(callOpenPartition) allocation failed\n");
    exit(1);
  }
  diCommand.bytes[DI_COMMAND_CODE] = DI_CMD_OPEN_PARTITION;
  printf("(callOpenPartition) Assuming ZPD (encrypted) disk\n");
  diPutWord(DI_COMMAND_ARG1, DI_PARTITION_ARGUMENT);
  // Cleared explicitly because an earlier command may have left values here, such as a read's
  // length of 1024 at offset 8.
  diPutWord(DI_COMMAND_ARG2, 0);
  diPutWord(DI_COMMAND_ARG3, 0);
  diPutWord(DI_COMMAND_ARG4, 0);

  u8 opened = 0;
  u32 result;
  if (diExchange(handle, aligned, DI_PARTITION_OUTPUT_LENGTH, &result)) {
    if (result == DI_RES_OK) {
      opened = 1;
    } else if (!printCommandFailure(result)) {
      printf("ERROR - Unknown callback value: 0x%x\n", result);
    }
  }
  appOpenFree(raw);
  return opened;
}

}  // namespace iop
