/*
 * Gathers console bytes into lines and notes the few facts the runner needs from them.
 * consoleLinesFeed fills the line buffer in ConsoleFacts and hands it to judgeLine at each
 * newline; judgeLine records what the line shows and empties the buffer. The state lives in
 * ConsoleFacts, so a line may be split over several feeds. Call consoleLinesStart first and
 * consoleLinesEnd last.
 */
#include "standin/core/record/console_lines.h"

#include "standin/core/base/text.h"

namespace standin {
namespace {

// Indexes identity and hasIdentity too, so the order must stay that of IdentityLine.
constexpr const char* IDENTITY_PREFIXES[IDENTITY_LINES] = {
    "Disk ID address: ", "Game name: ", "Company: ", "Game version: "};
constexpr char SETUP_FAILED[] = "initTest failed";
// The set-up failure that ends the thread before initTest can fail.
constexpr char NO_REPLY_QUEUE[] = "Can't create reply queue - exit";
constexpr char DRIVE_ERROR_PREFIX[] = "ERROR - ";
constexpr char RECEIVE_ERROR[] = "Receive error on replyQueue";

// The target needs room for length + 1 bytes.
void copyText(char* to, const char* from, size_t length) {
  for (size_t i = 0; i < length; ++i) to[i] = from[i];
  to[length] = '\0';
}

void judgeLine(ConsoleFacts* facts) {
  const char* line = facts->line;
  const size_t length = facts->lineLength;
  facts->line[length] = '\0';
  for (uint32_t i = 0; i < IDENTITY_LINES; ++i) {
    // The first line with a prefix is kept; later ones with the same prefix are passed over.
    if (!facts->hasIdentity[i] && startsWith(line, IDENTITY_PREFIXES[i])) {
      copyText(facts->identity[i], line, length);
      facts->hasIdentity[i] = true;
    }
  }
  if (startsWith(line, DIGEST_PREFIX)) {
    const char* digest = line + DIGEST_PREFIX_LENGTH;
    // A digest of another length is ignored. Unlike the identity lines, a later whole digest
    // replaces an earlier one.
    if (stringLength(digest) == DIGEST_DIGITS) {
      copyText(facts->digest, digest, DIGEST_DIGITS);
      facts->hasDigest = true;
    }
  }
  if (stringEqual(line, SETUP_FAILED) || stringEqual(line, NO_REPLY_QUEUE))
    facts->setupFailed = true;
  if (startsWith(line, DRIVE_ERROR_PREFIX) || stringEqual(line, RECEIVE_ERROR))
    ++facts->errorLines;
  facts->lineLength = 0;
  facts->linePending = false;
}

}  // namespace

void consoleLinesStart(ConsoleFacts* facts) {
  for (uint32_t i = 0; i < IDENTITY_LINES; ++i) {
    facts->identity[i][0] = '\0';
    facts->hasIdentity[i] = false;
  }
  facts->hasDigest = false;
  facts->digest[0] = '\0';
  facts->setupFailed = false;
  facts->errorLines = 0;
  facts->lineLength = 0;
  facts->linePending = false;
}

void consoleLinesFeed(ConsoleFacts* facts, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\n') {
      judgeLine(facts);
      continue;
    }
    facts->linePending = true;
    // Bytes past the limit are dropped, which leaves the buffer's last byte for the NUL that
    // judgeLine writes.
    if (facts->lineLength < CONSOLE_LINE_KEPT) {
      facts->line[facts->lineLength++] = c;
    }
  }
}

void consoleLinesEnd(ConsoleFacts* facts) {
  // Without this test, a console that ended with a newline would have an empty extra line judged.
  if (facts->linePending) judgeLine(facts);
}

}  // namespace standin
