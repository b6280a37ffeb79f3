// The expansion of an error's message template into the text a user reads:
// placeholders %N, %+N, %-N, %{N|...} and %0 filled with the error's
// arguments, each printed in one line by the 1-D printer.
#include <cstdio>

#include "eval/errors.h"
#include "parse/parse.h"
#include "print/print.h"

// Arguments are printed on one line however long: the printer's width.
constexpr int kErrorArgumentWidth = 2147483647;

static const char kFormatPrintingError[] = "Printing error, %s\n";
static const char kFormatOrdinal[] = "%lld%s";
static const char kOrdinalOfOther[] = "-th";
static const char kArgumentSeparator[] = ", ";
static const char kNoArguments[] = "()";

void ErrorTextPutChar(void *data, int c) {
  auto *record = static_cast<ErrorTextRecord *>(data);
  record->text = AppendToString(record->text, c);
  record->count++;
}

void PrintingErrorCallback(void *data, const char *message) {
  if (message != nullptr && message[0] != '\0') printf(kFormatPrintingError, message);
}

const char *ErrorOrdinalSuffix(int64_t v) {
  int64_t hundreds = v % 100, tens = v % 10;
  bool late = hundreds > 20;
  if (hundreds == 1 || (late && tens == 1)) return "st";
  if (hundreds == 2 || (late && tens == 2)) return "nd";
  if (hundreds == 3 || (late && tens == 3)) return "rd";
  return "th";
}

static void PutText(ErrorTextRecord *record, const char *text) {
  for (; *text != '\0'; text++) ErrorTextPutChar(record, (unsigned char)*text);
}

static bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

static bool IsCallOfEmptyName(DAG x) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && DagText(DagOp(x, 1))[0] == '\0';
}

static void PrintArgument(ErrorTextRecord *record, DAG argument, uint32_t flags) {
  PrintKovra(argument, ErrorTextPutChar, PrintingErrorCallback, kErrorArgumentWidth, flags, nullptr, record);
}

// %N: plain for names, strings and a call of the empty name (a sequence
// argument); the top level unquoted for everything else.
static void PrintPlainArgument(ErrorTextRecord *record, DAG a) {
  PrintArgument(record, a, (IsText(a) || IsCallOfEmptyName(a)) ? kPrintPlain : kPrintQuoteLevelOne);
}

// %+N: names and strings quoted as they need.
static void PrintQuotedArgument(ErrorTextRecord *record, DAG a) {
  if (IsText(a))
    PrintArgument(record, a, 0);
  else
    PrintPlainArgument(record, a);
}

static void PrintOrdinalArgument(ErrorTextRecord *record, DAG a) {
  if (IsImmediate(a) && ImmediateValue(a) >= 0) {
    char text[32];
    snprintf(text, sizeof text, kFormatOrdinal, (long long)ImmediateValue(a), ErrorOrdinalSuffix(ImmediateValue(a)));
    PutText(record, text);
    return;
  }
  PrintPlainArgument(record, a);
  PutText(record, kOrdinalOfOther);
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void ExpandErrorTemplate(ErrorTextRecord *record, DAG sequence) {
  Word n = DagLength(sequence);
  if (n < 3 || !IsText(DagOp(sequence, 2))) return;
  const char *p = DagText(DagOp(sequence, 2));
  auto argument = [sequence](int64_t k) { return DagOp(sequence, Word(k) + 2); };
  while (*p != '\0') {
    if (*p != '%') {
      ErrorTextPutChar(record, (unsigned char)*p++);
      continue;
    }
    if (p[1] == '%') {
      ErrorTextPutChar(record, '%');
      p += 2;
      continue;
    }
    char sign = 0;
    const char *q = p + 1;
    if (*q == '+' || *q == '-' || *q == '{') sign = *q++;
    if (!IsDigit(*q)) {
      ErrorTextPutChar(record, '%');
      p++;
      continue;
    }
    // The number may only grow while it names an argument that exists.
    int64_t number = 0;
    bool exists = true;
    for (; IsDigit(*q); q++) {
      number = number * 10 + (*q - '0');
      if (Word(number) + 2 >= n) {
        exists = false;
        break;
      }
    }
    if (!exists) {
      ErrorTextPutChar(record, '%');
      p++;
      continue;
    }
    if (sign == '{') {
      // %{N|t0|t1|t2}: three bars before the closing brace.
      const char *bars[3];
      int found = 0;
      const char *close = q;
      for (; *close != '\0' && *close != '}'; close++)
        if (*close == '|' && found < 3) bars[found++] = close;
      if (*close != '}' || found < 3 || number == 0) {
        for (; p < q; p++) ErrorTextPutChar(record, (unsigned char)*p);
        continue;
      }
      DAG a = argument(number);
      int choice = a == ImmediateInt(0) ? 0 : a == ImmediateInt(1) ? 1 : 2;
      const char *end = choice < 2 ? bars[choice + 1] : close;
      for (const char *t = bars[choice] + 1; t < end; t++) ErrorTextPutChar(record, (unsigned char)*t);
      p = close + 1;
      continue;
    }
    p = q;
    if (number == 0) {
      if (n == 3) PutText(record, kNoArguments);
      for (Word k = 1; k + 2 < n; k++) {
        if (k > 1) PutText(record, kArgumentSeparator);
        if (sign == '+')
          PrintQuotedArgument(record, argument(int64_t(k)));
        else
          PrintPlainArgument(record, argument(int64_t(k)));
      }
    } else if (sign == '+') {
      PrintQuotedArgument(record, argument(number));
    } else if (sign == '-') {
      PrintOrdinalArgument(record, argument(number));
    } else {
      PrintPlainArgument(record, argument(number));
    }
  }
}
