// The program's ten kernel operations on the host: each packs its
// arguments into machine words, in order, and hands them to the run
// session, which may end the program's thread there (run_session.h).
#include "kernel/kernel.h"
#include "standin/core/session/run_session.h"

namespace iop {
namespace {

// Going through uint32_t first zero-extends a negative value: where uintptr_t has 64 bits, -1
// becomes 0x00000000FFFFFFFF, not all ones.
uintptr_t word(int32_t value) {
  return static_cast<uintptr_t>(static_cast<uint32_t>(value));
}
uintptr_t word(uint32_t value) { return value; }
uintptr_t word(const void* address) {
  return reinterpret_cast<uintptr_t>(address);
}

// Undoes word(int32_t) by keeping the low 32 bits, so 0xFFFFFFFF comes back as -1.
int32_t status(uintptr_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The static type of each argument picks its word overload; any object pointer converts to const
// void*.
template <typename... Args>
uintptr_t call(uint32_t operation, Args... args) {
  // Braces evaluate left to right and zero the unused tail: two arguments leave words[2] to
  // words[7] at 0, and a ninth would not compile.
  const uintptr_t words[8] = {word(args)...};
  return standin::sessionKernelCall(operation, words);
}

}  // namespace

int32_t KRN_DestroyThread(int32_t thread, void* returnValue) {
  return status(call(KRN_OP_DESTROY_THREAD, thread, returnValue));
}

int32_t KRN_SetThreadPriority(int32_t thread, int32_t priority) {
  return status(call(KRN_OP_SET_THREAD_PRIORITY, thread, priority));
}

int32_t KRN_CreateMessageQueue(KRN_Message* storage, uint32_t count) {
  return status(call(KRN_OP_CREATE_MESSAGE_QUEUE, storage, count));
}

int32_t KRN_ReceiveMessage(int32_t queue, KRN_Message* slot, uint32_t flags) {
  return status(call(KRN_OP_RECEIVE_MESSAGE, queue, slot, flags));
}

int32_t KRN_CreateHeap(void* base, uint32_t size) {
  return status(call(KRN_OP_CREATE_HEAP, base, size));
}

// The result skips status, which would cut a 64-bit address to its low half.
void* KRN_Alloc(int32_t heap, uint32_t size) {
  return reinterpret_cast<void*>(call(KRN_OP_ALLOC, heap, size));
}

int32_t KRN_Free(int32_t heap, void* block) {
  return status(call(KRN_OP_FREE, heap, block));
}

// Only the address of path is passed on, so the text must stay readable during the call.
int32_t KRN_Open(const char* path, uint32_t mode) {
  return status(call(KRN_OP_OPEN, path, mode));
}

int32_t KRN_Ioctl(int32_t handle, uint32_t command, void* input,
                  uint32_t inputLength, void* output, uint32_t outputLength) {
  return status(call(KRN_OP_IOCTL, handle, command, input, inputLength, output,
                     outputLength));
}

// Fills all eight words, with queue in words[6] and record in words[7].
int32_t KRN_IoctlAsync(int32_t handle, uint32_t command, void* input,
                       uint32_t inputLength, void* output,
                       uint32_t outputLength, int32_t queue, void* record) {
  return status(call(KRN_OP_IOCTL_ASYNC, handle, command, input, inputLength,
                     output, outputLength, queue, record));
}

}  // namespace iop
