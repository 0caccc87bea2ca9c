/*
 * Writes a string as XML text or an attribute value in one pass, escaping markup, control
 * characters and malformed bytes, and copying each well-formed UTF-8 sequence whole.
 */
#include "standin/core/record/xml_text.h"

#include "standin/core/base/text.h"
#include "standin/core/record/utf8.h"

namespace standin {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void outByteAs(Out* out, const char* before, uint8_t c, const char* after) {
  outString(out, before);
  outChar(out, HEX[c >> 4]);
  outChar(out, HEX[c & 0xF]);
  outString(out, after);
}

}  // namespace

void outXmlText(Out* out, const char* s, XmlControls controls, bool attribute) {
  const bool shown = controls == XmlControls::Shown;
  size_t length = stringLength(s);
  while (length != 0) {
    const uint8_t c = static_cast<uint8_t>(*s);
    size_t n = 1;
    if (c == '&') {
      outString(out, "&amp;");
    } else if (c == '<') {
      outString(out, "&lt;");
    } else if (c == '>') {
      outString(out, "&gt;");
    } else if (c == '"') {
      outString(out, "&quot;");
    } else if (shown && (c == '\n' || c == '\t')) {
      // An XML parser turns a raw line feed or tab in an attribute value into a space.
      if (attribute) {
        outString(out, c == '\n' ? "&#10;" : "&#9;");
      } else {
        outChar(out, static_cast<char>(c));
      }
    } else if (c < 0x20 || (shown && c == 0x7F)) {
      if (shown) {
        outByteAs(out, "\\x", c, "");
      } else {
        outString(out, "&#xfffd;");
      }
    } else {
      // Only the bytes left are offered, so a sequence cut off by the string's end gives 0. DEL
      // under Replaced also comes here and is copied unchanged.
      n = utf8SequenceLength(s, length);
      // U+FFFE and U+FFFF are not characters XML takes either.
      if (n == 3 && c == 0xEF && static_cast<uint8_t>(s[1]) == 0xBF &&
          static_cast<uint8_t>(s[2]) >= 0xBE) {
        n = 0;
      }
      if (n == 0) {
        outByteAs(out, "&#x", c, ";");
        // Step over one byte only, so the next is judged afresh: EF BF BE becomes three
        // references, as BF and BE cannot start a sequence.
        n = 1;
      } else {
        outBytes(out, s, n);
      }
    }
    s += n;
    length -= n;
  }
}

}  // namespace standin
