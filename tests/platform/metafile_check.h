// A structural reader of the WMF and EMF bits the drawing layer writes, for
// tests: CheckMetafile walks every record and answers what is wrong ("" when
// nothing is), and fills a summary the tests look into.
//   EMF: header record (type 1, " EMF" at 40), nBytes = the size, nRecords =
//        the records walked, every size a multiple of 4 and inside the file,
//        the last record EOF with its size repeated, every object index
//        created before use and below nHandles, deleted only when live.
//   WMF: an optional Aldus placeable header (key, checksum); header of 9
//        words, version 0x0300, mtSize x 2 = the size (+ 22 when placeable),
//        mtMaxRecord = the largest record, every record inside the file, the
//        last one EOF, slots below mtNoObjects, used only while created.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace metafile_check {

struct Record {
  uint32_t type;    // EMF type or WMF function
  size_t offset;    // from the start of the bits
  size_t size;      // bytes
};

struct Summary {
  bool enhanced = false;
  bool placeable = false;
  std::vector<Record> records;  // the header record included for EMF
  uint32_t handles = 0;         // nHandles or mtNoObjects
  int32_t frame[4] = {0, 0, 0, 0};      // EMF frame in 0.01 mm
  int16_t placeableBox[4] = {0, 0, 0, 0};
  uint16_t unitsPerInch = 0;
};

inline uint16_t Get16(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

inline std::string CheckEmf(const std::vector<uint8_t> &b, Summary *s) {
  s->enhanced = true;
  if (b.size() < 108) return "EMF shorter than its header";
  if (Get32(b, 0) != 1) return "EMF does not start with a header record";
  if (Get32(b, 40) != 0x464D4520) return "no \" EMF\" signature at offset 40";
  if (Get32(b, 44) != 0x10000) return "EMF version is not 0x10000";
  if (Get32(b, 48) != b.size()) return "nBytes " + std::to_string(Get32(b, 48)) + " != size " + std::to_string(b.size());
  for (int i = 0; i < 4; i++) s->frame[i] = static_cast<int32_t>(Get32(b, 24 + 4 * i));
  s->handles = Get16(b, 56);
  uint32_t nDescription = Get32(b, 60), offDescription = Get32(b, 64);
  if (nDescription != 0 && (offDescription < 108 || offDescription + 2ull * nDescription > Get32(b, 4)))
    return "description outside the header record";
  std::set<uint32_t> live;
  std::set<uint32_t> everCreated;
  for (size_t at = 0; at < b.size();) {
    if (at + 8 > b.size()) return "record header past the end at " + std::to_string(at);
    uint32_t type = Get32(b, at), size = Get32(b, at + 4);
    if (size < 8 || size % 4 != 0) return "record size " + std::to_string(size) + " not a multiple of 4 (type " +
                                          std::to_string(type) + ")";
    if (at + size > b.size()) return "record past the end (type " + std::to_string(type) + ")";
    s->records.push_back({type, at, size});
    auto need = [&](uint32_t bytes) { return size >= bytes; };
    switch (type) {
      case 37:  // SELECTOBJECT
      case 40: {  // DELETEOBJECT
        if (!need(12)) return "short object record";
        uint32_t index = Get32(b, at + 8);
        if (index & 0x80000000u) {
          if (type == 40) return "stock object deleted";
          break;
        }
        if (index == 0 || index >= s->handles) return "object index " + std::to_string(index) + " outside nHandles";
        if (!live.count(index)) return "object " + std::to_string(index) + " used while not created";
        if (type == 40) live.erase(index);
        break;
      }
      case 38:  // CREATEPEN
      case 82: {  // EXTCREATEFONTINDIRECTW
        if (!need(12)) return "short create record";
        uint32_t index = Get32(b, at + 8);
        if (index == 0 || index >= s->handles) return "created index " + std::to_string(index) + " outside nHandles";
        if (live.count(index)) return "object " + std::to_string(index) + " created twice";
        live.insert(index);
        everCreated.insert(index);
        break;
      }
      case 84: {  // EXTTEXTOUTW
        if (!need(76)) return "short text record";
        uint32_t chars = Get32(b, at + 44), offString = Get32(b, at + 48), offDx = Get32(b, at + 72);
        if (offString + 2ull * chars > size || offDx + 4ull * chars > size) return "text or Dx outside its record";
        break;
      }
      case 87:    // POLYLINE16
      case 4: {   // POLYLINE
        if (!need(28)) return "short polyline";
        uint64_t points = Get32(b, at + 24);
        if (28 + points * (type == 87 ? 4 : 8) > size) return "points outside the polyline record";
        break;
      }
      default:
        break;
    }
    at += size;
  }
  if (s->records.size() != Get32(b, 52))
    return "nRecords " + std::to_string(Get32(b, 52)) + " != " + std::to_string(s->records.size());
  const Record &last = s->records.back();
  if (last.type != 14) return "last record is not EOF";
  if (Get32(b, last.offset + last.size - 4) != last.size) return "EOF does not repeat its size";
  if (!everCreated.empty() && *everCreated.rbegin() >= s->handles) return "nHandles too small";
  return "";
}

inline std::string CheckWmf(const std::vector<uint8_t> &all, Summary *s) {
  size_t base = 0;
  if (all.size() >= 4 && Get32(all, 0) == 0x9AC6CDD7u) {
    if (all.size() < 22) return "placeable header cut short";
    uint16_t sum = 0;
    for (int i = 0; i < 10; i++) sum ^= Get16(all, 2 * i);
    if (sum != Get16(all, 20)) return "placeable checksum wrong";
    s->placeable = true;
    for (int i = 0; i < 4; i++) s->placeableBox[i] = static_cast<int16_t>(Get16(all, 6 + 2 * i));
    s->unitsPerInch = Get16(all, 14);
    base = 22;
  }
  std::vector<uint8_t> b(all.begin() + static_cast<std::ptrdiff_t>(base), all.end());
  if (b.size() < 18) return "WMF shorter than its header";
  uint16_t type = Get16(b, 0);
  if (type != 1 && type != 2) return "WMF type not 1 or 2";
  if (Get16(b, 2) != 9) return "WMF header size is not 9 words";
  if (Get16(b, 4) != 0x0300) return "WMF version is not 0x0300";
  if (2ull * Get32(b, 6) != b.size())
    return "mtSize x 2 = " + std::to_string(2ull * Get32(b, 6)) + " != size " + std::to_string(b.size());
  s->handles = Get16(b, 10);
  uint32_t maxRecord = Get32(b, 12), largest = 0;
  std::set<uint16_t> live;
  for (size_t at = 18; at < b.size();) {
    if (at + 6 > b.size()) return "record header past the end";
    uint32_t words = Get32(b, at);
    uint16_t function = Get16(b, at + 4);
    if (words < 3) return "record of fewer than 3 words";
    if (at + 2ull * words > b.size()) return "record past the end (function " + std::to_string(function) + ")";
    s->records.push_back({function, at + base, 2ull * words});
    largest = std::max(largest, words);
    switch (function) {
      case 0x02FA:  // CREATEPENINDIRECT
      case 0x02FB: {  // CREATEFONTINDIRECT: takes the lowest free slot
        uint16_t slot = 0;
        while (live.count(slot)) slot++;
        if (slot >= s->handles) return "more objects than mtNoObjects";
        live.insert(slot);
        break;
      }
      case 0x012D:  // SELECTOBJECT
      case 0x01F0: {  // DELETEOBJECT
        if (words < 4) return "short object record";
        uint16_t slot = Get16(b, at + 6);
        if (!live.count(slot)) return "slot " + std::to_string(slot) + " used while empty";
        if (function == 0x01F0) live.erase(slot);
        break;
      }
      case 0x0A32: {  // EXTTEXTOUT
        if (words < 7) return "short text record";
        uint64_t length = Get16(b, at + 10);
        uint16_t options = Get16(b, at + 12);
        uint64_t need = 14 + (options & 0x6 ? 8 : 0) + (length + 1) / 2 * 2;
        if (need > 2ull * words) return "text outside its record";
        break;
      }
      case 0x0325: {  // POLYLINE
        uint64_t points = Get16(b, at + 6);
        if (8 + 4 * points > 2ull * words) return "points outside the polyline record";
        break;
      }
      default:
        break;
    }
    at += 2ull * words;
  }
  if (maxRecord != largest)
    return "mtMaxRecord " + std::to_string(maxRecord) + " != largest record " + std::to_string(largest);
  if (s->records.empty() || s->records.back().type != 0 || s->records.back().size != 6)
    return "last record is not EOF";
  return "";
}

inline std::string CheckMetafile(const std::vector<uint8_t> &bits, Summary *summary = nullptr) {
  Summary local;
  Summary *s = summary != nullptr ? summary : &local;
  *s = Summary();
  if (bits.size() >= 4 && Get32(bits, 0) == 1 && bits.size() >= 44 && Get32(bits, 40) == 0x464D4520)
    return CheckEmf(bits, s);
  return CheckWmf(bits, s);
}

// The record types of a summary, in order (headers and EOF included).
inline std::vector<uint32_t> RecordTypes(const Summary &s) {
  std::vector<uint32_t> types;
  for (const Record &r : s.records) types.push_back(r.type);
  return types;
}

}  // namespace metafile_check
