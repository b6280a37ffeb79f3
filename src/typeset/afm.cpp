// Adobe Font Metrics files: the reader of the header values and advance
// widths the real-font devices measure with, the search directory the font
// files are found in, and the four faces those devices share, loaded once.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "io/io.h"
#include "typeset/afm_internal.h"
#include "typeset/typeset.h"

namespace {

// A token holds at most this many bytes and its NUL; a longer word or line
// is cut there and makes the file unusable.
constexpr size_t kTokenRoom = 4096;
// The search directory keeps at most 511 bytes and its NUL.
constexpr size_t kSearchDirRoom = 512;
// Below the installation root, and beside libkovra.so in a build tree (whose
// root is the directory above the build directory).
constexpr char kFontDirName[] = "fonts";
constexpr int kCodeCount = 256;
constexpr const char *kFaceFiles[] = {"tmr.afm", "tmi.afm", "sym.afm", "tmb.afm"};
constexpr int kFaceCount = int(sizeof kFaceFiles / sizeof kFaceFiles[0]);

AfmReallocator Reallocate = realloc;

std::mutex SearchDirMutex;
char SearchDir[kSearchDirRoom];

// The installation's font directory; a build tree has it beside the kernel's
// binary instead, so a plain build finds the fonts it copied.
std::string InstallationFontDirectory() {
  std::string fromRoot = GetInstallationRoot() + "/" + kFontDirName;
  if (IsDirectoryPath(fromRoot.c_str())) return fromRoot;
  std::string besideBinary = std::string(GetBinaryDir(0)) + "/" + kFontDirName;
  if (IsDirectoryPath(besideBinary.c_str())) return besideBinary;
  return fromRoot;
}

enum class Keyword {
  kNone,
  kAscender, kB, kC, kCC, kCapHeight, kComment, kDescender, kEncodingScheme, kEndCharMetrics, kEndComposites,
  kEndFontMetrics, kEndKernData, kEndKernPairs, kEndTrackKern, kFamilyName, kFontBBox, kFontName, kFullName,
  kIsFixedPitch, kItalicAngle, kKP, kKPX, kL, kN, kNotice, kPCC, kStartCharMetrics, kStartComposites,
  kStartFontMetrics, kStartKernData, kStartKernPairs, kStartTrackKern, kTrackKern, kUnderlinePosition,
  kUnderlineThickness, kVersion, kW, kWX, kWeight, kXHeight,
};

struct KeywordName {
  const char *text;
  Keyword keyword;
};

constexpr KeywordName kKeywords[] = {
    {"Ascender", Keyword::kAscender},
    {"B", Keyword::kB},
    {"C", Keyword::kC},
    {"CC", Keyword::kCC},
    {"CapHeight", Keyword::kCapHeight},
    {"Comment", Keyword::kComment},
    {"Descender", Keyword::kDescender},
    {"EncodingScheme", Keyword::kEncodingScheme},
    {"EndCharMetrics", Keyword::kEndCharMetrics},
    {"EndComposites", Keyword::kEndComposites},
    {"EndFontMetrics", Keyword::kEndFontMetrics},
    {"EndKernData", Keyword::kEndKernData},
    {"EndKernPairs", Keyword::kEndKernPairs},
    {"EndTrackKern", Keyword::kEndTrackKern},
    {"FamilyName", Keyword::kFamilyName},
    {"FontBBox", Keyword::kFontBBox},
    {"FontName", Keyword::kFontName},
    {"FullName", Keyword::kFullName},
    {"IsFixedPitch", Keyword::kIsFixedPitch},
    {"ItalicAngle", Keyword::kItalicAngle},
    {"KP", Keyword::kKP},
    {"KPX", Keyword::kKPX},
    {"L", Keyword::kL},
    {"N", Keyword::kN},
    {"Notice", Keyword::kNotice},
    {"PCC", Keyword::kPCC},
    {"StartCharMetrics", Keyword::kStartCharMetrics},
    {"StartComposites", Keyword::kStartComposites},
    {"StartFontMetrics", Keyword::kStartFontMetrics},
    {"StartKernData", Keyword::kStartKernData},
    {"StartKernPairs", Keyword::kStartKernPairs},
    {"StartTrackKern", Keyword::kStartTrackKern},
    {"TrackKern", Keyword::kTrackKern},
    {"UnderlinePosition", Keyword::kUnderlinePosition},
    {"UnderlineThickness", Keyword::kUnderlineThickness},
    {"Version", Keyword::kVersion},
    {"W", Keyword::kW},
    {"WX", Keyword::kWX},
    {"Weight", Keyword::kWeight},
    {"XHeight", Keyword::kXHeight},
};

Keyword KeywordOf(const char *word) {
  for (const KeywordName &k : kKeywords)
    if (strcmp(word, k.text) == 0) return k.keyword;
  return Keyword::kNone;
}

// Carriage returns count as blanks: a file with CR LF line ends reads as it
// would through a text-mode stream.
bool IsSkippedBeforeWord(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; }
bool EndsWord(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ';'; }

struct Reader {
  FILE *in;
  char *token;
  AfmFontMetrics *font;
  int64_t glyphRoom;
  bool parseError;
  bool complete;   // "EndFontMetrics" met
  bool noStorage;
};

// The next word into the token; false at the end of the stream with nothing
// collected (the token is then empty).
bool NextWord(Reader *r) {
  r->token[0] = '\0';
  int c;
  do c = getc(r->in);
  while (c != EOF && IsSkippedBeforeWord(c));
  if (c == EOF) return false;
  if (c == ':') {
    strcpy(r->token, ":");
    return true;
  }
  size_t n = 0;
  while (c != EOF && !EndsWord(c)) {
    if (n < kTokenRoom - 1)
      r->token[n++] = char(c);
    else
      r->parseError = true;
    c = getc(r->in);
  }
  r->token[n] = '\0';
  if (c != EOF && c != ':') ungetc(c, r->in);
  return true;
}

// The rest of the line (its newline stays in the stream); carriage returns
// are dropped.
void RestOfLine(Reader *r) {
  int c;
  do c = getc(r->in);
  while (c == ' ' || c == '\t');
  size_t n = 0;
  while (c != EOF && c != '\n') {
    if (c != '\r') {
      if (n < kTokenRoom - 1)
        r->token[n++] = char(c);
      else
        r->parseError = true;
    }
    c = getc(r->in);
  }
  r->token[n] = '\0';
  if (c != EOF) ungetc(c, r->in);
}

// Decimal with an optional sign; trailing characters are ignored, text that
// is no number gives 0, and a value past int32 is held at its end.
int32_t IntegerOf(const char *word) {
  long long v = strtoll(word, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

int32_t NextInteger(Reader *r) {
  NextWord(r);
  return IntegerOf(r->token);
}

void SkipWords(Reader *r, int n) {
  for (int i = 0; i < n; i++) NextWord(r);
}

void *Allocate(size_t bytes) { return Reallocate(nullptr, bytes); }

char *CopyText(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(Allocate(n));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

// A new glyph entry for a "C" line; false when storage runs out.
bool AddGlyph(Reader *r, int32_t code) {
  AfmFontMetrics *f = r->font;
  if (f->glyphCount == r->glyphRoom) {
    int64_t room = r->glyphRoom == 0 ? 256 : r->glyphRoom * 2;
    void *grown = Reallocate(f->glyphs, size_t(room) * sizeof(AfmGlyph));
    if (grown == nullptr) return false;
    f->glyphs = static_cast<AfmGlyph *>(grown);
    r->glyphRoom = room;
  }
  char *name = CopyText("");
  if (name == nullptr) return false;
  f->glyphs[f->glyphCount++] = AfmGlyph{code, 0, name};
  return true;
}

AfmGlyph *CurrentGlyph(Reader *r) {
  return r->font->glyphCount > 0 ? &r->font->glyphs[r->font->glyphCount - 1] : nullptr;
}

// The header, to "StartCharMetrics" (true) or the end of the file.
bool ReadHeader(Reader *r) {
  AfmFontMetrics *f = r->font;
  while (NextWord(r)) {
    switch (KeywordOf(r->token)) {
      case Keyword::kNone:
        break;
      case Keyword::kStartFontMetrics:
      case Keyword::kFontName:
      case Keyword::kWeight:
      case Keyword::kVersion:
      case Keyword::kEncodingScheme:
      case Keyword::kIsFixedPitch:
      case Keyword::kCapHeight:
      case Keyword::kAscender:
      case Keyword::kDescender:
        NextWord(r);
        break;
      case Keyword::kComment:
      case Keyword::kFullName:
      case Keyword::kFamilyName:
      case Keyword::kNotice:
        RestOfLine(r);
        break;
      case Keyword::kItalicAngle: {
        NextWord(r);
        double angle = strtod(r->token, nullptr);
        if (std::isinf(angle)) r->parseError = true;
        break;
      }
      case Keyword::kFontBBox:
        for (int i = 0; i < 4; i++) f->fontBBox[i] = NextInteger(r);
        break;
      case Keyword::kUnderlinePosition:
        f->underlinePosition = NextInteger(r);
        break;
      case Keyword::kUnderlineThickness:
        f->underlineThickness = NextInteger(r);
        break;
      case Keyword::kXHeight:
        f->xHeight = NextInteger(r);
        break;
      case Keyword::kStartCharMetrics:
        return true;
      case Keyword::kEndFontMetrics:
        r->complete = true;
        return false;
      default:
        r->parseError = true;
        break;
    }
  }
  return false;
}

// The character metrics, to "EndCharMetrics" (true) or the end of the file.
bool ReadCharMetrics(Reader *r) {
  AfmFontMetrics *f = r->font;
  NextWord(r);  // the character count
  memset(f->widths, 0, sizeof f->widths);
  f->hasWidths = 1;
  int32_t code = 0;
  while (NextWord(r)) {
    switch (KeywordOf(r->token)) {
      case Keyword::kC:
        code = NextInteger(r);
        if (!AddGlyph(r, code)) {
          r->noStorage = true;
          return false;
        }
        break;
      case Keyword::kWX: {
        int32_t width = NextInteger(r);
        if (code >= 0 && code < kCodeCount) f->widths[code] = width;
        if (AfmGlyph *g = CurrentGlyph(r)) g->width = width;
        break;
      }
      case Keyword::kW:
        SkipWords(r, 2);
        r->parseError = true;
        break;
      case Keyword::kN:
        NextWord(r);
        if (AfmGlyph *g = CurrentGlyph(r)) {
          char *name = CopyText(r->token);
          if (name == nullptr) {
            r->noStorage = true;
            return false;
          }
          free(g->name);
          g->name = name;
        }
        break;
      case Keyword::kB:
        SkipWords(r, 4);
        break;
      case Keyword::kL:
        SkipWords(r, 2);
        break;
      case Keyword::kComment:
        RestOfLine(r);
        break;
      case Keyword::kEndCharMetrics:
        return true;
      case Keyword::kEndFontMetrics:
        r->complete = true;
        return false;
      default:
        r->parseError = true;
        break;
    }
  }
  return false;
}

// Words are dropped to one of the two end words (or "EndFontMetrics");
// false when the file ended or is complete.
bool DropSection(Reader *r, Keyword end, Keyword alsoEnd) {
  NextWord(r);  // the count
  while (NextWord(r)) {
    Keyword k = KeywordOf(r->token);
    if (k == end || k == alsoEnd) return true;
    if (k == Keyword::kEndFontMetrics) {
      r->complete = true;
      return false;
    }
  }
  return false;
}

// Kerning and composites, which nothing here uses.
void ReadRemainingSections(Reader *r) {
  while (NextWord(r)) {
    switch (KeywordOf(r->token)) {
      case Keyword::kStartKernData:
      case Keyword::kEndKernData:
        break;
      case Keyword::kStartTrackKern:
        if (!DropSection(r, Keyword::kEndTrackKern, Keyword::kEndKernData)) return;
        break;
      case Keyword::kStartKernPairs:
        if (!DropSection(r, Keyword::kEndKernPairs, Keyword::kEndKernData)) return;
        break;
      case Keyword::kStartComposites:
        if (!DropSection(r, Keyword::kEndComposites, Keyword::kEndComposites)) return;
        break;
      case Keyword::kEndFontMetrics:
        r->complete = true;
        return;
      default:
        r->parseError = true;
        break;
    }
  }
}

}  // namespace

void SetAfmReallocator(AfmReallocator reallocator) { Reallocate = reallocator != nullptr ? reallocator : realloc; }

KOVRA_API void AFMSetSearchPath(const char *directory) {
  TypesetLock lock;
  if (!lock.held()) return;
  std::lock_guard<std::mutex> hold(SearchDirMutex);
  if (directory == nullptr) {
    SearchDir[0] = '\0';
    return;
  }
  size_t n = strnlen(directory, kSearchDirRoom - 1);
  memcpy(SearchDir, directory, n);
  SearchDir[n] = '\0';
}

std::string AFMSearchDirectory() {
  {
    std::lock_guard<std::mutex> hold(SearchDirMutex);
    if (SearchDir[0] != '\0') return SearchDir;
  }
  return InstallationFontDirectory();
}

int AFMReadFile(FILE *stream, AfmFontMetrics **out) {
  if (out != nullptr) *out = nullptr;
  auto *font = static_cast<AfmFontMetrics *>(Allocate(sizeof(AfmFontMetrics)));
  char *token = static_cast<char *>(Allocate(kTokenRoom));
  if (font == nullptr || token == nullptr) {
    free(token);
    free(font);
    return kAfmNoStorage;
  }
  memset(font, 0, sizeof *font);
  Reader r{stream, token, font, 0, false, false, false};
  if (stream != nullptr && ReadHeader(&r) && ReadCharMetrics(&r)) ReadRemainingSections(&r);
  free(token);
  int result = r.noStorage ? kAfmNoStorage : !r.complete ? kAfmTruncated : r.parseError ? kAfmParseError : kAfmOk;
  if (out != nullptr)
    *out = font;
  else
    AFMFreeFont(font);
  return result;
}

void AFMFreeFont(AfmFontMetrics *font) {
  if (font == nullptr) return;
  for (int64_t i = 0; i < font->glyphCount; i++) free(font->glyphs[i].name);
  free(font->glyphs);
  free(font);
}

AfmFontMetrics *AFMLoadFont(const char *fileName) {
  if (fileName == nullptr) return nullptr;
  std::string path = AFMSearchDirectory() + "/" + fileName;
  FILE *in = FopenPathUtf8(path.c_str(), "r");
  if (in == nullptr) return nullptr;
  AfmFontMetrics *font = nullptr;
  int result = AFMReadFile(in, &font);
  fclose(in);
  if (result < 0) {
    AFMFreeFont(font);
    return nullptr;
  }
  return font;
}

namespace {

// The faces of the real-font devices. A face once read stays for the life of
// the process (the devices keep measures made from it); a face that was
// missing is looked for again only when a device asks, so that measuring
// never opens a file.
std::mutex FacesMutex;
const AfmFontMetrics *Faces[kFaceCount];
bool FacesLookedFor = false;

void LookForMissingFaces() {
  for (int i = 0; i < kFaceCount; i++) {
    if (Faces[i] != nullptr) continue;
    AfmFontMetrics *font = AFMLoadFont(kFaceFiles[i]);
    // A file that ended before its character metrics has no width table.
    if (font != nullptr && !font->hasWidths) {
      AFMFreeFont(font);
      font = nullptr;
    }
    Faces[i] = font;
  }
  FacesLookedFor = true;
}

}  // namespace

const AfmFontMetrics *AFMProcessFace(int face) {
  std::lock_guard<std::mutex> hold(FacesMutex);
  if (!FacesLookedFor) LookForMissingFaces();
  return face >= 0 && face < kFaceCount ? Faces[face] : nullptr;
}

void AFMRetryMissingFaces() {
  std::lock_guard<std::mutex> hold(FacesMutex);
  LookForMissingFaces();
}
