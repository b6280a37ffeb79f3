// Garbage collection of object members: every member that is not an object
// member (":-N.k") is a root; the .k texts of roots, and of the objects they
// reach, are scanned for the .k writing of object names, and the object
// members reached by none are marked deleted. Their data stays in the file
// until the archive is packed.
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/repository.h"

namespace {

bool IsObjectMemberName(const std::string &name) {
  if (name.size() < 5 || name.compare(0, 2, ":-") != 0 || name.compare(name.size() - 2, 2, ".k") != 0) return false;
  for (size_t i = 2; i + 2 < name.size(); i++)
    if (!isdigit((unsigned char)name[i])) return false;
  return true;
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The object numbers named in a .k text: a count character (35 plus the
// number of digits, or "-" for ten), ":", "-", then that many digits; white
// space may stand anywhere inside the pattern.
void ScanReferences(const uint8_t *bytes, size_t n, const std::function<void(uint64_t)> &found) {
  enum { kStart, kCount, kColon, kDigits } state = kStart;
  int wanted = 0;
  std::string digits;
  for (size_t i = 0; i < n; i++) {
    uint8_t c = bytes[i];
    if (IsBlank(c)) continue;
    if (c >= 36 && c <= 44) {
      wanted = c - 35;
      state = kCount;
      continue;
    }
    if (c == '-' && state != kColon) {
      wanted = 10;
      state = kCount;
      continue;
    }
    switch (state) {
      case kCount: state = c == ':' ? kColon : kStart; break;
      case kColon:
        state = c == '-' ? kDigits : kStart;
        digits.clear();
        break;
      case kDigits:
        if (c < '0' || c > '9') {
          state = kStart;
          break;
        }
        digits.push_back((char)c);
        if ((int)digits.size() == wanted) {
          found(strtoull(digits.c_str(), nullptr, 10));
          state = kStart;
        }
        break;
      case kStart: break;
    }
  }
}

}  // namespace

void ScanObjectReferences(const uint8_t *bytes, size_t n, const std::function<void(uint64_t)> &found) {
  ScanReferences(bytes, n, found);
}

ArchiveGarbage CollectImageGarbage(ArchiveImage &image) {
  struct Member {
    ArchiveEntry entry;
    size_t position;
    bool marked;
  };
  std::vector<Member> members;
  std::unordered_map<std::string, size_t> byName;
  uint8_t *index = ImageIndex(image);
  size_t blocks = image.entrySize == 0 ? 0 : ImageIndexBytes(image) / ((size_t)image.entrySize * kArchiveEntriesPerBlock);
  size_t used = blocks * image.entrySize * kArchiveEntriesPerBlock;
  for (size_t at = 0; at < used; at += image.entrySize) {
    ArchiveEntry e;
    if (!DecodeArchiveEntry(index + at, image.entrySize, &e) || e.state != kEntryLive) continue;
    byName.emplace(e.name, members.size());
    members.push_back({e, at, false});
  }
  // Marking with a work list: a cycle of objects ends, since each is marked once.
  std::vector<size_t> work;
  auto reach = [&](size_t i) {
    if (members[i].marked) return;
    members[i].marked = true;
    work.push_back(i);
  };
  for (size_t i = 0; i < members.size(); i++)
    if (!IsObjectMemberName(members[i].entry.name)) reach(i);
  while (!work.empty()) {
    const ArchiveEntry &e = members[work.back()].entry;
    work.pop_back();
    if (e.length <= 8 || (uint64_t)e.offset + e.length > image.archive.size()) continue;
    ScanReferences(image.archive.data() + e.offset + 8, e.length - 8, [&](uint64_t n) {
      auto it = byName.find(":-" + std::to_string(n) + ".k");
      if (it != byName.end()) reach(it->second);
    });
  }
  ArchiveGarbage result{(uint32_t)members.size(), (uint32_t)members.size(), 0};
  for (const Member &m : members) {
    if (m.marked) continue;
    index[m.position] = 1;
    index[m.position + 1] = 0;
    result.kept--;
    result.freed += m.entry.length;
  }
  return result;
}
