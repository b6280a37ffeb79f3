// The name-style map: how a name is shown as a function and as a variable
// (upright, italic, a Symbol-font glyph, bold, with an optional replacement
// text). It is built once per kernel life from rule lines, then only read;
// on character cells names always show as spelled.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "typeset/typeset.h"

namespace {

constexpr int kNameStyleBuckets = 229;
constexpr size_t kLongestStyledName = 64;
constexpr int kStyleNone = -1;
constexpr int kStyleUpright = 0;

enum NameUse { kUseFunction = 1, kUseVariable = 2 };

struct NameStyleEntry {
  char *name;
  int32_t hash;
  char *functionText;
  int32_t functionStyle;
  char *variableText;
  int32_t variableStyle;
  NameStyleEntry *next;
};

struct NameStyleMap {
  NameStyleEntry *buckets[kNameStyleBuckets];
  bool loaded;
};

NameStyleMap StyleMap;

// Names the plot stream shows under their plot-structure names on every
// device, looked at before the map.
struct FixedStyle {
  const char *name;
  const char *text;
};
constexpr FixedStyle kFixedStyles[] = {
    {"INTERFACE_PLOT3D", "PLOT3D"},
    {"INTERFACE_PLOT", "PLOT"},
};

// The built-in rules, in order; later lines for a name replace earlier ones.
constexpr const char *kDefaultStyleLines[] = {
    "alpha SYM a", "beta SYM b", "chi SYM c", "delta SYM d", "epsilon SYM e", "phi SYM f", "gamma SYM g",
    "eta SYM h", "iota SYM i", "kappa SYM k", "lambda SYM l", "mu SYM m", "nu SYM n", "omicron SYM o",
    "pi SYM p", "Pi SYM p", "theta SYM q", "rho SYM r", "sigma SYM s", "tau SYM t", "upsilon SYM u",
    "omega SYM w", "xi SYM x", "psi SYM y", "zeta SYM z", "Alpha SYM A", "Beta SYM B", "CHI SYM C",
    "Delta SYM D", "Epsilon SYM E", "Phi SYM F", "Gamma SYM G", "Eta SYM H", "Iota SYM I", "Kappa SYM K",
    "Lambda SYM L", "Mu SYM M", "Nu SYM N", "Omicron SYM O", "PI SYM P", "Theta SYM Q", "Rho SYM R",
    "Sigma SYM S", "Tau SYM T", "Upsilon SYM U", "Omega SYM W", "Xi SYM X", "Psi SYM Y", "Zeta SYM z",
    "ZETA SYM Z", "aleph SYM \\300", "infinity SYM \\245", "abs NORM", "Ai NORM", "bernoulli NORM",
    "BesselI NORM", "BesselJ NORM", "BesselK NORM", "BesselY NORM", "Bi NORM", "binomial NORM", "Ci NORM",
    "Chi NORM", "D NORM", "dilog NORM", "Ei NORM", "erf NORM", "erfc NORM", "euler NORM", "exp NORM",
    "factorial NORM", "FresnelC NORM", "Fresnelf NORM", "Fresnelg NORM", "FresnelS NORM", "GAMMA SYM G",
    "harmonic NORM", "Im SYM \\301", "LegendreF NORM", "LegendreE NORM", "LegendrePi NORM", "LegendreKc NORM",
    "LegendreEc NORM", "LegendrePic NORM", "LegendreKc1 NORM", "LegendrePic1 NORM", "ln NORM", "lnGAMMA NORM",
    "log NORM", "log10 NORM", "MeijerG NORM", "O NORM", "Psi SYM Y", "Re SYM \\302", "RootOf NORM",
    "signum NORM", "Shi NORM", "Si NORM", "sqrt NORM", "W NORM", "sin NORM", "cos NORM", "tan NORM",
    "sec NORM", "csc NORM", "cot NORM", "sinh NORM", "cosh NORM", "tanh NORM", "sech NORM", "csch NORM",
    "coth NORM", "arcsin NORM", "arccos NORM", "arctan NORM", "arcsec NORM", "arccsc NORM", "arccot NORM",
    "arctan NORM", "arcsinh NORM", "arccosh NORM", "arctanh NORM", "arcsech NORM", "arccsch NORM",
    "arccoth NORM", "UNKNOWN BOLD ?",
};
static_assert(sizeof kDefaultStyleLines / sizeof kDefaultStyleLines[0] == 126);

// The rules of the placeholders a front end's editor shows.
constexpr const char *kPlaceholderFormats[] = {"%s BOLD ?", "%s NORM ?"};
constexpr const char *kPlaceholderNames[] = {"%??", "%?"};

int32_t NameHash(const char *name) {
  uint32_t h = 0;
  for (const char *p = name; *p != 0; p++) h = (h << 1) ^ uint32_t(int32_t(static_cast<signed char>(*p)));
  return int32_t(h);
}

int BucketOf(int32_t hash) { return int(uint32_t(hash) % kNameStyleBuckets); }

NameStyleEntry *FindEntry(const char *name) {
  int32_t hash = NameHash(name);
  for (NameStyleEntry *e = StyleMap.buckets[BucketOf(hash)]; e != nullptr; e = e->next)
    if (e->hash == hash && strcmp(e->name, name) == 0) return e;
  return nullptr;
}

NameStyleEntry *FindOrAddEntry(const char *name) {
  NameStyleEntry *found = FindEntry(name);
  if (found != nullptr) return found;
  NameStyleEntry *e = static_cast<NameStyleEntry *>(xppAlloc(sizeof(NameStyleEntry)));
  if (e == nullptr) return nullptr;
  e->name = xppStrdup(name);
  if (e->name == nullptr) {
    xppFree(e);
    return nullptr;
  }
  e->hash = NameHash(name);
  e->functionStyle = e->variableStyle = kStyleNone;
  NameStyleEntry **tail = &StyleMap.buckets[BucketOf(e->hash)];
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = e;
  return e;
}

bool IsAsciiSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The style word, known by how it begins.
int StyleOfWord(std::string word) {
  for (char &c : word) c = char(tolower(static_cast<unsigned char>(c)));
  auto begins = [&](const char *prefix) { return word.compare(0, strlen(prefix), prefix) == 0; };
  if (begins("sym")) return 2;
  if (begins("var") || begins("ital")) return 1;
  if (begins("num") || begins("norm")) return 0;
  if (begins("bold")) return 3;
  return kStyleNone;
}

// Backslash escapes: "\\" is one backslash, up to three octal digits are a
// byte, any other backslash is dropped.
std::string Unescape(const std::string &raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '\\') {
      out.push_back('\\');
      i++;
      continue;
    }
    unsigned value = 0;
    int digits = 0;
    while (digits < 3 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7') {
      value = value * 8 + unsigned(raw[i + 1] - '0');
      digits++;
      i++;
    }
    if (digits > 0) out.push_back(char(value & 0xff));
  }
  return out;
}

void SetUse(char **text, int32_t *style, const char *newText, int newStyle) {
  xppFree(*text);
  *text = nullptr;
  if (newText != nullptr) *text = xppStrdup(newText);
  *style = newStyle;
}

int AddLine(const char *line) {
  std::string s(line);
  size_t i = 0;
  while (i < s.size() && IsAsciiSpace(static_cast<unsigned char>(s[i]))) i++;
  if (i == s.size() || s[i] == '#') return 0;
  size_t nameStart = i;
  while (i < s.size() && !IsAsciiSpace(static_cast<unsigned char>(s[i])) && static_cast<unsigned char>(s[i]) < 128)
    i++;
  std::string name = s.substr(nameStart, i - nameStart);
  if (i == s.size()) return -1;
  bool forFunction = true, forVariable = true;
  size_t comma = name.rfind(',');
  if (comma != std::string::npos && comma > 0) {
    std::string qualifier = name.substr(comma + 1);
    name.resize(comma);
    if (qualifier == "fn" || qualifier == "function")
      forVariable = false;
    else if (qualifier == "var" || qualifier == "variable")
      forFunction = false;
    else
      return -1;
  }
  while (i < s.size() && IsAsciiSpace(static_cast<unsigned char>(s[i]))) i++;
  size_t wordStart = i;
  while (i < s.size() && !IsAsciiSpace(static_cast<unsigned char>(s[i]))) i++;
  int style = StyleOfWord(s.substr(wordStart, i - wordStart));
  if (style == kStyleNone) return -1;
  while (i < s.size() && IsAsciiSpace(static_cast<unsigned char>(s[i]))) i++;
  size_t end = s.size();
  while (end > i && IsAsciiSpace(static_cast<unsigned char>(s[end - 1]))) end--;
  std::string text = Unescape(s.substr(i, end - i));
  // An escape may have produced a NUL: the text ends there.
  text.resize(strlen(text.c_str()));
  NameStyleEntry *e = FindOrAddEntry(name.c_str());
  if (e == nullptr) return -1;
  const char *newText = text.empty() ? nullptr : text.c_str();
  if (forFunction) SetUse(&e->functionText, &e->functionStyle, newText, style);
  if (forVariable) SetUse(&e->variableText, &e->variableStyle, newText, style);
  return 0;
}

void FreeMap() {
  for (NameStyleEntry *&head : StyleMap.buckets) {
    for (NameStyleEntry *e = head; e != nullptr;) {
      NameStyleEntry *next = e->next;
      xppFree(e->name);
      xppFree(e->functionText);
      xppFree(e->variableText);
      xppFree(e);
      e = next;
    }
    head = nullptr;
  }
  StyleMap.loaded = false;
}

int LoadDefaultMap() {
  if (StyleMap.loaded) return 0;
  int rejected = 0;
  for (const char *line : kDefaultStyleLines)
    if (AddLine(line) != 0) rejected = 1;
  for (int i = 0; i < 2; i++) {
    char line[32];
    snprintf(line, sizeof line, kPlaceholderFormats[i], kPlaceholderNames[i]);
    if (AddLine(line) != 0) rejected = 1;
  }
  StyleMap.loaded = true;
  return rejected;
}

}  // namespace

int XPPLoadDefaultNameMap() {
  TypesetLock lock;
  // Called back from inside a typesetting call, which reads the map.
  if (!lock.held()) return 1;
  return LoadDefaultMap();
}

void XPPFreeNameMap() {
  TypesetLock lock;
  if (!lock.held()) return;
  FreeMap();
}

int AddNameStyleLine(const char *line) { return line != nullptr ? AddLine(line) : -1; }

int LookupNameStyle(FmtInfo *fi, const char *name, int use, const char **textOut, int *styleOut) {
  const char *ignoredText;
  int ignoredStyle;
  if (textOut == nullptr) textOut = &ignoredText;
  if (styleOut == nullptr) styleOut = &ignoredStyle;
  if ((use != kUseFunction && use != kUseVariable) || name == nullptr) return -1;
  for (const FixedStyle &fixed : kFixedStyles) {
    if (strcmp(name, fixed.name) == 0) {
      *textOut = fixed.text;
      *styleOut = kStyleUpright;
      return 0;
    }
  }
  size_t length = strlen(name);
  if (length > kLongestStyledName || fi == nullptr || OnCharDevice(fi)) return -1;
  const NameStyleEntry *e = FindEntry(name);
  // Decorations around a styled name: one trailing "~", the digits before
  // it, one leading "_"; the rest is looked up and the text rebuilt.
  bool tilde = false, underscore = false;
  size_t digitsStart = length, digitsEnd = length;
  size_t restStart = 0;
  if (e == nullptr) {
    size_t end = length;
    if (end > 0 && name[end - 1] == '~') tilde = true, end--;
    digitsEnd = end;
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') end--;
    digitsStart = end;
    if (end > 0 && name[0] == '_') underscore = true, restStart = 1;
    if (!tilde && !underscore && digitsStart == digitsEnd) return -1;
    if (restStart >= end) return -1;
    e = FindEntry(std::string(name + restStart, end - restStart).c_str());
    if (e == nullptr) return -1;
  }
  const char *text = use == kUseFunction ? e->functionText : e->variableText;
  *styleOut = use == kUseFunction ? e->functionStyle : e->variableStyle;
  *textOut = text != nullptr ? text : e->name;
  if (*styleOut == kStyleNone) return -1;
  if (tilde || underscore || digitsStart != digitsEnd) {
    std::string rebuilt;
    if (underscore) rebuilt.push_back('_');
    rebuilt += *textOut;
    rebuilt.append(name + digitsStart, digitsEnd - digitsStart);
    if (tilde) rebuilt.push_back('~');
    const char *copy = fmtStrdup(fi, rebuilt.c_str());
    if (copy == nullptr) return -1;
    *textOut = copy;
  }
  return 0;
}
