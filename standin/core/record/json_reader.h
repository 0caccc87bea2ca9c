// A reader of JSON values in a text held whole, for the runner's own
// report (--replay): find an object's member, walk an array, read a
// string, a whole number or a boolean. Freestanding, no allocation: values
// are spans of the text; strings are decoded into the caller's buffer.
//
// Strings decode as the report writes them (report_json.h): \u0000 to
// \u00ff are the bytes of those numbers (the writer's form for a byte
// outside well-formed UTF-8), any other \uXXXX is its UTF-8.
#ifndef STANDIN_CORE_RECORD_JSON_READER_H
#define STANDIN_CORE_RECORD_JSON_READER_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

// One value of the text: [begin, end), no white space around it.
struct JsonValue {
  const char* begin;
  const char* end;
};

// The whole text as one value; false when it is not exactly one
// well-formed value (white space around it allowed).
bool jsonDocument(const char* text, size_t length, JsonValue* value);

// The value of the member `key` of the object `object`; false when it is
// not an object or has no such member.
bool jsonMember(JsonValue object, const char* key, JsonValue* value);

// Walks an array: start with *at = 0 (before its first item); each call
// gives the next item and true, or false after the last one (or when
// `array` is not an array).
bool jsonNextItem(JsonValue array, const char** at, JsonValue* item);

bool jsonIsNull(JsonValue value);

// A string, decoded, with a NUL after it, into out (size bytes). False
// when it is not a string, does not fit or decodes to a NUL byte.
bool jsonString(JsonValue value, char* out, size_t size);

// Whether the value is the string `text` (decoded).
bool jsonStringIs(JsonValue value, const char* text);

// A whole number from 0 to 2^64 - 1.
bool jsonUnsigned(JsonValue value, uint64_t* number);

// A whole number from -2^31 to 2^31 - 1.
bool jsonSigned32(JsonValue value, int32_t* number);

bool jsonBool(JsonValue value, bool* flag);

}  // namespace standin

#endif
