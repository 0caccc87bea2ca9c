// Drive set-up and the command channel: the shared command block, the reply
// queue, and the exchange by which every asynchronous command is submitted
// and waited for.
#ifndef IOP_TEST_COMMON_TEST_H
#define IOP_TEST_COMMON_TEST_H

#include "kernel/kernel.h"
#include "test/arm_stdint.h"
#include "test/dvd_command.h"

namespace iop {

extern DiCommandBlock diCommand;
extern s32 replyQueue;
extern KRN_Message replyQueueBuf[8];
extern char pathBuf[32];

// Opens, resets and identifies the drive; stores the open's result in
// *handle as soon as it is known. 1 when the drive is ready, 0 otherwise.
u8 initTest(s32* handle);
// Resets the drive; 1 only when the drive reports success and `flag` is set.
u8 callReset(s32 handle, u8 flag);
// Opens the disc's partition; 1 when the drive reports success.
u8 callOpenPartition(s32 handle);

// Writes a big-endian argument word into the command block at `offset`.
void diPutWord(u32 offset, u32 value);
// A buffer's address as the drive sees it: one 32-bit word.
u32 addressWord(const void* p);

// Ends the calling thread with KRN_DestroyThread(0, 0); should that call
// return, exit(status) stops the program instead.
[[noreturn]] void endThread(int status);

// Runs one asynchronous command (its code and arguments already in
// diCommand) and waits for its completion. Returns 1 with the drive result
// in *result, or 0 when no result arrived: the submission was refused or the
// receive failed, and the reason has been printed.
u8 diExchange(s32 handle, void* output, u32 outputLength, u32* result);

}  // namespace iop

#endif
