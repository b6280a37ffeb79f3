// Formatting to strings: the printf engine run into a growing text, for the
// texts of errors and warnings, for sprintf and String, and for turning any
// expression into a STRING or a NAME. A fault of the format is raised only
// after the engine has returned, and the partly built text is dropped.
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "eval/errors.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "store/heap.h"

namespace {

constexpr char kMsgFormatExpected[] = "format string expected";
constexpr char kFormatOneLine[] = "%A";
constexpr char kFormatOneLineLower[] = "%a";
constexpr char kFormatBytes[] = "%s";
// sprintf's arguments follow its operation number and its format.
constexpr int64_t kSprintfLastUsed = 2;
constexpr Word kSprintfOperation = 10;

// The text grows in the sink; only the finished text becomes a STRING.
struct FormatSink {
  DAG error;  // the engine's message, installed as a STRING; null while none
  std::string text;
};

void AppendCharToSink(void *data, uint32_t c) { AppendTextByte(&static_cast<FormatSink *>(data)->text, (char)c); }

void RecordEngineError(void *data, const char *message) {
  auto *s = static_cast<FormatSink *>(data);
  if (s->error == nullptr) s->error = strinstall(message);
}

DAG RunIntoText(const char *format, DAG arguments, int64_t count, int64_t lastUsed, DAG printerContext,
                bool asName) {
  FormatSink sink{nullptr, std::string()};
  FormatPrintf(AppendCharToSink, &sink, RecordEngineError, format, arguments, count, lastUsed, printerContext,
               nullptr);
  if (sink.error != nullptr) RaiseFormatMessage(DagText(sink.error));
  return asName ? naminstall(sink.text.c_str()) : strinstall(sink.text.c_str());
}

int64_t ElementCount(DAG arguments) {
  if (arguments == nullptr) return 0;
  return IsType(arguments, EXPSEQ) ? (int64_t)DagLength(arguments) - 1 : 1;
}

bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }

}  // namespace

void ReserveTextRoom(std::string *text, size_t more) {
  size_t need = text->size() + more;
  if (need <= text->capacity()) return;
  // Grown by doubling, so that a text built a byte at a time is checked
  // once per doubling, not once per byte.
  size_t room = text->capacity() * 2 > need ? text->capacity() * 2 : need;
  if (room / sizeof(Word) > kLengthMask) room = need;
  if (need / sizeof(Word) >= kLengthMask) RaiseStoreError(kMsgOutOfMemory);
  RefuseBeyondDataLimit(int64_t(room / sizeof(Word)) + 1);
  try {
    text->reserve(room);
  } catch (const std::bad_alloc &) {
    RaiseStoreError(kMsgOutOfMemory);
  } catch (const std::length_error &) {
    RaiseStoreError(kMsgOutOfMemory);
  }
}

DAG FormatToString(const char *format, DAG arguments, DagTypeId resultType) {
  return RunIntoText(format, arguments, ElementCount(arguments), 0, nullptr, resultType == NAME);
}

DAG FormatToStringWithExtra(const char *format, DAG arguments, int64_t count, int64_t lastUsed,
                            DAG printerContext) {
  return RunIntoText(format, arguments, count, lastUsed, printerContext, false);
}

DAG FormatExprWithExtra(const char *format, DAG expression, DAG printerContext) {
  DAG one = new2(DagTypeBits(EXPSEQ), expression);
  return RunIntoText(format, one, 1, 0, printerContext, false);
}

DAG ConvertExprToString(DAG x) {
  if (IsType(x, STRING)) return x;
  DAG one = new2(DagTypeBits(EXPSEQ), x);
  return RunIntoText(kFormatOneLine, one, 1, 0, nullptr, false);
}

DAG ConvertExprToName(DAG x, int lower, DAG printerContext) {
  if (!lower && IsType(x, NAME)) return x;
  DAG one = new2(DagTypeBits(EXPSEQ), x);
  return RunIntoText(lower ? kFormatOneLineLower : kFormatOneLine, one, 1, 0, printerContext, true);
}

DAG SprintfOperation(DAG arguments) {
  int64_t n = ElementCount(arguments);
  if (n < 2 || !IsText(DagOp(arguments, 2))) KernelException(kMsgFormatExpected);
  return FormatToStringWithExtra(DagText(DagOp(arguments, 2)), arguments, n, kSprintfLastUsed, nullptr);
}

DAG FormatViaIolib(const char *format, DAG arguments) {
  bool spread = IsType(arguments, EXPSEQ);
  Word values = arguments == nullptr ? 0 : spread ? DagLength(arguments) - 1 : 1;
  DAG call = newl2(values + 3, DagTypeBits(EXPSEQ));
  DagOp(call, 1) = ImmediateInt((int64_t)kSprintfOperation);
  DagOp(call, 2) = strinstall(format);
  for (Word i = 1; i <= values; i++) DagOp(call, i + 2) = spread ? DagOp(arguments, i) : arguments;
  return IolibBuiltin(call);
}

DAG StringBuiltin(DAG arguments) {
  int64_t n = ElementCount(arguments);
  if (n == 0) return strinstall("");
  DAG texts = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 1; i <= n; i++) {
    DAG x = IsType(arguments, EXPSEQ) ? DagOp(arguments, (Word)i) : arguments;
    DagOp(texts, (Word)i) =
        IsType(x, STRING) ? x : FormatViaIolib(IsByteVector(x) ? kFormatBytes : kFormatOneLineLower, x);
  }
  if (n == 1) return DagOp(texts, 1);
  std::string joined;
  for (int64_t i = 1; i <= n; i++) joined += DagText(DagOp(texts, (Word)i));
  return strinstall(joined.c_str());
}

int ReadCharFromCursor(void *cursor) {
  auto *c = static_cast<StringCursor *>(cursor);
  if (*c->at == '\0') return -1;
  return (unsigned char)*c->at++;
}
