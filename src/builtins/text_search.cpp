// SearchText and searchtext: the first occurrence of a pattern in a text,
// optionally within a range of character positions, by Boyer-Moore-Horspool.
// searchtext ignores the case of the ASCII letters A-Z only, so that the
// locale a session sets never changes what it finds.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

constexpr int kSearchTextCode = 289;  // SearchText; searchtext is 432

inline unsigned char Exact(unsigned char c) { return c; }
inline unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The 1-based position in w (of length L) of the first match of the pattern
// p (of length m, 1 <= m <= L), or 0. The shift table is indexed by the low
// seven bits of a character: characters with the high bit set share entries,
// which only shortens some shifts.
template <unsigned char (*Fold)(unsigned char)>
int64_t Horspool(const unsigned char *p, int64_t m, const unsigned char *w, int64_t L) {
  int64_t shift[128];
  for (int64_t &s : shift) s = m;
  for (int64_t i = 0; i + 1 < m; i++) shift[Fold(p[i]) & 0x7F] = m - 1 - i;
  for (int64_t e = m - 1; e < L;) {
    int64_t j = 0;
    while (j < m && Fold(w[e - j]) == Fold(p[m - 1 - j])) j++;
    if (j == m) return e - m + 2;
    e += shift[Fold(w[e]) & 0x7F];
  }
  return 0;
}

bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }

}  // namespace

DAG TextSearch(int code, DAG args) {
  Word count = ArgCount(args);
  if (count < 2 || count > 3 || !IsText(Arg(args, 1)) || !IsText(Arg(args, 2)))
    KernelException(kMsgSearchTextArguments);
  DAG range = count == 3 ? Arg(args, 3) : nullptr;
  // A range end too large for a machine word cannot lie within any text.
  if (range != nullptr && !(IsType(range, RANGE) && IsInteger(DagOp(range, 1)) && IsInteger(DagOp(range, 2))))
    KernelException(kMsgSearchTextRange);
  const auto *pattern = reinterpret_cast<const unsigned char *>(DagText(Arg(args, 1)));
  const auto *text = reinterpret_cast<const unsigned char *>(DagText(Arg(args, 2)));
  int64_t m = int64_t(std::strlen(reinterpret_cast<const char *>(pattern)));
  int64_t n = int64_t(std::strlen(reinterpret_cast<const char *>(text)));
  if (m == 0) return ImmediateInt(1);
  if (n < m) return ImmediateInt(0);
  int64_t lo = 1, hi = n;
  if (range != nullptr) {
    if (!IsImmediate(DagOp(range, 1)) || !IsImmediate(DagOp(range, 2))) KernelException(kMsgSearchTextBounds);
    lo = ImmediateValue(DagOp(range, 1));
    hi = ImmediateValue(DagOp(range, 2));
    if (lo < 0) lo += n + 1;
    if (hi < 0) hi += n + 1;
    if (!(1 <= lo && lo <= hi && hi <= n)) KernelException(kMsgSearchTextBounds);
  }
  int64_t L = hi - lo + 1;
  if (L < m) return ImmediateInt(0);
  const unsigned char *w = text + (lo - 1);
  return ImmediateInt(code == kSearchTextCode ? Horspool<Exact>(pattern, m, w, L) : Horspool<AsciiLower>(pattern, m, w, L));
}
