// The words for each of the runner's exit statuses, once: the report's
// exit.meaning gives them, and the README's and the manual's tables of
// exit statuses open each row with them.
#ifndef STANDIN_CORE_BASE_STATUSES_H
#define STANDIN_CORE_BASE_STATUSES_H

#include "standin/core/base/protocol.h"

namespace standin {

struct StatusWords {
  int status;
  const char* words;
};

inline constexpr StatusWords STATUS_WORDS[] = {
    {STATUS_THREAD_ENDED, "the program's thread ended"},
    {STATUS_MD5_MISMATCH,
     "the digest line is missing or differs from --expect-md5, or the run "
     "from --expect-map or --expect-console"},
    {STATUS_USAGE,
     "a usage error, or a disc image or output file that cannot be used"},
    {STATUS_STOPPED_IN_EXIT, "the program stopped in exit"},
    {STATUS_HUNG, "the program hung and the runner stopped it"},
    {STATUS_ERRORS_SHOWN,
     "the console showed a set-up failure or a drive error line, or the "
     "reads passed a threshold"},
    {STATUS_OUTPUT_FAILED, "standard output could not be written"},
    {STATUS_RUNNER_FAILED, "the runner itself failed"},
    {STATUS_WORD_ONLY_STORE,
     "the program stored into the word-only region with a store narrower "
     "than a word, or unaligned"},
    {STATUS_PROGRAM_FAULTED, "the program faulted and the runner stopped it"},
    {STATUS_REPLAY_DIFFERS, "the replay's outcome differs from its report"},
    {STATUS_SWEEP_FOUND, "a sweep point hung, faulted or failed the runner"},
    {STATUS_NOTHING_TO_SHRINK,
     "the plan given to --shrink does not end with the status to keep"},
    {STATUS_READER_GONE,
     "the reader of standard output or of a stream output went away"},
};

// The words of `status`; null for a status the runner never gives.
inline const char* statusWords(int status) {
  for (const StatusWords& entry : STATUS_WORDS) {
    if (entry.status == status) return entry.words;
  }
  return nullptr;
}

}  // namespace standin

#endif
