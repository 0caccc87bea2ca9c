// The records of a whole sweep (--sweep KINDS): its points file, a line
// per point, "FAULT\tSTATUS\tVERDICT\tDIGEST" (the digest, or -) (--points
// FILE); its report, one JSON
// document described by docs/sweep.schema.json (--report FILE), and its
// JUnit file, one suite of a case per point (--junit FILE). Both are
// written as the sweep goes: a beginning before the clean run, a piece per
// point in the sweep's order (sweepPointHook), and an end with the clean
// run's facts, the counts and the exit status (sweepEndHook), so that no
// point is held in memory however many there are.
//
// The report: format "dvdtest-sweep", the runner, the command line, the
// disc as the run's report gives it (path or built-in, size, SHA-256),
// then "points" (each {fault, status, verdict, digest}), "kinds" (those
// swept, in the fault grammar's order), "clean" (its status, digest and
// calls of each kind), "counts" (each kind's points by verdict, and all)
// and "exit" (the status and its words). Strings as the run's report
// writes them (report_json.h).
//
// The JUnit file: one suite, "dvdtest --sweep", its properties the runner,
// its version, the disc and KINDS as given; a case per point, named by its
// fault text ("read@7=error"), of classname "dvdtest.sweep.KIND". A point
// that hung, faulted or failed the runner (what makes the sweep end with
// 11) is an <error> whose type is its verdict and whose message is the
// words of its exit status; a reported or silent point passes. Every case
// states its verdict, its status and its digest in its <system-err>
// ("verdict reported, exit status 0, digest <hex>"). A clean run that
// failed is one <error> case, "clean run", and no point.
#ifndef STANDIN_CORE_RECORD_SWEEP_REPORT_H
#define STANDIN_CORE_RECORD_SWEEP_REPORT_H

#include <stdint.h>

#include "standin/core/base/out.h"
#include "standin/core/record/junit.h"
#include "standin/core/session/sweep.h"

namespace standin {

// What the records say of the sweep before it runs.
struct SweepHeader {
  const char* runner;  // "dvdtest"
  const char* version;
  const char* const* arguments;  // the command line after the runner's name
  uint32_t argumentCount;
  const char* discPath;  // null: the built-in disc
  uint64_t discSize;
  const char* discSha256;  // null: it could not be read whole
  const char* kinds;       // KINDS as given
};

// The point's line of the points file.
void sweepPointsLine(Out* out, const SweepPoint& point);

void sweepReportBegin(Out* out, const SweepHeader& header);
void sweepReportPoint(Out* out, const SweepPoint& point);
// The rest of the document, with the sweep's final exit status (the
// end's, with any failure to write the other records counted in); flushes.
void sweepReportEnd(Out* out, const SweepEnd& end, int status);

void sweepJunitBegin(JunitWriter* writer, OutputStream sink,
                     const SweepHeader& header);
void sweepJunitPoint(JunitWriter* writer, const SweepPoint& point);
// The case of a clean run that failed, and the end of the file; flushes.
void sweepJunitEnd(JunitWriter* writer, const SweepEnd& end);

}  // namespace standin

#endif
