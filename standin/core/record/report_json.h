// The run's report as one JSON document (--report). Its schema is
// docs/report.schema.json; a test validates reports against it.
//
// Strings are written as UTF-8: well-formed UTF-8 passes through, quotes,
// backslashes and control characters are escaped, and a byte that is not
// part of well-formed UTF-8 (a path in another encoding) is written as the
// code point of the same number, \u0080 to \u00ff, as Latin-1 would read
// it. Such a path is shown, not reproduced byte for byte.
#ifndef STANDIN_CORE_RECORD_REPORT_JSON_H
#define STANDIN_CORE_RECORD_REPORT_JSON_H

#include "standin/core/base/out.h"
#include "standin/core/record/run_record.h"

namespace standin {

// The report's "verdict": the digest against --expect-md5 (either case).
// Null when none was expected.
const char* digestVerdict(const RunRecord& run);  // "match", "differs",
                                                  // "missing" or null

void writeReportJson(const RunRecord& run, OutputStream sink);

// The run's capsule as members of the report's object, each line ended
// with a comma: "commandLine", "seed" and "plan" (each fault's normalised
// text and whether it fired).
void writeCapsule(Out* out, const RunCapsule& capsule);

// One JSON string, quoted and escaped as above; null for a null pointer.
void outJsonString(Out* out, const char* s);

}  // namespace standin

#endif
