// --write-disc FILE: the built-in disc written out as an image file.
#ifndef STANDIN_CORE_FILES_RUNNER_WRITE_DISC_H
#define STANDIN_CORE_FILES_RUNNER_WRITE_DISC_H

namespace standin::runner {

// The built-in disc to `path` ("-": standard output; never a terminal),
// whole or not at all, through links, a stream written as it comes
// (output_file.h); the exit status, after saying why when it could not be
// written.
int writeDisc(const char* path);

}  // namespace standin::runner

#endif
