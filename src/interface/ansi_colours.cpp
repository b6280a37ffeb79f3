// ANSI colour codes: the 25 colour entries of the interface-variable
// template, the eight built-in colour maps, and the escape text of an entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "interface/host_internal.h"
#include "interface/interface_messages.h"

static const int kColourMaps[8][16] = {
    {0, 1, 2, 3, 4, 5, 6, -1, 8, 9, 10, 11, 12, 13, 14, 15},
    {15, 1, 2, 3, 4, 5, 6, -1, 7, 9, 10, 11, 12, 13, 14, 0},
    {234, 160, 64, 130, 27, 63, 30, 249, 239, 210, 76, 142, 75, 141, 43, 254},
    {254, 88, 22, 58, 21, 55, 25, 239, 249, 167, 70, 136, 33, 99, 37, 234},
    {235, 160, 64, 136, 33, 62, 37, 245, 240, 160, 64, 166, 33, 126, 37, 254},
    {254, 160, 64, 136, 33, 62, 37, 240, 245, 160, 64, 166, 33, 126, 37, 235},
    {16, 130, 34, 130, 239, 239, 245, 130, 239, 214, 46, 214, 251, 251, 231, 231},
    {241, 167, 70, 100, 33, 98, 37, -1, 238, 167, 28, 136, 33, 134, 30, 241},
};

static const int kEntryIndex[kColourEntryCount] = {-1, -1, -1, -1, -1, -1, 2, -1, 2,  3,  11, 9, 1,
                                                   12, 10, 13, 9,  14, 6,  5, 2, -1, 4, -1, 3};

// Map -1 is map 0 without the rule that fills unset entries (the template's
// start values).
int LoadColourMap(int32_t *entries, int map) {
  int k = map < 0 ? 0 : map;
  for (int i = 0; i < kColourEntryCount; i++) {
    int idx = kEntryIndex[i];
    if (map >= 2 && (i == 0 || i > 5) && idx < 0) idx = 7;
    entries[i] = (idx >= 0 && idx <= 15) ? kColourMaps[k][idx] : idx;
  }
  return 7;
}

static const char kReset[] = "\x1b[m";
// The longest escape (38;5 colours in front and behind, with an addition) fits.
constexpr size_t kColourEscapeLimit = 32;

// The colour text of a value, without its final "m"; extra goes after the
// foreground part.
static std::string ColourText(int32_t value, const char *extra) {
  int f = value & 0xff, b = (value >> 8) & 0xff;
  char part[48];
  if (f < 8)
    snprintf(part, sizeof part, "\x1b[;3%d", f);
  else if (f > 15)
    snprintf(part, sizeof part, "\x1b[;38;5;%d", f);
  else
    snprintf(part, sizeof part, "\x1b[;1;3%d", f - 8);
  std::string text = part;
  text += extra;
  if (b >= 1 && b <= 7) {
    snprintf(part, sizeof part, ";4%d", b);
    text += part;
  } else if (b > 7) {
    snprintf(part, sizeof part, ";48;5;%d", b);
    text += part;
  }
  return text;
}

// Inside a stream call the entries of the context's record; elsewhere the
// template's.
static const int32_t *Entries() {
  if (HostThread.streamIndex >= 0) return CurrentIFVars()->colours;
  return InterfaceTemplate.colours;
}

// The base text without its final "m" (the reset text "\x1b[" when entry 0
// has no colour).
static std::string BaseOpen() {
  int32_t e0 = Entries()[0];
  return e0 < 0 ? std::string("\x1b[") : ColourText(e0, "");
}

static std::string EntryText(int e);

static std::string EntryOpen(int e) {
  int32_t v = Entries()[e];
  const char *extra = "";
  int f = v & 0xff;
  if (f > 15 && (e == 11 || e == 13 || e == 14 || e == 15 || e == 16)) extra = ";1";
  if (e == 24) extra = ";3";
  return ColourText(v, extra);
}

static std::string EntryText(int e) {
  const int32_t *entries = Entries();
  if (entries[e] >= 0) return EntryOpen(e) + "m";
  switch (e) {
    case 0:
      return kReset;
    case 1:
    case 24:
      return BaseOpen() + ";3m";
    case 3:
      return BaseOpen() + ";1m";
    case 4:
      return BaseOpen() + ";4m";
    case 5:
      return BaseOpen() + ";7m";
    case 11:
    case 13:
    case 14:
      if (entries[3] >= 0) return EntryText(3);
      return BaseOpen() + ";1m";
    case 15:
    case 16:
      if (entries[3] < 0) {
        std::string t = entries[4] >= 0 ? EntryOpen(4) : BaseOpen() + ";4";
        return t + ";1m";
      }
      if (entries[4] >= 0) return EntryText(4);
      return EntryOpen(3) + ";4m";
    default:
      return entries[0] < 0 ? std::string(kReset) : BaseOpen() + "m";
  }
}

void ColourToANSI(char *buffer, int entry) {
  std::string text;
  if (entry >= 0 && entry < kColourEntryCount)
    text = EntryText(entry);
  else if (entry == 100)
    text = BaseOpen() + ";1;4m";
  else
    text = kReset;
  snprintf(buffer, kColourEscapeLimit, "%s", text.c_str());
}
