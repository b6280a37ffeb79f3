// Trace lines and top-level error reports: a DEBUG message node built where
// the event is noticed becomes one stream call here, its pieces printed by
// the front end one after the other.
#include <climits>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "modules/modules.h"
#include "parse/parse.h"
#include "print/print.h"
#include "tools/debug.h"
#include "tools/trace_reports.h"

namespace {

constexpr char kPieceEnter[] = "{--> enter ";
constexpr char kPieceEnterThread[] = " {--> enter ";
constexpr char kPieceExit[] = "<-- exit ";
constexpr char kPieceExitThread[] = " <-- exit ";
constexpr char kPieceArgs[] = ", args = ";
constexpr char kPieceNowTop[] = " (now at top level";
constexpr char kPieceNowIn[] = " (now in ";
constexpr char kPieceResultIs[] = ") = ";
constexpr char kPieceClose[] = "}";
constexpr char kPieceRememberedTop[] = "value remembered (at top level): ";
constexpr char kPieceRememberedTopThread[] = " value remembered (at top level): ";
constexpr char kPieceRememberedIn[] = "value remembered (in ";
constexpr char kPieceRememberedInThread[] = " value remembered (in ";
constexpr char kPieceRememberedOf[] = "): ";
constexpr char kPieceOpen[] = "(";
constexpr char kPieceArrow[] = ") -> ";
constexpr char kPieceSeparator[] = ", ";
constexpr char kPieceLocals[] = " locals defined as: ";
constexpr char kPieceSystemError[] = "System error, ";
constexpr char kPieceErrorIn[] = "<-- ERROR in ";
constexpr char kPieceExecute[] = "execute ";
constexpr char kPieceCaughtTop[] = "exception caught at top level";
constexpr char kPieceCaughtIn[] = "exception caught in ";
constexpr char kPieceThrownFrom[] = " (thrown from ";
constexpr char kPieceThrownClose[] = ")";
constexpr char kPieceThrownTop[] = " (thrown from top level)";
constexpr char kPieceColon[] = ": ";
constexpr char kPieceCalledWith[] = " called with arguments: ";
constexpr char kPieceNewline[] = "\n";
constexpr char kPieceBlank[] = " ";
constexpr char kPieceHidden[] = "...";
constexpr char kPieceUnknownFrame[] = " #unknown";
constexpr char kPieceEllipsis[] = "...";

// A sequence of pieces that grows without copying what it holds at every
// step. The buffer is a heap node reachable from this frame, so a collection
// while pieces are made (a ModuleDeconstruct call) keeps them.
class Pieces {
 public:
  Pieces() : buffer_(Fresh(16)) {}
  void Add(DAG piece) {
    if (count_ + 1 >= DagLength(buffer_)) {
      DAG bigger = Fresh(2 * (DagLength(buffer_) - 1));
      memcpy(bigger + 1, buffer_ + 1, count_ * sizeof(Word));
      buffer_ = bigger;
    }
    DagOp(buffer_, ++count_) = piece;
  }
  void Text(const char *text) { Add(naminstall(text)); }
  // The pieces so far as an expression sequence of their own.
  DAG Sequence() const {
    DAG s = NewExpseqOf(count_);
    memcpy(s + 1, buffer_ + 1, count_ * sizeof(Word));
    return s;
  }

 private:
  static DAG Fresh(Word elements) {
    DAG s = newl2(elements + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= elements; i++) DagOp(s, i) = ImmediateInt(0);
    return s;
  }
  DAG buffer_;
  Word count_ = 0;
};

bool IsTop(DAG x) { return x == nullptr || x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1); }

DAG Operand(DAG message, Word k) { return DagLength(message) > k ? DagOp(message, k) : EmptyExpseq; }

int64_t KindOf(DAG word) {
  if (IsImmediate(word)) return ImmediateValue(word);
  // A big integer is no kind any sender builds.
  return -1;
}

void AddValues(Pieces &pieces, DAG values, bool quoteNames, int64_t width) {
  if (IsType(values, EXPSEQ)) {
    for (Word i = 1; i < DagLength(values); i++) {
      if (i > 1) pieces.Text(kPieceSeparator);
      pieces.Add(FormatTraceValue(DagOp(values, i), quoteNames, width));
    }
    return;
  }
  pieces.Add(FormatTraceValue(values, quoteNames, width));
}

// The thread id that leads an entry, exit or remembered-value line of a
// multithreaded kernel; 0 for a thread without a kernel-thread record.
DAG ThreadIdPiece() {
  _ThreadLocalData *state = CurrentThreadState();
  KernelThreadRecord *record = state != nullptr ? state->threadRecord : nullptr;
  return ImmediateInt(record != nullptr && record->id > 0 ? record->id : 0);
}

void AddNowIn(Pieces &pieces, DAG now, int64_t width) {
  if (IsTop(now)) {
    pieces.Text(kPieceNowTop);
  } else {
    pieces.Text(kPieceNowIn);
    pieces.Add(FormatTraceValue(now, true, width));
  }
}

// The compact display of a traceback frame, with the statement's location
// when line information is asked for.
DAG FrameListing(DAG name, DAG procedure, DAG statement) {
  DAG listing = ShowCompactPosition(name, statement);
  if (listing == nullptr) listing = naminstall(kPieceUnknownFrame);
  DAG file, line;
  if (KernelOptions.tracelineinfo != 0 && FindStatementSourceLocation(procedure, statement, &file, &line)) {
    std::string text = IsType(listing, NAME) || IsType(listing, STRING) ? DagText(listing) : "";
    text += kPieceBlank;
    text += DagText(FormatSourceLocation(file, line));
    listing = naminstall(text.c_str());
  }
  return listing;
}

void AddErrorObject(Pieces &pieces, DAG object) {
  if (!IsType(object, EXPSEQ)) {
    pieces.Add(object);
    return;
  }
  DAG elements = object;
  bool copied = false;
  DAG deconstruct = naminstall("ModuleDeconstruct");
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG e = DagOp(elements, i);
    if (!IsType(e, MODULE)) continue;
    DAG member = LookupModuleMemberValue(e, deconstruct, 1);
    if (member == nullptr) continue;
    if (!copied) {
      elements = ShallowCopyDag(elements);
      copied = true;
    }
    DagOp(elements, i) = eval(newFUNCTION(member, new2(DagTypeBits(EXPSEQ), e)), nullptr, CurrentThreadState());
  }
  if (IsJavaGui()) {
    pieces.Add(DagLength(elements) > 1 ? DagOp(elements, 1) : ImmediateInt(0));
    pieces.Add(FormatErrorToString(elements));
    return;
  }
  for (Word i = 1; i < DagLength(elements); i++) pieces.Add(DagOp(elements, i));
}

const char *StreamOf(int64_t kind) {
  switch (kind) {
    case kTraceKindInterrupt:
      return "INTERFACE_INTR";
    case kTraceKindInternalError:
      return "INTERFACE_ERROR";
    case kTraceKindBanner:
      return "INTERFACE_LOGO";
    case kTraceKindException:
      return "INTERFACE_EXCEPT";
    default:
      return "INTERFACE_DIAG";
  }
}

}  // namespace

int64_t TraceMaxWidth() {
  DAG value = GetNameValue(DebuggerName("max_width"));
  if (value == nullptr || !IsImmediate(value)) return 0;
  int64_t w = ImmediateValue(value);
  return w < 0 ? 0 : w;
}

DAG NewTraceMessage(TraceMessageKind kind, DAG a1, DAG a2, DAG a3, DAG a4) {
  Word typebits = DagTypeBits(DEBUG);
  DAG k = ImmediateInt(kind);
  auto or_empty = [](DAG x) { return x != nullptr ? x : EmptyExpseq; };
  switch (kind) {
    case kTraceKindInterrupt:
      return new2(typebits, k);
    case kTraceKindText:
    case kTraceKindLocals:
    case kTraceKindInternalError:
    case kTraceKindBanner:
    case kTraceKindException:
      return new3(typebits, k, or_empty(a1));
    case kTraceKindEnter:
    case kTraceKindBuiltin:
      return new4(typebits, k, or_empty(a1), or_empty(a2));
    case kTraceKindExit:
    case kTraceKindErrorExit:
    case kTraceKindCaught:
      return new5(typebits, k, or_empty(a1), or_empty(a2), or_empty(a3));
    default:
      return new6(typebits, k, or_empty(a1), or_empty(a2), or_empty(a3), or_empty(a4));
  }
}

DAG FormatTraceValue(DAG value, bool quoteNames, int64_t maxWidth) {
  if (quoteNames && IsType(value, NAME) && NameNeedsQuotes(DagText(value))) {
    std::string text = "`";
    text += DagText(value);
    text += "`";
    return naminstall(text.c_str());
  }
  if (maxWidth <= 0 || IsType(value, NAME)) return value;
  if (maxWidth > INT_MAX - 40) maxWidth = INT_MAX - 40;
  DAG shown = FormatToString("%.*A", new3(DagTypeBits(EXPSEQ), ImmediateInt(maxWidth + 40), value), NAME);
  const char *text = DagText(shown);
  size_t length = strlen(text);
  if (length <= size_t(maxWidth)) return naminstall(text);
  std::string cut, closers;
  for (size_t i = 0; i < size_t(maxWidth) && i < length; i++) {
    unsigned char c = text[i];
    cut.push_back(char(c));
    if (c == '(') closers.push_back(')');
    else if (c == '[') closers.push_back(']');
    else if (c == '{') closers.push_back('}');
    else if (!closers.empty() && c == (unsigned char)closers.back()) closers.pop_back();
  }
  cut += kPieceEllipsis;
  cut.append(closers.rbegin(), closers.rend());
  return naminstall(cut.c_str());
}

DAG AppendTraceValues(DAG pieces, DAG values, bool quoteNames, int64_t maxWidth) {
  Pieces grown;
  if (IsType(pieces, EXPSEQ))
    for (Word i = 1; i < DagLength(pieces); i++) grown.Add(DagOp(pieces, i));
  else if (pieces != nullptr)
    grown.Add(pieces);
  AddValues(grown, values, quoteNames, maxWidth);
  return grown.Sequence();
}

DAG TraceMessagePieces(DAG message, int64_t *kindOut) {
  int64_t w = TraceMaxWidth();
  int64_t kind = KindOf(DagOp(message, 1));
  *kindOut = kind;
  DAG a1 = Operand(message, 2), a2 = Operand(message, 3), a3 = Operand(message, 4), a4 = Operand(message, 5);
  bool mt = MultithreadedMode != 0;
  Pieces p;
  auto F = [&](DAG x) { p.Add(FormatTraceValue(x, true, w)); };
  auto L = [&](DAG x) { AddValues(p, x, true, w); };
  switch (kind) {
    case kTraceKindRemembered:
      if (mt) p.Add(ThreadIdPiece());
      if (IsTop(a1)) {
        p.Text(mt ? kPieceRememberedTopThread : kPieceRememberedTop);
        F(a2);
      } else {
        p.Text(mt ? kPieceRememberedInThread : kPieceRememberedIn);
        F(a1);
        p.Text(kPieceRememberedOf);
        F(a2);
      }
      p.Text(kPieceOpen);
      L(a3);
      p.Text(kPieceArrow);
      L(a4);
      break;
    case kTraceKindEnter:
      if (mt) p.Add(ThreadIdPiece());
      p.Text(mt ? kPieceEnterThread : kPieceEnter);
      F(a1);
      p.Text(kPieceArgs);
      L(a2);
      break;
    case kTraceKindExit:
      if (mt) p.Add(ThreadIdPiece());
      p.Text(mt ? kPieceExitThread : kPieceExit);
      F(a1);
      AddNowIn(p, a3, w);
      p.Text(kPieceResultIs);
      L(a2);
      p.Text(kPieceClose);
      break;
    case kTraceKindText:
    case kTraceKindBanner:
      p.Add(a1);
      break;
    case kTraceKindInterrupt:
      break;
    case kTraceKindLocals:
      p.Text(kPieceLocals);
      L(a1);
      break;
    case kTraceKindFrame: {
      DAG listing = FrameListing(a1, a3, a4);
      if (IsType(a2, NAME) && strcmp(DagText(a2), kPieceHidden) == 0) {
        p.Add(listing);
      } else {
        p.Text(kPieceBlank);
        F(a1);
        p.Text(kPieceCalledWith);
        L(a2);
        p.Text(kPieceNewline);
        p.Add(listing);
      }
      break;
    }
    case kTraceKindInternalError:
      p.Text(kPieceSystemError);
      AddValues(p, a1, false, w);
      break;
    case kTraceKindErrorExit:
      p.Text(kPieceErrorIn);
      F(a1);
      AddNowIn(p, a3, w);
      p.Text(kPieceResultIs);
      L(a2);
      p.Text(kPieceClose);
      break;
    case kTraceKindBuiltin:
      p.Text(kPieceExecute);
      F(a1);
      p.Text(kPieceArgs);
      L(LookupFrameValue(a2, CurrentThreadState()));
      break;
    case kTraceKindCaught:
      if (IsTop(a1)) {
        p.Text(kPieceCaughtTop);
      } else {
        p.Text(kPieceCaughtIn);
        F(a1);
      }
      if (IsType(a3, EXPSEQ) && DagLength(a3) > 1) {
        p.Text(kPieceThrownFrom);
        F(DagOp(a3, 1));
        p.Text(kPieceThrownClose);
      } else {
        p.Text(kPieceThrownTop);
      }
      p.Text(kPieceColon);
      L(a2);
      break;
    case kTraceKindException:
      AddErrorObject(p, a1);
      break;
    default:
      break;
  }
  DAG pieces = p.Sequence();
  // Records travel as their print form: the front end has no module to show.
  for (Word i = 1; i < DagLength(pieces); i++)
    if (IsRecord(DagOp(pieces, i))) DagOp(pieces, i) = prtprepro(DagOp(pieces, i), 0);
  return pieces;
}

DAG EmitTraceMessage(DAG message) {
  int64_t kind;
  DAG pieces = TraceMessagePieces(message, &kind);
  // Whether a file being read goes on after this error.
  if (kind == kTraceKindInterrupt) RaiseReadSyntaxError(0);
  else if (kind == kTraceKindInternalError || kind == kTraceKindException) RaiseReadSyntaxError(2);
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(newFUNCTION(naminstall(StreamOf(kind)), Simplify(pieces, 1, state)), 1, state);
}
