// --shrink: a smallest plan of faults whose run ends as the given plan's
// does. The status kept is the given plan's run's (which must not be 0),
// or N of --shrink-status N (which it must end with). Every trial runs a
// candidate plan in a copy of the runner (copies.h), with the rest of the
// command line (--disc, --seed, --timeout, the judgements ...), up to
// --jobs at once; a candidate is kept when its run ends with the status
// kept. First a run without any fault: when it keeps the status, no fault
// is the cause and the plan found is empty. Else the steps, each over the
// plan the last one left:
//
//   1 replace  the faults placed by chance, by disc position, for every
//              call or for a range of calls (read%5=error, read:S-E=A,
//              read=A, read@K-L=A, read/N=A) by one KIND@K=ANSWER for each
//              call they answered in the given plan's run (its copy logs
//              them, copies.h): all at once, else one fault at a time; a
//              fault that answered more calls than the log holds stays
//   2 drop     delta debugging over the faults (ddmin): the plan split in
//              G parts, each part alone, then (G > 2) each part left out;
//              the first of these that keeps the status is taken
//   3 lower    each @K toward @1
//   4 narrow   each range left: @K-L from both ends, :START-END by 1 KiB
//              blocks from both ends; a range narrowed to one call is
//              lowered as in step 3
//
// Step 1 keeps a fault as it is when it answered more calls than the log
// holds (MAX_FIRED_LOG) or than fit a plan (MAX_SHRINK_FAULTS, as a read/N
// over the whole range does).
//
// A batch of candidates runs whatever --jobs is and the first of it in its
// fixed order that keeps the status is taken, so that the plan found is the
// same at any --jobs, on either runner. A search (steps 3 and 4) tries
// SEARCH_PROBES values of its range at a time.
//
// Standard output gets one line: the smallest plan as --fault arguments
// (normalised texts, faults.h), and --seed S when its plan draws on the
// seed; standard error one line with its status, the status's words and
// the trials run. The shrink ends 0; STATUS_NOTHING_TO_SHRINK when the
// given plan's run does not end with the status to keep (a run ending 2,
// a usage error, never keeps one).
#ifndef STANDIN_CORE_SESSION_SHRINK_H
#define STANDIN_CORE_SESSION_SHRINK_H

#include "standin/core/base/platform.h"
#include "standin/core/options/options.h"

namespace standin {

// The most faults a plan being shrunk holds, its replacements counted.
inline constexpr uint32_t MAX_SHRINK_FAULTS = 256;

// Values a search of step 3 or 4 tries at a time.
inline constexpr uint32_t SEARCH_PROBES = 8;

// Runs the shrink the options ask for. False in the runner that shrinks,
// with *status its exit status. True in a copy, which goes on to run the
// program with the command line *copyArgc, *copyArgv.
bool runShrink(const RunnerPlatform* platform, int argc,
               const char* const* argv, const Options& options, int* status,
               int* copyArgc, const char* const** copyArgv);

// One batch of delta debugging over `count` faults split in `parts`
// (2 to count): the part of candidate `candidate` (0 to 2 * parts - 1;
// the parts alone, then, when parts > 2, each left out), as the faults
// [*from, *to) kept or left out (*without). False past the last candidate.
bool ddminCandidate(uint32_t count, uint32_t parts, uint32_t candidate,
                    uint32_t* from, uint32_t* to, bool* without);

}  // namespace standin

#endif
