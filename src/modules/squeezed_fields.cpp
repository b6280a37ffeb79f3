// Squeezed records: fields whose declared type allows only a few values are
// kept as small codes packed into the bits of shared words; every other field
// takes a word of its own. The layout follows from the field types alone, so
// a record read back, or one whose trailing words were never needed, finds
// each field where it was put.
//
// A bit word is an immediate integer whose value holds the codes of its
// fields, the first field in the lowest bits; the collector sees an integer.
#include <cstring>

#include "eval/errors.h"
#include "modules/modules.h"
#include "numbers/numbers.h"

namespace {

const char kMsgInvalidSqueezed[] = "invalid squeezed value %1 found in squeezed record field `%2` of type %3";
const char kMsgCannotStore[] = "unable to store %1 in squeezed record field `%2` of type %3";

// Bits of a word of codes: an immediate integer keeps 62 of them non-negative.
constexpr int kWordBits = 62;

enum class Coding { kWhole, kTruefalse, kTruefalseFail, kIntegerRange, kInteger8, kInteger16, kIdentical };

struct FieldCode {
  Coding coding = Coding::kWhole;
  int width = 0;       // bits of the code
  int64_t low = 0;     // kIntegerRange: the value of code 0
  uint64_t count = 0;  // the number of valid codes
  DAG choices = nullptr;  // kIdentical: the argument sequence of identical(...)
};

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

int BitsFor(uint64_t largestCode) {
  int bits = 1;
  while (bits < 64 && (largestCode >> bits) != 0) bits++;
  return bits;
}

// The single index of t[i], or null.
DAG SingleIndex(DAG ref) {
  DAG index = DagOp(ref, 2);
  if (!IsType(index, EXPSEQ)) return index;
  return DagLength(index) == 2 ? DagOp(index, 1) : nullptr;
}

FieldCode CodeOfType(DAG type) {
  FieldCode c;
  if (type == nullptr) return c;
  if (IsNamed(type, "truefalse")) {
    c.coding = Coding::kTruefalse, c.width = 1, c.count = 2;
  } else if (IsNamed(type, "truefalseFAIL") || IsNamed(type, "boolean")) {
    c.coding = Coding::kTruefalseFail, c.width = 2, c.count = 3;
  } else if (IsType(type, TABLEREF) && IsNamed(DagOp(type, 1), "integer")) {
    DAG i = SingleIndex(type);
    if (i == ImmediateInt(1)) {
      c.coding = Coding::kInteger8, c.width = 8, c.count = 256;
    } else if (i == ImmediateInt(2)) {
      c.coding = Coding::kInteger16, c.width = 16, c.count = 65536;
    } else if (IsType(i, RANGE) && IsImmediate(DagOp(i, 1)) && IsImmediate(DagOp(i, 2))) {
      int64_t lo = ImmediateValue(DagOp(i, 1)), hi = ImmediateValue(DagOp(i, 2));
      // Both ends are immediates, so hi - lo fits 63 bits when hi >= lo.
      if (hi >= lo && (uint64_t)(hi - lo) < (uint64_t(1) << kWordBits)) {
        c.coding = Coding::kIntegerRange, c.low = lo, c.count = (uint64_t)(hi - lo) + 1;
        c.width = BitsFor(c.count - 1);
      }
    }
  } else if (IsType(type, FUNCTION) && IsNamed(DagOp(type, 1), "identical")) {
    DAG choices = DagOp(type, 2);
    uint64_t n = IsType(choices, EXPSEQ) ? DagLength(choices) - 1 : 1;
    if (n > 0) {
      c.coding = Coding::kIdentical, c.count = n, c.width = BitsFor(n - 1), c.choices = choices;
    }
  }
  return c;
}

DAG FieldDeclarations(DAG record) { return DagOp(DagOp(record, 2), 4); }

Word FieldCount(DAG record) {
  DAG fields = FieldDeclarations(record);
  return IsType(fields, EXPSEQ) ? DagLength(fields) - 1 : 0;
}

DAG FieldDeclaration(DAG record, Word k) { return DagOp(FieldDeclarations(record), k); }
DAG FieldType(DAG declaration) { return IsType(declaration, DCOLON) ? DagOp(declaration, 2) : nullptr; }
DAG FieldName(DAG declaration) { return IsType(declaration, DCOLON) ? DagOp(declaration, 1) : declaration; }

struct Placement {
  Word word;   // 1-based index in the record's word 1
  int shift;   // first bit of the code (bit words)
  FieldCode code;
};

// Walks the layout up to field k.
Placement Place(DAG record, Word k) {
  Word words = 0;
  int used = kWordBits;  // bits taken in the current bit word; full: none open
  Placement p{};
  for (Word j = 1; j <= k; j++) {
    FieldCode c = CodeOfType(FieldType(FieldDeclaration(record, j)));
    if (c.coding == Coding::kWhole) {
      p = Placement{++words, 0, c};
      used = kWordBits;
      continue;
    }
    if (used + c.width > kWordBits) {
      words++;
      used = 0;
    }
    p = Placement{words, used, c};
    used += c.width;
  }
  return p;
}

DAG ChoiceValue(DAG choice) { return IsNamed(choice, "NULL") ? EmptyExpseq : choice; }

DAG Decode(const FieldCode &c, uint64_t k, DAG declaration) {
  if (k < c.count) {
    switch (c.coding) {
      case Coding::kTruefalse:
      case Coding::kTruefalseFail: return naminstall(k == 0 ? "false" : k == 1 ? "true" : "FAIL");
      case Coding::kIntegerRange: return Newint(c.low + (int64_t)k);
      case Coding::kInteger8: return Newint((int64_t)k - 128);
      case Coding::kInteger16: return Newint((int64_t)k - 32768);
      case Coding::kIdentical:
        return ChoiceValue(IsType(c.choices, EXPSEQ) ? DagOp(c.choices, (Word)k + 1) : c.choices);
      case Coding::kWhole: break;
    }
  }
  KernelException(kMsgInvalidSqueezed, Newint((int64_t)k), FieldName(declaration), FieldType(declaration));
}

// The code of a value, or false when the type has none for it.
bool Encode(const FieldCode &c, DAG value, uint64_t *k) {
  switch (c.coding) {
    case Coding::kTruefalse:
    case Coding::kTruefalseFail:
      if (value == naminstall("false")) return *k = 0, true;
      if (value == naminstall("true")) return *k = 1, true;
      if (c.coding == Coding::kTruefalseFail && value == naminstall("FAIL")) return *k = 2, true;
      return false;
    case Coding::kIntegerRange:
    case Coding::kInteger8:
    case Coding::kInteger16: {
      if (!IsImmediate(value)) return false;
      int64_t v = ImmediateValue(value);
      int64_t low = c.coding == Coding::kIntegerRange ? c.low : c.coding == Coding::kInteger8 ? -128 : -32768;
      if (v < low) return false;
      uint64_t code = (uint64_t)v - (uint64_t)low;
      if (code >= c.count) return false;
      return *k = code, true;
    }
    case Coding::kIdentical:
      for (uint64_t i = 0; i < c.count; i++) {
        DAG choice = ChoiceValue(IsType(c.choices, EXPSEQ) ? DagOp(c.choices, (Word)i + 1) : c.choices);
        if (choice == value) return *k = i, true;
      }
      return false;
    case Coding::kWhole: break;
  }
  return false;
}

uint64_t Mask(int width) { return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1; }

}  // namespace

Word SqueezedRecordWords(DAG record) {
  Word n = FieldCount(record);
  return n == 0 ? 0 : Place(record, n).word;
}

Word SqueezedFieldWord(DAG record, Word k) { return Place(record, k).word; }

bool IsSqueezedBitField(DAG record, Word k) {
  return CodeOfType(FieldType(FieldDeclaration(record, k))).coding != Coding::kWhole;
}

DAG DecodeSqueezedField(DAG record, Word k) {
  Placement p = Place(record, k);
  DAG words = DagOp(record, 1);
  if (p.word >= DagLength(words)) {
    // A trailing word never written: a bit field reads code 0, a word field nothing.
    if (p.code.coding == Coding::kWhole) return nullptr;
    return Decode(p.code, 0, FieldDeclaration(record, k));
  }
  Word w = __atomic_load_n(&words[p.word], __ATOMIC_ACQUIRE);
  if (p.code.coding == Coding::kWhole) return (DAG)w;
  uint64_t bits = IsImmediate((DAG)w) ? (uint64_t)ImmediateValue((DAG)w) : 0;
  return Decode(p.code, (bits >> p.shift) & Mask(p.code.width), FieldDeclaration(record, k));
}

Word StoreSqueezedField(DAG record, DAG k, DAG value) {
  Word field = (Word)ImmediateValue(k);
  Placement p = Place(record, field);
  DAG words = DagOp(record, 1);
  if (p.word >= DagLength(words)) KernelException(kMsgCannotStore, value, FieldName(FieldDeclaration(record, field)),
                                                   FieldType(FieldDeclaration(record, field)));
  Word *slot = &words[p.word];
  if (p.code.coding == Coding::kWhole) {
    __atomic_store_n(slot, (Word)value, __ATOMIC_RELEASE);
    return p.word;
  }
  uint64_t code = 0;
  DAG declaration = FieldDeclaration(record, field);
  if (!Encode(p.code, value, &code)) KernelException(kMsgCannotStore, value, FieldName(declaration), FieldType(declaration));
  // Other threads may write the other codes of the word at the same time.
  Word old = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  for (;;) {
    uint64_t bits = IsImmediate((DAG)old) ? (uint64_t)ImmediateValue((DAG)old) : 0;
    bits = (bits & ~(Mask(p.code.width) << p.shift)) | (code << p.shift);
    Word fresh = (Word)ImmediateInt((int64_t)bits);
    if (__atomic_compare_exchange_n(slot, &old, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  return p.word;
}
