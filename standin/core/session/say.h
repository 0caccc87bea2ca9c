// The runner's own lines that every part of the runner says: each starts
// with "dvdtest: ", goes to standard error and is written whole, in pieces
// if it is long, with what the user typed escaped so that it stays one
// line (runner_lines.cpp writes them).
#ifndef STANDIN_CORE_SESSION_SAY_H
#define STANDIN_CORE_SESSION_SAY_H

#include <stdint.h>

namespace standin {

// "dvdtest: " + line on standard error.
void runnerSay(const char* line);

// "dvdtest: <what> '<path>': <why>", or the words for `error` when why is
// null; the path escaped, the line written whole however long.
void runnerSayAboutFile(const char* what, const char* path, const char* why,
                        int32_t error = 0);

// The program could not be started, for want of something the runner
// needed: says "cannot start the program: " + what (+ ": " and the words
// for `error` when it is not 0) and returns the exit status of a runner
// failure (7).
int runnerCannotStart(const char* what, int32_t error);

}  // namespace standin

#endif
