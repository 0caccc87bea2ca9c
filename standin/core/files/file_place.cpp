#include "standin/core/files/file_place.h"

#include "standin/core/base/text.h"

namespace standin {
namespace {

// Error numbers of Linux, the same on every architecture the runners build
// for.
constexpr int32_t ERROR_NO_ENTRY = 2;        // ENOENT
constexpr int32_t ERROR_NAME_TOO_LONG = 36;  // ENAMETOOLONG
constexpr int32_t ERROR_LINK_LOOP = 40;      // ELOOP

// How many links on the last name are followed, as the system's own limit.
constexpr uint32_t MAX_LINK_HOPS = 40;

// Where the last name of `path` starts.
size_t lastNameStart(const char* path) {
  size_t start = stringLength(path);
  while (start > 0 && path[start - 1] != '/') --start;
  return start;
}

// Copies `s` into the place's target: false when it does not fit.
bool setTarget(OutputPlace* place, const char* s, size_t length) {
  if (length + 1 > sizeof place->target) return false;
  for (size_t i = 0; i < length; ++i) place->target[i] = s[i];
  place->target[length] = '\0';
  return true;
}

// Follows the links on the target's last name to the name they end at
// (which may not exist yet): 0, or an error number.
int32_t followLastName(const RunnerPlatform* platform, OutputPlace* place) {
  static char link[OUTPUT_FILE_PATH_SIZE];
  static char joined[OUTPUT_FILE_PATH_SIZE];
  for (uint32_t hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    const int32_t n = platform->readLink(place->target, link,
                                         static_cast<uint32_t>(sizeof link));
    if (n < 0) return 0;  // not a link (EINVAL), or nothing there: the end
    const size_t length = static_cast<size_t>(n);
    if (length == 0) return ERROR_NO_ENTRY;
    if (link[0] == '/') {
      if (!setTarget(place, link, length)) return ERROR_NAME_TOO_LONG;
      continue;
    }
    // Relative to the folder of the link itself.
    const size_t folder = lastNameStart(place->target);
    if (folder + length + 1 > sizeof joined) return ERROR_NAME_TOO_LONG;
    for (size_t i = 0; i < folder; ++i) joined[i] = place->target[i];
    for (size_t i = 0; i < length; ++i) joined[folder + i] = link[i];
    if (!setTarget(place, joined, folder + length)) return ERROR_NAME_TOO_LONG;
  }
  return ERROR_LINK_LOOP;
}

// The folder of the target into place->directory, when it can be looked at.
void lookAtFolder(const RunnerPlatform* platform, OutputPlace* place) {
  static char folder[OUTPUT_FILE_PATH_SIZE];
  place->nameStart = lastNameStart(place->target);
  size_t length = place->nameStart;
  if (length == 0) {
    folder[length++] = '.';
  } else {
    for (size_t i = 0; i < length; ++i) folder[i] = place->target[i];
  }
  folder[length] = '\0';
  place->directoryKnown = platform->inspectPath(folder, &place->directory) == 0;
}

// Whether `info` is the file open as `fd`.
bool isOpenAs(const RunnerPlatform* platform, const FileInfo& info,
              int32_t fd) {
  FileInfo open{};
  return platform->inspect(fd, &open) == 0 && open.kind == info.kind &&
         sameFile(open, info);
}

bool nameEqual(const char* a, const char* b) { return stringEqual(a, b); }

}  // namespace

void putErrorText(const RunnerPlatform* platform, char* error, size_t size,
                  const char* before, int32_t number) {
  Text text = textOver(error, size);
  textPut(&text, before);
  if (const char* words = platform->errorText(number)) {
    textPut(&text, words);
  } else {
    textPut(&text, "Unknown error ");
    textPutDecimal(&text, number);
  }
}

bool placeOutput(const RunnerPlatform* platform, const char* path,
                 OutputPlace* place, char* error, size_t size) {
  if (size > 0) error[0] = '\0';
  place->way = OutputWay::Whole;
  place->exists = false;
  place->info = FileInfo{};
  place->directoryKnown = false;
  place->directory = FileInfo{};
  place->nameStart = 0;
  place->target[0] = '\0';
  if (stringEqual(path, "-")) {
    place->way = OutputWay::StandardOutput;
    return true;
  }
  if (path[0] == '\0') {
    Text text = textOver(error, size);
    textPut(&text, "the name is empty");
    return false;
  }
  if (!setTarget(place, path, stringLength(path))) {
    putErrorText(platform, error, size, "", ERROR_NAME_TOO_LONG);
    return false;
  }
  const int32_t looked = platform->inspectPath(path, &place->info);
  if (looked < 0 && looked != -ERROR_NO_ENTRY) {
    // A folder on the way that is not one, cannot be searched, a loop.
    putErrorText(platform, error, size, "", -looked);
    return false;
  }
  place->exists = looked == 0;
  if (place->exists) {
    const FileInfo& info = place->info;
    if (info.kind == FileKind::Directory) {
      Text text = textOver(error, size);
      textPut(&text, "it is a directory");
      return false;
    }
    if (isOpenAs(platform, info, STANDARD_OUTPUT)) {
      place->way = OutputWay::StandardOutput;
      return true;
    }
    if (isOpenAs(platform, info, STANDARD_ERROR)) {
      place->way = OutputWay::StandardError;
      return true;
    }
    if (info.kind == FileKind::BlockDevice) {
      place->way = OutputWay::InPlace;
      return true;
    }
    if (info.kind == FileKind::Other) {
      place->way = OutputWay::Stream;
      return true;
    }
  }
  // A regular file, or nothing yet (a name, or a link that leads nowhere
  // yet): made whole where the links lead.
  const int32_t followed = followLastName(platform, place);
  if (followed != 0) {
    putErrorText(platform, error, size, "", followed);
    return false;
  }
  if (place->exists) {
    // A name that leads to no path of this file (a link in /proc to a
    // file since removed) is written where the path leads.
    FileInfo there{};
    if (platform->inspectPath(place->target, &there) != 0 ||
        !sameFile(there, place->info)) {
      setTarget(place, path, stringLength(path));
      place->way = OutputWay::InPlace;
      return true;
    }
  }
  lookAtFolder(platform, place);
  return true;
}

bool samePlace(const OutputPlace& a, const OutputPlace& b) {
  const auto file = [](const OutputPlace& p) {
    return p.way == OutputWay::Whole || p.way == OutputWay::InPlace;
  };
  if (!file(a) || !file(b)) return false;
  if (a.exists && b.exists) return sameFile(a.info, b.info);
  if (a.exists || b.exists) return false;
  // Two files not made yet: one name in one folder.
  return a.directoryKnown && b.directoryKnown &&
         sameFile(a.directory, b.directory) &&
         nameEqual(a.target + a.nameStart, b.target + b.nameStart);
}

}  // namespace standin
