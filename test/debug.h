// What the test program reports with: the console printf and the fatal stop.
#ifndef IOP_TEST_DEBUG_H
#define IOP_TEST_DEBUG_H

#include "libc/stdio.h"
#include "libc/stdlib.h"

#endif
