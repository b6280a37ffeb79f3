// Input streams of source files: opening a path or a workbook location with
// its text-encoding check, reading characters with line ends unified, and the
// canonical display names of paths (root-abbreviated, shared for the life of
// the process).
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "io/io.h"
#include "io/iolib.h"
#include "parse/parse.h"

constexpr char kSchemeThis[] = "this://";
constexpr char kSchemeKovra[] = "kovra://";

// ---------------------------------------------------------------------------
// Canonical paths
// ---------------------------------------------------------------------------

// Interned display texts. Set elements never move, so the c_str() of each
// stays valid while the process lives; the set itself is never destroyed,
// since other threads may still read names during exit.
static std::mutex InternedPathsMutex;
static std::unordered_set<std::string> *InternedPaths = new std::unordered_set<std::string>();

static const char *InternPath(std::string &&text) {
  std::lock_guard<std::mutex> hold(InternedPathsMutex);
  return InternedPaths->insert(std::move(text)).first->c_str();
}

const char *NormalizePath(const char *path) {
  std::string text = path;
  for (char &c : text)
    if (c == '\\') c = '/';
  size_t i = 0;
  std::string drive;
  if (text.size() >= 2 && isalpha((unsigned char)text[0]) && text[1] == ':') {
    drive = text.substr(0, 2);
    i = 2;
  }
  size_t slashes = 0;
  while (i < text.size() && text[i] == '/') {
    slashes++;
    i++;
  }
  // Two leading slashes keep a network path; after a drive one is enough.
  size_t kept = !drive.empty() ? (slashes > 0 ? 1 : 0) : (slashes > 2 ? 2 : slashes);

  // Components: empty ones (repeated slashes) and "." vanish; a ".." cancels
  // the component before it unless that is a ".." too.
  std::vector<std::string> parts;
  while (i < text.size()) {
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string result = drive + std::string(kept, '/');
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) result += '/';
    result += parts[k];
  }
  return InternPath(std::move(result));
}

const char *AbbreviateInstallationRoot(const char *normalized) {
  std::string rootText = GetInstallationRoot();
  if (rootText.empty()) return normalized;
  const char *root = NormalizePath(rootText.c_str());
  size_t n = strlen(root);
  if (n == 0 || strncasecmp(normalized, root, n) != 0 || normalized[n] != '/') return normalized;
  return InternPath(">" + std::string(normalized + n + 1));
}

static const char *DisplayNameOf(const char *path) {
  return path != nullptr ? AbbreviateInstallationRoot(NormalizePath(path)) : nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

static void ResetInputSource(InputSource *source) {
  source->stream = nullptr;
  source->displayName = nullptr;
  source->lineCount = 0;
  source->lineStart = -1;
  source->charOffset = -1;
  source->atLineStart = 1;
}

void CloseInputSource(InputSource *source) {
  if (source->stream != nullptr && source->stream != stdin) fclose(source->stream);
  ResetInputSource(source);
}

static int FailOpen(InputSource *source, int status) {
  CloseInputSource(source);
  return status;
}

int OpenInputSource(InputSource *source, const char *location) {
  ResetInputSource(source);
  source->utf16Mode = 0;
  source->endOfFile = 0;
  if (location == nullptr) {
    // Standard input is taken as it is: looking at its first byte would
    // consume what the user has not typed yet.
    source->stream = stdin;
    return kInputOk;
  }
  // A workbook member is read from a local copy that the workbook library
  // makes; secure mode checks the workbook, the file really read.
  std::string path = location;
  bool workbook = strncmp(location, kSchemeThis, sizeof kSchemeThis - 1) == 0 ||
                  strncmp(location, kSchemeKovra, sizeof kSchemeKovra - 1) == 0;
  bool madeCopy = false;
  if (workbook) {
    if (SecureModeOn() && !CheckReadAccess(AccessPathOf(location).c_str())) return kInputAccessDenied;
    if (!WorkbookMemberLocalFile(location, &path, &madeCopy)) return kInputCannotOpen;
  }
  struct stat info;
  bool exists = stat(path.c_str(), &info) == 0;
  // Every file the preprocessor or the reader opens passes the read check,
  // so an $include cannot reach what a read statement may not.
  if (exists && !workbook && SecureModeOn() && !CheckReadAccess(path.c_str())) return kInputAccessDenied;
  if (exists && S_ISDIR(info.st_mode)) return kInputCannotOpen;
  FILE *stream = FopenPathUtf8(path.c_str(), "rb");
  // A copy made for this read goes once the stream holds it (a copy another
  // holder has out stays theirs).
  if (madeCopy) WorkbookReleaseLocalFile(path.c_str());
  if (stream == nullptr) return kInputCannotOpen;
  source->stream = stream;
  source->displayName = DisplayNameOf(location);

  int first = getc(stream);
  if (first == EOF) return FailOpen(source, ferror(stream) ? kInputReadError : kInputEmpty);
  if (first == 0xFF || first == 0xFE) {
    int second = getc(stream);
    if (first == 0xFF && second == 0xFE) {
      source->utf16Mode = 255;
      return kInputOk;
    }
    if (first == 0xFE && second == 0xFF) {
      source->utf16Mode = 254;
      return kInputOk;
    }
    return FailOpen(source, kInputNotText);
  }
  if ((first >= 8 && first <= 13) || (first >= 32 && first <= 126)) {
    if (ungetc(first, stream) == EOF) return FailOpen(source, kInputReadError);
    return kInputOk;
  }
  return FailOpen(source, kInputNotText);
}

void SetInputPosition(InputSource *source, int64_t line, int64_t column) {
  source->lineCount = line - 1;
  source->lineStart = -1;
  source->charOffset = column - 1;
  source->atLineStart = 1;
}

void SetInputDisplayName(InputSource *source, const char *path) { source->displayName = DisplayNameOf(path); }

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// One character of the stream's encoding: a byte, or a 16-bit unit whose high
// byte must be 0. Status as ReadInputChar's; *raw gets the unit's bytes in
// stream order, so that a peeked unit can be given back whatever it held.
static int ReadEncodedChar(InputSource *source, int32_t *c, int raw[2]) {
  FILE *stream = source->stream;
  int first = getc_unlocked(stream);
  if (first == EOF) {
    source->endOfFile = 1;
    return feof(stream) ? kInputEnd : kInputReadError;
  }
  raw[0] = first;
  raw[1] = EOF;
  if (source->utf16Mode == 0) {
    *c = first;
    return kInputOk;
  }
  int second = getc_unlocked(stream);
  if (second == EOF) {
    source->endOfFile = 1;
    return feof(stream) ? kInputOddBytes : kInputReadError;
  }
  raw[1] = second;
  int low = source->utf16Mode == 255 ? first : second;
  int high = source->utf16Mode == 255 ? second : first;
  if (high != 0) return kInputWideChar;
  *c = low;
  return kInputOk;
}

static bool PushBackRaw(InputSource *source, const int raw[2]) {
  if (raw[1] != EOF && ungetc(raw[1], source->stream) == EOF) return false;
  return ungetc(raw[0], source->stream) != EOF;
}

int ReadInputChar(InputSource *source, int32_t *c) {
  if (source->stream == nullptr) return kInputEnd;
  source->charOffset++;
  if (source->atLineStart) {
    source->lineCount++;
    source->lineStart = source->charOffset;
    source->atLineStart = 0;
  }
  int raw[2];
  int status = ReadEncodedChar(source, c, raw);
  if (status != kInputOk) return status;
  if (*c == '\r') {
    *c = '\n';
    int32_t next = 0;
    int after = ReadEncodedChar(source, &next, raw);
    bool consumed = after == kInputOk && next == '\n';
    bool peeked = after == kInputOk || after == kInputWideChar || after == kInputOddBytes;
    if (peeked && !consumed && !PushBackRaw(source, raw))
      return kInputReadError;
  }
  if (*c == '\n') source->atLineStart = 1;
  return kInputOk;
}
