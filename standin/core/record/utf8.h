// UTF-8 as the run's text formats take it: the JSON report and the SVG
// picture pass well-formed sequences through and write any other byte as
// an escape of their own.
#ifndef STANDIN_CORE_RECORD_UTF8_H
#define STANDIN_CORE_RECORD_UTF8_H

#include <stddef.h>

namespace standin {

// Length of the well-formed UTF-8 sequence at s (at most `length` bytes
// looked at), or 0 for a byte that does not start one: overlong forms,
// surrogates and values above U+10FFFF are not well-formed.
size_t utf8SequenceLength(const char* s, size_t length);

}  // namespace standin

#endif
