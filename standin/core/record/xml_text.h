// Text and attribute values for the XML files the runner writes (the
// JUnit file, the SVG picture): markup characters as entities, well-formed
// UTF-8 as it is, any other byte as the character of its number (as
// Latin-1 reads it), and U+FFFE and U+FFFF, which XML takes no more than
// the control characters, the same way byte by byte. What becomes of the
// control characters is the caller's choice.
#ifndef STANDIN_CORE_RECORD_XML_TEXT_H
#define STANDIN_CORE_RECORD_XML_TEXT_H

#include <stdint.h>

#include "standin/core/base/out.h"

namespace standin {

enum class XmlControls : uint8_t {
  // "\xNN" text, DEL too, but a tab and a line feed: as they are in text,
  // as character references in an attribute (which normalisation keeps).
  Shown,
  // U+FFFD for each of them, a tab and a line feed among them.
  Replaced,
};

void outXmlText(Out* out, const char* s, XmlControls controls, bool attribute);

}  // namespace standin

#endif
