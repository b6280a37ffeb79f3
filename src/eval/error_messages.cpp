// Error messages and locations: the template language of messages, the
// completion of error objects and their text, argument collection for kernel
// raises, the text that names where an error happened, the procedure an error
// is blamed on when modules hide their locals, and lasterrorlocus.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "io/io.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "tools/debug.h"

// A placeholder number is read up to this value; larger ones never name an
// argument, and reading them cannot overflow.
constexpr int64_t kMaxPlaceholderNumber = int64_t(1) << 31;
// Longest chain of `modulename` attributes followed; a longer one (or one that
// comes back to a name already seen) is a cycle of attributes, not a module.
constexpr int kMaxModuleNameChain = 64;

static const char kTemplateAllArguments[] = "%0";
static const char kTemplateArgumentsSuffix[] = ", %0";
static const char kNoArguments[] = "()";
static const char kArgumentSeparator[] = ", ";
// The source position after a warning's text: the file printed as plain text
// and the line, each an argument of its own.
static const char kSourcePositionSuffix[] = " |%%%lld:%%%lld|";
static const char kAnonymousProcedure[] = "anonymous procedure";
static const char kAnonymousModule[] = "anonymous module";
static const char kAnonymousPrefix[] = "anonymous ";
static const char kConnectorCalledFrom[] = "called from";
static const char kConnectorInstantiatedBy[] = "instantiated by";
static const char kFormatWithin[] = "%A within %A";
static const char kFormatCaller[] = "%A %s %A";
static const char kFormatCreatedIn[] = "%A created in %A";
static const char kNameModuleApply[] = "ModuleApply";
static const char kNameModulename[] = "modulename";
static const char kNameUnknown[] = "unknown";
static const char kNameNULL[] = "NULL";
static const char kNameTrue[] = "true";
static const char kNameFalse[] = "false";

int OpaqueModules = 1;
int KeepDebugInfo = 1;

static bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }
static bool IsEmptyExpseq(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }
static DAG NewExpseq(Word elements) { return newl2(elements + 1, DagTypeBits(EXPSEQ)); }

static DAG CopyExpseq(DAG x) {
  Word n = DagLength(x);
  DAG copy = NewExpseq(n - 1);
  memcpy(copy + 1, x + 1, (n - 1) * sizeof(Word));
  return copy;
}

bool IsNameWithText(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

// A NAME's value by the thread-local rule.
static DAG NameValue(DAG name) {
  return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
}

// ---------------------------------------------------------------------------
// Reading templates
// ---------------------------------------------------------------------------

enum PlaceholderKind { kNotPlaceholder, kPercentSign, kOneArgument, kAllArguments, kChoice };

struct Placeholder {
  PlaceholderKind kind;
  char sign;          // 0, '+' or '-'
  int64_t number;
  const char *end;    // the first character after the form
  const char *texts[3], *textEnds[3];  // the three texts of a choice
};

static const char *ReadPlaceholderNumber(const char *q, int64_t *number) {
  int64_t n = 0;
  for (; isdigit((unsigned char)*q); q++)
    if (n < kMaxPlaceholderNumber) n = n * 10 + (*q - '0');
  *number = n;
  return q;
}

// The form that starts at the per-cent sign p. Whether its number names an
// argument is the caller's question: only the caller knows how many there are.
static Placeholder ReadPlaceholder(const char *p) {
  Placeholder ph{};
  ph.kind = kNotPlaceholder;
  ph.end = p + 1;
  if (p[1] == '%') {
    ph.kind = kPercentSign;
    ph.end = p + 2;
    return ph;
  }
  if (p[1] == '{') {
    if (!isdigit((unsigned char)p[2])) return ph;
    const char *q = ReadPlaceholderNumber(p + 2, &ph.number);
    if (*q != '|') return ph;
    const char *bars[3];
    int found = 0;
    const char *close = q;
    for (; *close != '\0' && *close != '}'; close++)
      if (*close == '|' && found < 3) bars[found++] = close;
    if (*close != '}' || found < 3) return ph;
    ph.kind = kChoice;
    for (int i = 0; i < 3; i++) {
      ph.texts[i] = bars[i] + 1;
      ph.textEnds[i] = i < 2 ? bars[i + 1] : close;
    }
    ph.end = close + 1;
    return ph;
  }
  const char *q = p + 1;
  if (*q == '+' || *q == '-') ph.sign = *q++;
  if (!isdigit((unsigned char)*q)) return ph;
  ph.end = ReadPlaceholderNumber(q, &ph.number);
  // "%-0" is no form of its own: an ordinal of argument 0, which never exists.
  ph.kind = ph.number == 0 && ph.sign != '-' ? kAllArguments : kOneArgument;
  return ph;
}

static bool NamesArgument(const Placeholder &ph, int64_t count) { return ph.number >= 1 && ph.number <= count; }

bool HasErrorPlaceholder(const char *text) {
  for (const char *p = text; (p = strchr(p, '%')) != nullptr;) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    if (isdigit((unsigned char)p[1])) return true;
    if ((p[1] == '+' || p[1] == '-' || p[1] == '{') && isdigit((unsigned char)p[2])) return true;
    p++;
  }
  return false;
}

// The template rewritten so that it expands alike with more arguments after
// the given count: "%0" becomes the explicit list, and every per-cent sign
// that the expansion would copy as text is doubled.
static std::string FixTemplateArgumentCount(const char *text, int64_t count) {
  std::string out;
  for (const char *p = text; *p != '\0';) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    Placeholder ph = ReadPlaceholder(p);
    bool copy = false;
    switch (ph.kind) {
      case kPercentSign:
        copy = true;
        break;
      case kAllArguments:
        if (count == 0) out += kNoArguments;
        for (int64_t i = 1; i <= count; i++) {
          if (i > 1) out += kArgumentSeparator;
          out += '%';
          if (ph.sign == '+') out += '+';
          out += std::to_string(i);
        }
        p = ph.end;
        continue;
      case kOneArgument:
      case kChoice:
        copy = NamesArgument(ph, count);
        break;
      case kNotPlaceholder:
        break;
    }
    if (copy) {
      out.append(p, size_t(ph.end - p));
      p = ph.end;
    } else {
      out += "%%";
      p++;
    }
  }
  return out;
}

// Answers -1 for the "%0" form: then every argument before the first null counts.
static int64_t CountTemplateArguments(const char *text) {
  int64_t count = 0;
  for (const char *p = text; (p = strchr(p, '%')) != nullptr;) {
    Placeholder ph = ReadPlaceholder(p);
    if (ph.kind == kAllArguments) return -1;
    if (ph.kind == kOneArgument && ph.number > count) count = ph.number;
    // The choice counts nothing; its texts are scanned like any other text.
    p = ph.kind == kPercentSign || ph.kind == kOneArgument ? ph.end : p + 1;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Error objects
// ---------------------------------------------------------------------------

DAG NormalizeErrorObject(DAG object) {
  Word n = DagLength(object);
  if (n <= 2) return new3(DagTypeBits(EXPSEQ), n == 2 ? DagOp(object, 1) : ImmediateInt(0),
                          strinstall(kTemplateAllArguments));
  DAG message = DagOp(object, 2);
  if (!IsText(message)) {
    DAG copy = NewExpseq(n);
    DagOp(copy, 1) = DagOp(object, 1);
    DagOp(copy, 2) = strinstall(kTemplateAllArguments);
    memcpy(copy + 3, object + 2, (n - 2) * sizeof(Word));
    return copy;
  }
  DAG completed = message;
  if (n >= 4 && !HasErrorPlaceholder(DagText(message)))
    completed = strinstall((std::string(DagText(message)) + kTemplateArgumentsSuffix).c_str());
  else if (IsType(message, NAME))
    completed = strinstall(DagText(message));
  if (completed == message) return object;
  DAG copy = CopyExpseq(object);
  DagOp(copy, 2) = completed;
  return copy;
}

// The text of an error object: its template completed as NormalizeErrorObject
// completes it, then expanded with the arguments printed by the 1-D printer.
// A bare text is a template without arguments.
DAG FormatErrorToString(DAG object) {
  if (IsText(object)) object = new3(DagTypeBits(EXPSEQ), ImmediateInt(0), object);
  if (!IsType(object, EXPSEQ) || DagLength(object) < 2) return strinstall("");
  DAG sequence = NormalizeErrorObject(object);
  ErrorTextRecord record{NewLongString(), 0};
  ExpandErrorTemplate(&record, sequence);
  return StringToKString(record.text);
}

const char *LastErrorMessage(_ThreadLocalData *state) {
  static thread_local std::string message;
  DAG last = LastException(state);
  message = last != nullptr ? DagText(FormatErrorToString(last)) : "";
  return message.c_str();
}

DAG CollectErrorArguments(const char *text, va_list args, Word leading) {
  int64_t count = CountTemplateArguments(text);
  if (count < 0) {
    va_list scan;
    va_copy(scan, args);
    count = 0;
    while (va_arg(scan, DAG) != nullptr) count++;
    va_end(scan);
  }
  // The arguments stay reachable from the caller's va_list area while the
  // sequence is built.
  DAG sequence = NewExpseq(leading + Word(count));
  DAG emptyName = count > 0 ? naminstall("") : nullptr;
  bool ended = false;
  for (int64_t i = 0; i < count; i++) {
    // After a null argument nothing more is read: the caller passed no more.
    DAG argument = ended ? nullptr : va_arg(args, DAG);
    if (argument == nullptr) {
      ended = true;
      argument = emptyName;
    } else if (IsType(argument, EXPSEQ)) {
      Word n = DagLength(argument);
      if (n == 1)
        argument = naminstall(kNameNULL);
      else if (n == 2)
        argument = DagOp(argument, 1);
      else
        argument = new3(DagTypeBits(FUNCTION), emptyName,
                        IsStackNode(argument) ? Simplify(argument, 1, CurrentThreadState()) : argument);
    }
    DagOp(sequence, leading + Word(i) + 1) = argument;
  }
  return sequence;
}

// The location formats ("%A within %A", "%A %s %A", "%A created in %A")
// through the printf engine, answering an installed NAME.
// A missing part prints as nothing.
static DAG FormatToString(const char *format, DAG a, DAG b, DAG c = nullptr) {
  DAG none = naminstall("");
  DAG arguments = c != nullptr ? new4(DagTypeBits(EXPSEQ), a != nullptr ? a : none, b != nullptr ? b : none, c)
                               : new3(DagTypeBits(EXPSEQ), a != nullptr ? a : none, b != nullptr ? b : none);
  return FormatToString(format, arguments, NAME);
}

// X of the attribute `modulename` = X of a NAME, or null (the attribute
// reader of the evaluator takes this over).
static DAG GetModuleNameAttribute(DAG x) {
  if (!IsType(x, NAME)) return nullptr;
  DAG attributes = DagOp(x, 2);
  DAG global = naminstall(kNameModulename);
  auto isModulenameEquation = [global](DAG e) {
    if (!IsType(e, EQUATION)) return false;
    DAG left = DagOp(e, 1);
    return left == global || (IsNameWithText(left, kNameModulename) && !(left[0] & kSimplifiedBit));
  };
  if (isModulenameEquation(attributes)) return DagOp(attributes, 2);
  if (IsType(attributes, EXPSEQ))
    for (Word i = DagLength(attributes) - 1; i >= 1; i--)
      if (isModulenameEquation(DagOp(attributes, i))) return DagOp(DagOp(attributes, i), 2);
  return nullptr;
}

// The line-information sequence of a PROC (word 10) or MODDEF (word 6), or
// null.
static DAG GetDefinitionLineInfo(DAG definition) {
  Word word = IsType(definition, PROC) ? 10 : IsType(definition, MODDEF) ? 6 : 0;
  if (word == 0 || DagLength(definition) <= word) return nullptr;
  DAG info = DagOp(definition, word);
  if (!IsType(info, EXPSEQ) || DagLength(info) <= 2 || !IsType(DagOp(info, 1), LIST)) return nullptr;
  return info;
}

// ---------------------------------------------------------------------------
// Locations
// ---------------------------------------------------------------------------

static bool IsAnonymousName(DAG name) {
  return name == nullptr || IsEmptyExpseq(name) || IsNameWithText(name, kNameUnknown);
}

static DAG AnonymousDefinitionName(DAG definition) {
  return naminstall(IsType(definition, MODDEF) ? kAnonymousModule : kAnonymousProcedure);
}

// An anonymous procedure with the option `procname` ends the walk: its
// callers cannot name it better. The kind is bits 1-3 of the option word
// (the first element of PROC word 3), 5 for `procname`.
static bool HasProcnameOption(DAG proc) {
  constexpr Word kKindMask = 14, kProcnameKind = 5;
  if (!IsType(proc, PROC) || DagLength(proc) < 4) return false;
  DAG options = DagOp(proc, 3);
  if (!IsType(options, EXPSEQ) || DagLength(options) < 2 || !IsImmediate(DagOp(options, 1))) return false;
  return ((Word)DagOp(options, 1) & kKindMask) == 2 * kProcnameKind;
}

// The callers' part of a location: from the activation outwards, each
// procedure joined to the one it was called from, up to a named one.
static DAG LocationOfActivations(ActivationRecord *activation) {
  DAG text = nullptr;
  ActivationRecord *inner = nullptr;
  for (ActivationRecord *a = activation; a != nullptr && a->parent != nullptr; inner = a, a = a->parent) {
    DAG name = a->procname;
    bool anonymous = IsAnonymousName(name);
    if (anonymous) {
      name = AnonymousDefinitionName(a->thisproc);
    } else if (IsNameWithText(name, kNameModuleApply)) {
      DAG module = GetModuleNameAttribute(name);
      if (module != nullptr) name = module;
    }
    if (text == nullptr) {
      text = name;
    } else {
      const char *connector = IsType(inner->thisproc, MODDEF) ? kConnectorInstantiatedBy : kConnectorCalledFrom;
      text = FormatToString(kFormatCaller, text, strinstall(connector), name);
    }
    if (!anonymous || HasProcnameOption(a->thisproc)) break;
  }
  return text != nullptr ? text : ImmediateInt(0);
}

static ActivationRecord *CurrentActivation(_ThreadLocalData *state) {
  return state->currentCatchFrame != nullptr ? state->currentCatchFrame->activation : nullptr;
}

static DefinitionRecord *DefinitionChain(_ThreadLocalData *state) {
  return state->OuterProcedureContext != nullptr ? state->OuterProcedureContext : state->ProcedureContext;
}

DAG LocationOfCurrentProcedure(_ThreadLocalData *state) {
  DAG text = nullptr;
  for (DefinitionRecord *r = DefinitionChain(state); r != nullptr; r = r->enclosing) {
    bool named = !IsAnonymousName(r->name);
    DAG name = named ? r->name : AnonymousDefinitionName(r->definition);
    text = text == nullptr ? name : FormatToString(kFormatWithin, text, name);
    if (named) break;
  }
  if (text == nullptr) return LocationOfActivations(CurrentActivation(state));
  if (IsType(text, NAME) && strncmp(DagText(text), kAnonymousPrefix, strlen(kAnonymousPrefix)) == 0) {
    DAG callers = LocationOfActivations(CurrentActivation(state));
    if (callers != ImmediateInt(0)) text = FormatToString(kFormatCreatedIn, text, callers);
  }
  return text;
}

// The names met along a chain of `modulename` attributes.
struct SeenNames {
  DAG names[kMaxModuleNameChain];
  int count = 0;
  // False when the name was seen already or the chain is too long to follow.
  bool Add(DAG name) {
    for (int i = 0; i < count; i++)
      if (names[i] == name) return false;
    if (count == kMaxModuleNameChain) return false;
    names[count++] = name;
    return true;
  }
};

static bool IsHiddenModuleLocalIn(DAG name, SeenNames &seen) {
  while (IsType(name, TABLEREF)) name = DagOp(name, 1);
  if (!IsType(name, NAME) || IsNameWithText(name, kNameModuleApply)) return false;
  DAG module = GetModuleNameAttribute(name);
  if (module == nullptr || !seen.Add(name)) return false;
  if (IsType(module, NAME)) {
    if (IsHiddenModuleLocalIn(module, seen)) return true;
    module = NameValue(module);
  }
  return IsType(module, MODULE) && DagLength(module) > 3 && FindInExpseq(DagOp(module, 3), name) > 0;
}

bool IsHiddenModuleLocal(DAG name) {
  int opaque = RunLocked<MutexRegion>(KernelOptionsMutex, [] { return OpaqueModules; });
  if (!opaque) return false;
  SeenNames seen;
  return IsHiddenModuleLocalIn(name, seen);
}

// Moves past hidden module locals towards the callers.
static void SkipHiddenModuleLocals(DAG *name, ActivationRecord **activation) {
  while (*activation != nullptr && (*activation)->parent != nullptr && IsHiddenModuleLocal(*name)) {
    *activation = (*activation)->parent;
    *name = (*activation)->procname;
  }
}

static DAG LocationOrZero(DAG name) { return name == nullptr || IsEmptyExpseq(name) ? ImmediateInt(0) : name; }

DAG ResolveModuleApplyName(DAG name, ActivationRecord *activation) {
  SeenNames seen;
  for (;;) {
    SkipHiddenModuleLocals(&name, &activation);
    if (!IsNameWithText(name, kNameModuleApply)) break;
    DAG module = GetModuleNameAttribute(name);
    if (module == nullptr || module == name || !seen.Add(name)) break;
    name = module;
  }
  return LocationOrZero(name);
}

DAG ResolveErrorProcedureName(DAG name, ActivationRecord *activation) {
  SkipHiddenModuleLocals(&name, &activation);
  if (IsNameWithText(name, kNameModuleApply)) {
    DAG module = GetModuleNameAttribute(name);
    if (module != nullptr) name = ResolveModuleApplyName(module, activation);
  }
  return LocationOrZero(name);
}

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------

// The definition and statement that failed: the innermost definition being
// checked that has line information, else the innermost running procedure
// that has it and is at a statement.
static bool FindFailingStatement(_ThreadLocalData *state, DAG *definition, DAG *statement) {
  for (DefinitionRecord *r = DefinitionChain(state); r != nullptr; r = r->enclosing)
    if (GetDefinitionLineInfo(r->definition) != nullptr) {
      *definition = r->definition;
      *statement = ImmediateInt(r->statementNumber);
      return true;
    }
  for (ActivationRecord *a = CurrentActivation(state); a != nullptr && a->parent != nullptr; a = a->parent)
    if (GetDefinitionLineInfo(a->thisproc) != nullptr && a->statement != nullptr && !IsEmptyExpseq(a->statement)) {
      *definition = a->thisproc;
      *statement = a->statement;
      return true;
    }
  return false;
}

DAG NewErrorLocus(DAG file, DAG line, DAG statement, _ThreadLocalData *state) {
  DAG flag = naminstall(IsType(statement, ERROR) ? kNameTrue : kNameFalse);
  DAG list = new2(DagTypeBits(LIST), new4(DagTypeBits(EXPSEQ), file, line, flag));
  return Simplify(list, 1, state);
}

void RecordStatementLocus(DAG definition, DAG statement, _ThreadLocalData *state) {
  DAG file, line;
  DAG locus = nullptr;
  if (FindStatementSourceLocation(definition, statement, &file, &line))
    locus = NewErrorLocus(file, line, statement, state);
  WriteErrorName(state->lasterrorlocusName, locus);
}

DAG AppendSourcePosition(DAG object, DAG file, DAG line) {
  if (!IsType(object, EXPSEQ) || DagLength(object) < 3 || !IsText(DagOp(object, 2))) return object;
  const char *message = DagText(DagOp(object, 2));
  size_t length = strlen(message);
  if (length == 0 || message[length - 1] == '|') return object;
  // The ", %0" of a message without placeholder must see the old arguments
  // only, so the object is completed before two arguments are added.
  object = NormalizeErrorObject(object);
  Word n = DagLength(object);
  long long count = (long long)n - 3;
  std::string text = FixTemplateArgumentCount(DagText(DagOp(object, 2)), count);
  char suffix[sizeof kSourcePositionSuffix + 40];
  snprintf(suffix, sizeof suffix, kSourcePositionSuffix, count + 1, count + 2);
  text += suffix;
  DAG copy = NewExpseq(n + 1);
  memcpy(copy + 1, object + 1, (n - 1) * sizeof(Word));
  DagOp(copy, 2) = strinstall(text.c_str());
  DagOp(copy, n) = file;
  DagOp(copy, n + 1) = line;
  return copy;
}

void RecordErrorLocus(DAG *warning, _ThreadLocalData *state) {
  if (!KeepDebugInfo) return;
  // An error keeps the position of its first raise.
  if (warning == nullptr && LastErrorLocus(state) != nullptr) return;
  DAG definition, statement;
  if (!FindFailingStatement(state, &definition, &statement)) return;
  if (warning == nullptr) {
    RecordStatementLocus(definition, statement, state);
    return;
  }
  DAG file, line;
  if (FindStatementSourceLocation(definition, statement, &file, &line))
    *warning = AppendSourcePosition(*warning, file, line);
}
