/*
 * Checks JSON text and picks values out of it without building a tree. The skip functions form a
 * recursive parser that returns the position after a value, or null when it is malformed.
 * jsonDocument uses them to check the whole text; jsonMember and jsonNextItem skip again to find
 * the spans inside a value. The remaining functions decode one span. Start with jsonDocument,
 * since the decoders rely on spans that have been checked, and keep the text alive as long as its
 * spans are used.
 */
#include "standin/core/record/json_reader.h"

#include "standin/core/base/text.h"

namespace standin {
namespace {

// Nesting deeper than this is refused: the report nests four deep.
constexpr uint32_t MAX_DEPTH = 32;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipSpace(const char* p, const char* end) {
  while (p != end && isSpace(*p)) ++p;
  return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The letters that may follow a backslash but u.
bool isEscape(char c) {
  for (const char* e = "\"\\/bfnrt"; *e != '\0'; ++e) {
    if (*e == c) return true;
  }
  return false;
}

// Past a string starting at p (its opening quote), or null.
const char* skipString(const char* p, const char* end) {
  for (++p; p != end; ++p) {
    const char c = *p;
    if (c == '"') return p + 1;
    // Raw control characters must be escaped in JSON. The cast matters where char is signed: bytes
    // from 0x80 up would be negative and be refused here.
    if (static_cast<uint8_t>(c) < 0x20) return nullptr;
    if (c == '\\') {
      if (++p == end) return nullptr;
      if (*p == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (++p == end || digitValue(*p, true) < 0) return nullptr;
        }
      } else if (!isEscape(*p)) {
        return nullptr;
      }
    }
  }
  return nullptr;
}

const char* skipNumber(const char* p, const char* end) {
  if (p != end && *p == '-') ++p;
  if (p == end || !isDigit(*p)) return nullptr;
  // A leading zero stands alone. For "01" this returns the position of the 1, which the caller
  // then refuses as neither a separator nor the end.
  if (*p == '0') {
    ++p;
  } else {
    while (p != end && isDigit(*p)) ++p;
  }
  if (p != end && *p == '.') {
    if (++p == end || !isDigit(*p)) return nullptr;
    while (p != end && isDigit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !isDigit(*p)) return nullptr;
    while (p != end && isDigit(*p)) ++p;
  }
  return p;
}

const char* skipWord(const char* p, const char* end, const char* word) {
  for (; *word != '\0'; ++word, ++p) {
    if (p == end || *p != *word) return nullptr;
  }
  return p;
}

// Past the value starting at p (no space before it), or null.
const char* skipValue(const char* p, const char* end, uint32_t depth) {
  // The limit also bounds the recursion and so the stack used. The outermost value has depth 0, so
  // a value inside 33 containers is refused.
  if (p == end || depth > MAX_DEPTH) return nullptr;
  switch (*p) {
    case '"':
      return skipString(p, end);
    case 't':
      return skipWord(p, end, "true");
    case 'f':
      return skipWord(p, end, "false");
    case 'n':
      return skipWord(p, end, "null");
    case '[':
    case '{': {
      const char close = *p == '[' ? ']' : '}';
      const bool object = *p == '{';
      p = skipSpace(p + 1, end);
      // The empty container is accepted only here. After a comma a value or key must follow, so
      // "[1,]" fails.
      if (p != end && *p == close) return p + 1;
      for (;;) {
        if (object) {
          if (p == end || *p != '"') return nullptr;
          p = skipString(p, end);
          if (p == nullptr) return nullptr;
          p = skipSpace(p, end);
          if (p == end || *p != ':') return nullptr;
          p = skipSpace(p + 1, end);
        }
        p = skipValue(p, end, depth + 1);
        if (p == nullptr) return nullptr;
        p = skipSpace(p, end);
        if (p == end) return nullptr;
        if (*p == close) return p + 1;
        if (*p != ',') return nullptr;
        p = skipSpace(p + 1, end);
      }
    }
    default:
      return skipNumber(p, end);
  }
}

// Writes the two- or three-byte form. The caller passes codes from 0x100 to 0xFFFF without
// surrogates, so the other forms are not needed. Code 0x20AC becomes E2 82 AC.
void putUtf8(char* out, size_t* n, uint32_t code) {
  if (code < 0x800) {
    out[(*n)++] = static_cast<char>(0xC0 | (code >> 6));
  } else {
    out[(*n)++] = static_cast<char>(0xE0 | (code >> 12));
    out[(*n)++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  out[(*n)++] = static_cast<char>(0x80 | (code & 0x3F));
}

}  // namespace

bool jsonDocument(const char* text, size_t length, JsonValue* value) {
  const char* end = text + length;
  const char* begin = skipSpace(text, end);
  const char* after = skipValue(begin, end, 0);
  // Anything but white space after the value makes the text invalid, and value is then left unset.
  if (after == nullptr || skipSpace(after, end) != end) return false;
  *value = JsonValue{begin, after};
  return true;
}

// Goes through the members in order, skipping each unwanted value whole, so a key of the same name
// deeper down is not found. Of duplicate keys the first wins.
bool jsonMember(JsonValue object, const char* key, JsonValue* value) {
  if (object.begin == object.end || *object.begin != '{') return false;
  const char* end = object.end;
  const char* p = skipSpace(object.begin + 1, end);
  while (p != end && *p == '"') {
    const char* afterKey = skipString(p, end);
    if (afterKey == nullptr) return false;
    // Compares the decoded key, so a key written with escapes matches as well.
    const bool wanted = jsonStringIs(JsonValue{p, afterKey}, key);
    p = skipSpace(afterKey, end);
    if (p == end || *p != ':') return false;
    p = skipSpace(p + 1, end);
    const char* after = skipValue(p, end, 1);
    if (after == nullptr) return false;
    if (wanted) {
      *value = JsonValue{p, after};
      return true;
    }
    p = skipSpace(after, end);
    if (p != end && *p == ',') p = skipSpace(p + 1, end);
  }
  return false;
}

// The position kept in *at is just after the last item, so each call first steps over the comma.
// Use the same array for the whole walk, with *at reset to null for a new one.
bool jsonNextItem(JsonValue array, const char** at, JsonValue* item) {
  if (array.begin == array.end || *array.begin != '[') return false;
  const char* end = array.end;
  const char* p = *at == nullptr ? array.begin + 1 : *at;
  p = skipSpace(p, end);
  if (p != end && *p == ',') p = skipSpace(p + 1, end);
  if (p == end || *p == ']') return false;
  const char* after = skipValue(p, end, 1);
  if (after == nullptr) return false;
  *item = JsonValue{p, after};
  *at = after;
  return true;
}

bool jsonIsNull(JsonValue value) {
  return value.end - value.begin == 4 &&
         skipWord(value.begin, value.end, "null") == value.end;
}

// Expects a span that skipString has accepted: the escapes are decoded without further bounds
// checks. When it returns false, out may hold a partial string without a NUL.
bool jsonString(JsonValue value, char* out, size_t size) {
  if (value.begin == value.end || *value.begin != '"' || size == 0) {
    return false;
  }
  size_t n = 0;
  for (const char* p = value.begin + 1; p < value.end - 1; ++p) {
    // Room for this byte and the NUL; a \u escape checks its own.
    if (n + 2 > size) return false;
    if (*p != '\\') {
      out[n++] = *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'b':
        out[n++] = '\b';
        break;
      case 'f':
        out[n++] = '\f';
        break;
      case 'n':
        out[n++] = '\n';
        break;
      case 'r':
        out[n++] = '\r';
        break;
      case 't':
        out[n++] = '\t';
        break;
      case 'u': {
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
          code = code << 4 | static_cast<uint32_t>(digitValue(*++p, true));
        }
        // Surrogates stand for code points the writer never escapes.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code < 0x100) {
          out[n++] = static_cast<char>(code);
        } else {
          // Two or three bytes of UTF-8 plus the NUL; the check at the top of the loop covers only
          // one byte and the NUL.
          if (n + (code < 0x800 ? 3 : 4) > size) return false;
          putUtf8(out, &n, code);
        }
        break;
      }
      default:  // " \ /
        out[n++] = *p;
        break;
    }
  }
  out[n] = '\0';
  return true;
}

bool jsonStringIs(JsonValue value, const char* text) {
  char buffer[64];
  const size_t length = stringLength(text);
  // The text must be shorter than 60 bytes, otherwise the answer is false. A value too long for
  // the buffer is longer than any such text, so false is right for it too.
  if (length >= sizeof buffer - 4) return false;
  return jsonString(value, buffer, sizeof buffer) && stringEqual(buffer, text);
}

bool jsonUnsigned(JsonValue value, uint64_t* number) {
  // JSON allows no leading zeros: "0" passes, "07" does not. Use number only when the result is
  // true.
  return readNumber(value.begin, value.end, NumberForm::Decimal, ~0ull,
                    number) &&
         (value.end - value.begin == 1 || *value.begin != '0');
}

bool jsonSigned32(JsonValue value, int32_t* number) {
  const bool negative = value.begin != value.end && *value.begin == '-';
  uint64_t magnitude;
  // The sign is stripped first and the limit depends on it, as the negative side reaches one
  // further. magnitude is read only after jsonUnsigned has set it.
  if (!jsonUnsigned(JsonValue{value.begin + (negative ? 1 : 0), value.end},
                    &magnitude) ||
      magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) {
    return false;
  }
  *number = negative
                ? static_cast<int32_t>(0u - static_cast<uint32_t>(magnitude))
                : static_cast<int32_t>(magnitude);
  return true;
}

bool jsonBool(JsonValue value, bool* flag) {
  if (skipWord(value.begin, value.end, "true") == value.end) {
    *flag = true;
    return true;
  }
  if (skipWord(value.begin, value.end, "false") == value.end) {
    *flag = false;
    return true;
  }
  return false;
}

}  // namespace standin
