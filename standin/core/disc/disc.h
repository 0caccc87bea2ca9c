// The built-in disc: a deterministic synthetic image, the same bytes on
// every host and on the target, so that its digest is a fixed value.
#ifndef STANDIN_CORE_DISC_DISC_H
#define STANDIN_CORE_DISC_DISC_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/program_facts.h"

namespace standin {

// Covers every byte the program reads and ends with its range.
inline constexpr uint32_t BUILTIN_DISC_SIZE = PROGRAM_DISC_REACH;

// Its identity, the first bytes of the image: game name, company, disc
// number, version. Bytes 8 to 31 are zero.
inline constexpr char BUILTIN_GAME_NAME[5] = "DTST";
inline constexpr char BUILTIN_COMPANY[3] = "SI";
inline constexpr uint8_t BUILTIN_VERSION = 3;

// The whole image's SHA-256, as sha256sum gives it for --write-disc's
// file: the report names the disc by it without reading 2.3 MB through
// SHA-256 on every run. The image is fixed for good; the unit tests hold
// this to OpenSSL's digest of readBuiltinDisc's bytes, the end-to-end
// tests to hashlib's of the written image on both runners.
inline constexpr char BUILTIN_DISC_SHA256[65] =
    "259db2d84f2ad29798bb3e9f5a39da393e71517415b66a25464349bd7a4ab923";

// Writes the image's bytes [offset, offset + length) into dst. The range
// must lie inside the image. Generated on demand: the image is never held
// anywhere whole.
void readBuiltinDisc(uint32_t offset, uint8_t* dst, uint32_t length);

}  // namespace standin

#endif
