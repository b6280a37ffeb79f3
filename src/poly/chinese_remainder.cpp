// Chinese remaindering of integers (modp1's Chrem): the integer congruent to
// each residue u_i modulo its modulus m_i, by Garner's mixed-radix algorithm.
// Machine words carry the inverses and digits while every modulus is at most
// the largest word-size modulus; otherwise integers do. Input not in reduced
// form (a residue not below its modulus, a negative residue or modulus) goes
// to the library's general chrem.
#include <vector>

#include "eval/errors.h"
#include "library/library.h"
#include "poly/poly.h"
#include "poly/zppoly.h"

namespace {

const char kMsgLengths[] = "list of moduli and residues must be the same length";
const char kMsgInvalid[] = "modp1: invalid arguments";
const char kMsgNotCoprime[] = "moduli are not relatively prime";

typedef unsigned __int128 Wide;

DAG LibraryChrem(DAG U, DAG M) {
  DAG args = new3(DagTypeBits(EXPSEQ), new2(DagTypeBits(LIST), U), new2(DagTypeBits(LIST), M));
  return CallLibraryProc("chrem", nullptr, "", args, "modp1");
}

DAG Sub(DAG a, DAG b) { return AddIntegers(a, NegateInteger(b)); }

// The mixed-radix digits on machine words; moduli and residues are reduced.
DAG GarnerOnWords(const std::vector<int64_t> &u, const std::vector<int64_t> &m) {
  size_t k = u.size();
  std::vector<int64_t> d(k);
  d[0] = u[0];
  for (size_t i = 1; i < k; i++) {
    uint64_t mi = (uint64_t)m[i], t = 1;
    for (size_t j = 0; j < i; j++) t = (uint64_t)((Wide)t * ((uint64_t)m[j] % mi) % mi);
    int64_t c = InverseModWord((int64_t)t, m[i]);
    if (c == 0) KernelException(kMsgNotCoprime);
    uint64_t y = (uint64_t)d[i - 1] % mi;
    for (size_t j = i - 1; j-- > 0;) y = (uint64_t)(((Wide)y * (uint64_t)m[j] + (uint64_t)d[j]) % mi);
    uint64_t diff = (uint64_t)u[i] >= y ? (uint64_t)u[i] - y : (uint64_t)u[i] + mi - y;
    d[i] = (int64_t)(uint64_t)((Wide)diff * (uint64_t)c % mi);
  }
  DAG x = Newint(d[k - 1]);
  for (size_t i = k - 1; i-- > 0;) x = AddIntegers(MultiplyIntegers(x, Newint(m[i])), Newint(d[i]));
  return NormalizeInteger(x);
}

// The same stages on integer DAGs.
DAG GarnerOnIntegers(DAG U, DAG M, Word k) {
  DAG digits = newl2(k + 1, DagTypeBits(EXPSEQ));  // a node, so the collector sees them
  Word *d = digits + 1;
  d[0] = (Word)DagOp(U, 1);
  for (Word i = 1; i < k; i++) {
    DAG mi = DagOp(M, i + 1), t = ImmediateInt(1);
    for (Word j = 0; j < i; j++) t = ModInteger(MultiplyIntegers(t, DagOp(M, j + 1)), mi, false);
    DAG c = InverseModInteger(t, mi);
    if (c == nullptr) KernelException(kMsgNotCoprime);
    DAG y = (DAG)d[i - 1];
    for (Word j = i - 1; j-- > 0;)
      y = ModInteger(AddIntegers(MultiplyIntegers(y, DagOp(M, j + 1)), (DAG)d[j]), mi, false);
    d[i] = (Word)ModInteger(MultiplyIntegers(Sub(DagOp(U, i + 1), y), c), mi, false);
  }
  DAG x = (DAG)d[k - 1];
  for (Word i = k - 1; i-- > 0;) x = AddIntegers((DAG)d[i], MultiplyIntegers(DagOp(M, i + 1), x));
  return NormalizeInteger(x);
}

}  // namespace

DAG ChineseRemainder(DAG U, DAG M) {
  Word k = DagLength(U) - 1;
  if (DagLength(M) - 1 != k) KernelException(kMsgLengths);
  if (k == 0) return ImmediateInt(0);
  bool words = true;
  for (Word i = 1; i <= k; i++) {
    DAG u = DagOp(U, i), m = DagOp(M, i);
    if (!IsInteger(u) || !IsInteger(m)) KernelException(kMsgInvalid);
    if (IsZeroWord(m) || m == ImmediateInt(1)) KernelException(kMsgInvalid);
    // Negative residues and moduli are the general procedure's, as is any
    // residue not below its modulus.
    if (IntegerSign(u) < 0 || IntegerSign(m) < 0 || CompareIntegerMagnitudes(m, u) <= 0) return LibraryChrem(U, M);
    if (!IsImmediate(m) || ImmediateValue(m) > kMaxWordSizeModulus) words = false;
  }
  if (!words) return GarnerOnIntegers(U, M, k);
  std::vector<int64_t> u(k), m(k);
  for (Word i = 0; i < k; i++) {
    u[i] = ImmediateValue(DagOp(U, i + 1));
    m[i] = ImmediateValue(DagOp(M, i + 1));
  }
  return GarnerOnWords(u, m);
}
