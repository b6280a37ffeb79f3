// Archives as images in memory: lookups, claims, member writes and deletes,
// and the whole-archive rewrites (pack, reindex, convert). Every rewrite
// builds a new image; the caller puts it in place in one replacement, so the
// old files stay untouched until the new ones are complete.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "library/archive.h"

uint8_t *ImageIndex(ArchiveImage &image) {
  return image.version == 2 ? image.archive.data() + kArchiveHeaderBytes : image.index.data();
}

size_t ImageIndexBytes(const ArchiveImage &image) {
  return image.version == 2 ? image.header.indexLength : image.index.size();
}

static size_t BlockBytes(const ArchiveImage &image) { return (size_t)image.entrySize * kArchiveEntriesPerBlock; }

static uint32_t BlockCount(const ArchiveImage &image) {
  return image.entrySize == 0 ? 0 : (uint32_t)(ImageIndexBytes(image) / BlockBytes(image));
}

namespace {

// The probe of a name: the entry position of its live entry (found), or of
// the first empty entry met, with the number of blocks examined.
struct Probe {
  bool found = false;
  bool empty = false;
  size_t position = 0;
  uint32_t blocksExamined = 0;
  ArchiveEntry entry;
};

Probe ProbeName(ArchiveImage &image, const std::string &name, const char *path) {
  Probe probe;
  uint32_t b = BlockCount(image);
  if (b == 0) return probe;
  uint8_t *index = ImageIndex(image);
  uint32_t k = ArchiveNameHash(name) % b;
  for (uint32_t i = 0; i < b; i++) {
    probe.blocksExamined = i + 1;
    for (int j = 0; j < kArchiveEntriesPerBlock; j++) {
      size_t at = ((size_t)k * kArchiveEntriesPerBlock + j) * image.entrySize;
      ArchiveEntry e;
      if (!DecodeArchiveEntry(index + at, image.entrySize, &e))
        RaiseArchiveError("library archive %s has a damaged index entry", path);
      if (e.state == kEntryEmpty) {
        probe.empty = true;
        probe.position = at;
        return probe;
      }
      if (e.state == kEntryLive && e.name == name) {
        probe.found = true;
        probe.position = at;
        probe.entry = e;
        return probe;
      }
    }
    k = (k + 1) % b;
  }
  return probe;
}

}  // namespace

void ValidateArchiveImage(ArchiveImage &image, const char *path, bool chains) {
  image.entrySize = ArchiveEntrySize(image.version);
  if (image.entrySize == 0) RaiseArchiveError("invalid entry size byte (%d) in archive", image.version);
  if (image.archive.size() > kArchiveLargestOffset)
    RaiseArchiveError("library archive would exceed %llu bytes", (unsigned long long)kArchiveLargestOffset);
  if (image.version != 0 && !image.headerless) {
    if (image.archive.size() < kArchiveHeaderBytes) RaiseArchiveError("library archive %s is truncated", path);
    ParseArchiveHeader(&image.header, image.archive.data());
  }
  if (image.version == 2 && (uint64_t)kArchiveHeaderBytes + image.header.indexLength > image.archive.size())
    RaiseArchiveError("library archive %s has an index past the end of the file", path);
  uint8_t *index = ImageIndex(image);
  size_t used = (size_t)BlockCount(image) * BlockBytes(image);
  for (size_t at = 0; at < used; at += image.entrySize) {
    ArchiveEntry e;
    if (!DecodeArchiveEntry(index + at, image.entrySize, &e))
      RaiseArchiveError("library archive %s has a damaged index entry", path);
    if (e.state != kEntryLive) continue;
    if ((uint64_t)e.offset + e.length > image.archive.size())
      RaiseArchiveError("library archive %s names data past the end of the file (%s)", path, e.name.c_str());
    if (!chains) continue;
    Probe p = ProbeName(image, e.name, path);
    if (!p.found || p.position != at)
      RaiseArchiveError("library archive %s has an index entry outside its hash chain (%s)", path, e.name.c_str());
  }
}

bool ImageFindMember(ArchiveImage &image, const std::string &name, ArchiveEntry *entry, size_t *position) {
  if (name.empty() || name.size() > (size_t)image.entrySize - 13) return false;
  Probe p = ProbeName(image, name, "");
  if (!p.found) return false;
  if (entry != nullptr) *entry = p.entry;
  if (position != nullptr) *position = p.position;
  return true;
}

void ImageAddWaste(ArchiveImage &image, uint32_t n) {
  if (image.version == 0) return;
  uint64_t sum = (uint64_t)image.header.wastedBytes + n;
  image.header.wastedBytes = sum > kArchiveLargestOffset ? (uint32_t)kArchiveLargestOffset : (uint32_t)sum;
}

void ImageWriteMember(ArchiveImage &image, const std::string &name, const uint8_t *data, size_t length,
                      uint32_t time) {
  if (name.empty() || name.size() > (size_t)image.entrySize - 13)
    RaiseArchiveError("library archive member name is too long (%zu characters)", name.size());
  uint32_t b = BlockCount(image);
  if (b == 0) RaiseArchiveError("archive index has zero length");
  if ((uint64_t)image.archive.size() + length > kArchiveLargestOffset)
    RaiseArchiveError("library archive would exceed %llu bytes", (unsigned long long)kArchiveLargestOffset);
  Probe p = ProbeName(image, name, "");
  if (!p.found) {
    // A claim that must go far from its home block rebuilds the index first
    // (after more than 10 blocks, or more than half of them); a probe that
    // meets the last block before that point finds the archive full.
    uint32_t failed = p.empty ? p.blocksExamined - 1 : p.blocksExamined;
    uint32_t cut = std::min<uint32_t>(11, b / 2 + 1);
    if (failed >= cut && cut < b) {
      ReindexArchiveImage(image);
      if ((uint64_t)image.archive.size() + length > kArchiveLargestOffset)
        RaiseArchiveError("library archive would exceed %llu bytes", (unsigned long long)kArchiveLargestOffset);
      p = ProbeName(image, name, "");
    }
    if (!p.found && !p.empty) RaiseArchiveError("library archive is full");
  }
  uint32_t offset = (uint32_t)image.archive.size();
  image.archive.insert(image.archive.end(), data, data + length);
  uint32_t replaced = p.found ? p.entry.length : 0;
  uint8_t *entry = ImageIndex(image) + p.position;
  memset(entry, 0, image.entrySize);
  EncodeArchiveEntry(entry, image.entrySize, name, offset, (uint32_t)length, time);
  if (p.found) ImageAddWaste(image, replaced);
}

bool ImageDeleteMember(ArchiveImage &image, const std::string &name) {
  if (BlockCount(image) == 0) RaiseArchiveError("archive index has zero length");
  ArchiveEntry e;
  size_t at = 0;
  if (!ImageFindMember(image, name, &e, &at)) return false;
  uint8_t *entry = ImageIndex(image) + at;
  entry[0] = 1;
  entry[1] = 0;
  ImageAddWaste(image, e.length);
  return true;
}

std::vector<ArchiveEntry> ListArchiveImage(ArchiveImage &image) {
  std::vector<ArchiveEntry> live;
  uint8_t *index = ImageIndex(image);
  size_t used = (size_t)BlockCount(image) * BlockBytes(image);
  for (size_t at = 0; at < used; at += image.entrySize) {
    ArchiveEntry e;
    if (DecodeArchiveEntry(index + at, image.entrySize, &e) && e.state == kEntryLive) live.push_back(e);
  }
  return live;
}

void PackArchiveImage(ArchiveImage &image) {
  size_t indexBytes = ImageIndexBytes(image);
  // Version 0 has no header: its data starts right after the version byte.
  size_t start = image.version == 2 ? kArchiveHeaderBytes + indexBytes : image.version == 0 ? 1 : kArchiveHeaderBytes;
  std::vector<uint8_t> packed(image.archive.begin(), image.archive.begin() + std::min(start, image.archive.size()));
  packed.resize(start, 0);
  std::vector<uint8_t> oldArchive;
  oldArchive.swap(image.archive);
  image.archive.swap(packed);
  size_t used = (size_t)BlockCount(image) * BlockBytes(image);
  for (size_t at = 0; at < used; at += image.entrySize) {
    // The index of version 2 lies in the archive, which grows (and moves) here.
    ArchiveEntry e;
    if (!DecodeArchiveEntry(ImageIndex(image) + at, image.entrySize, &e) || e.state != kEntryLive) continue;
    uint32_t offset = (uint32_t)image.archive.size();
    if ((uint64_t)e.offset + e.length <= oldArchive.size())
      image.archive.insert(image.archive.end(), oldArchive.begin() + e.offset,
                           oldArchive.begin() + e.offset + e.length);
    else
      e.length = 0;
    EncodeArchiveEntry(ImageIndex(image) + at, image.entrySize, e.name, offset, e.length, e.time);
  }
  if (image.version != 0) {
    image.header.wastedBytes = 0;
    SerialiseArchiveHeader(&image.header);
    memcpy(image.archive.data(), image.header.image, kArchiveHeaderBytes);
  }
}

ReindexSummary ReindexArchiveImage(ArchiveImage &image) {
  ReindexSummary summary{};
  size_t oldBytes = ImageIndexBytes(image);
  summary.oldSlots = (uint32_t)(oldBytes / image.entrySize);
  std::vector<ArchiveEntry> live = ListArchiveImage(image);
  std::vector<uint32_t> hashes;
  for (const ArchiveEntry &e : live) hashes.push_back(ArchiveNameHash(e.name));
  uint32_t b = ReindexBlockCount(hashes);
  size_t newBytes = (size_t)b * BlockBytes(image);
  if (image.version == 2 && (uint64_t)image.archive.size() - oldBytes + newBytes > kArchiveLargestOffset)
    RaiseArchiveError("library archive would exceed %llu bytes", (unsigned long long)kArchiveLargestOffset);
  std::vector<uint8_t> index(newBytes, 0);
  summary.live = (uint32_t)live.size();
  summary.newSlots = b * kArchiveEntriesPerBlock;
  summary.fewest = kArchiveEntriesPerBlock;
  int64_t shift = image.version == 2 ? (int64_t)newBytes - (int64_t)oldBytes : 0;
  for (uint32_t k = 0; k < b; k++) {
    uint32_t placed = 0;
    for (size_t i = live.size(); i-- > 0;) {
      if (hashes[i] % b != k) continue;
      const ArchiveEntry &e = live[i];
      uint8_t *entry = index.data() + ((size_t)k * kArchiveEntriesPerBlock + placed) * image.entrySize;
      EncodeArchiveEntry(entry, image.entrySize, e.name, (uint32_t)((int64_t)e.offset + shift), e.length, e.time);
      placed++;
    }
    summary.fewest = std::min(summary.fewest, placed);
    summary.most = std::max(summary.most, placed);
  }
  if (image.version == 2) {
    std::vector<uint8_t> archive(image.archive.begin(), image.archive.begin() + kArchiveHeaderBytes);
    archive.insert(archive.end(), index.begin(), index.end());
    archive.insert(archive.end(), image.archive.begin() + kArchiveHeaderBytes + oldBytes, image.archive.end());
    image.archive.swap(archive);
    image.header.indexLength = (uint32_t)newBytes;
    SerialiseArchiveHeader(&image.header);
    memcpy(image.archive.data(), image.header.image, kArchiveHeaderBytes);
  } else {
    image.index.swap(index);
  }
  return summary;
}

ArchiveImage ConvertArchiveImage(const ArchiveImage &old, const char *targetName, uint32_t now) {
  ArchiveImage in = old;
  ArchiveImage out;
  size_t g = ImageIndexBytes(in);
  if (in.version == 2) {
    // Index inside to an index file: the data moves to follow the header.
    // The header keeps bytes 1 to 280 and takes the 743 bytes from 285 on
    // (name list, then whatever follows it) as its bytes 281 to 1023.
    out.version = 1;
    out.entrySize = 128;
    uint8_t image[kArchiveHeaderBytes] = {0};
    memcpy(image, in.archive.data(), kArchiveNameListStartV1);
    image[0] = 1;
    size_t tail = kArchiveHeaderBytes - kArchiveNameListStartV1;
    size_t have = in.archive.size() > kArchiveNameListStartV2 ? in.archive.size() - kArchiveNameListStartV2 : 0;
    memcpy(image + kArchiveNameListStartV1, in.archive.data() + kArchiveNameListStartV2, std::min(tail, have));
    ParseArchiveHeader(&out.header, image);
    out.archive.assign(image, image + kArchiveHeaderBytes);
    out.archive.insert(out.archive.end(), in.archive.begin() + kArchiveHeaderBytes + g, in.archive.end());
    out.index.assign(ImageIndex(in), ImageIndex(in) + g);
    for (size_t at = 0; at + 128 <= g; at += 128) {
      ArchiveEntry e;
      if (!DecodeArchiveEntry(out.index.data() + at, 128, &e) || e.state != kEntryLive) continue;
      uint32_t offset = e.offset >= g ? e.offset - (uint32_t)g : 0;
      EncodeArchiveEntry(out.index.data() + at, 128, e.name, offset, e.length, e.time);
    }
    return out;
  }
  // An index file to the index inside. Version 0 (64-byte entries that become
  // 128) and a version-1 archive written before headers existed get a fresh
  // header and keep the whole old file after the version byte (version 0) or
  // from byte 0 (no header) as member data.
  out.version = 2;
  out.entrySize = 128;
  bool fresh = in.version == 0 || in.headerless;
  size_t newIndex = in.version == 0 ? 2 * g : g;
  uint64_t shift = in.version == 0 ? newIndex + 1023 : in.headerless ? g + 1024 : g;
  uint8_t image[kArchiveHeaderBytes] = {0};
  if (!fresh) {
    memcpy(image, in.archive.data(), kArchiveNameListStartV1);
    memcpy(image + kArchiveNameListStartV2, in.archive.data() + kArchiveNameListStartV1, kArchiveNameListBytes);
  } else {
    InitArchiveHeader(&out.header, 2, targetName, kArchiveWritable, 0, now, (uint32_t)newIndex);
    memcpy(image, out.header.image, kArchiveHeaderBytes);
  }
  image[0] = 2;
  WriteLE32(image + kHeaderIndexLength, (uint32_t)newIndex);
  uint32_t nextObject = 1;
  std::vector<uint8_t> index(newIndex, 0);
  for (size_t at = 0, to = 0; at + in.entrySize <= g; at += in.entrySize, to += 128) {
    const uint8_t *src = ImageIndex(in) + at;
    ArchiveEntry e;
    bool ok = DecodeArchiveEntry(src, in.entrySize, &e);
    if (!ok || e.state != kEntryLive) {
      memcpy(index.data() + to, src, in.entrySize);
      continue;
    }
    if ((uint64_t)e.offset + shift > kArchiveLargestOffset)
      RaiseArchiveError("library archive would exceed %llu bytes", (unsigned long long)kArchiveLargestOffset);
    EncodeArchiveEntry(index.data() + to, 128, e.name, (uint32_t)(e.offset + shift), e.length, e.time);
    if (e.name.size() > 2 && e.name[0] == ':' && e.name[1] == '-' && e.name[2] >= '0' && e.name[2] <= '9') {
      uint64_t n = strtoull(e.name.c_str() + 2, nullptr, 10);
      if (n >= nextObject && n < 0xffffffffu) nextObject = (uint32_t)n + 1;
    }
  }
  WriteLE32(image + kHeaderNextObject, nextObject);
  WriteLE32(image + kHeaderNameCount, 0xffffffffu);
  ParseArchiveHeader(&out.header, image);
  out.archive.assign(image, image + kArchiveHeaderBytes);
  out.archive.insert(out.archive.end(), index.begin(), index.end());
  size_t from = in.version == 0 ? 1 : in.headerless ? 0 : std::min(kArchiveHeaderBytes, in.archive.size());
  if ((uint64_t)out.archive.size() + (in.archive.size() - from) > kArchiveLargestOffset)
    RaiseArchiveError("library archive would exceed %llu bytes", (unsigned long long)kArchiveLargestOffset);
  out.archive.insert(out.archive.end(), in.archive.begin() + from, in.archive.end());
  return out;
}
