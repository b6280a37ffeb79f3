// Shared pieces of the statement executor and procedure calls: the installed
// names they compare by identity, stream calls, the three error names saved
// and restored as one, and the kernel options they read.
#include <atomic>
#include <cstring>

#include "eval/execution.h"

char ExecutionTrapMarker;

static ExecutionNames MakeNames() {
  ExecutionNames n;
  n.restart = naminstall("restart");
  n.local = naminstall("_local");
  n.noHistory = naminstall("_NO%%%");
  n.interfaceResult = naminstall("INTERFACE_RESULT");
  n.interfaceWarn = naminstall("INTERFACE_WARN");
  n.interfaceInfo = naminstall("INTERFACE_INFO");
  n.encoding = naminstall("encoding");
  n.inputencoding = naminstall("inputencoding");
  n.factorial = naminstall("factorial");
  n.readlib = naminstall("readlib");
  n.libname = naminstall("libname");
  n.timeExpired = strinstall("time expired");
  n.gotoName = naminstall("goto");
  n.stat = naminstall("_stat");
  n.fcnIdx = naminstall("_FCN_IDX");
  n.printlevel = naminstall("printlevel");
  n.assertlevel = naminstall("assertlevel");
  n.debugName = naminstall("DEBUG");
  n.breakToDebugger = naminstall("_BreakToDebugger");
  n.trueName = naminstall("true");
  n.falseName = naminstall("false");
  n.failName = naminstall("FAIL");
  n.protectedName = naminstall("protected");
  n.object = naminstall("object");
  n.indexOperator = naminstall("?[]");
  n.modulename = naminstall("modulename");
  n.moduleApply = naminstall("ModuleApply");
  n.expects = naminstall("expects");
  n.seq = naminstall("seq");
  n.depends = naminstall("depends");
  n.coerce = naminstall("coerce");
  n.evaln = naminstall("evaln");
  n.uneval = naminstall("uneval");
  n.name = naminstall("name");
  n.nullName = naminstall("NULL");
  n.marker = naminstall(" $");
  n.unspecified = strinstall("unspecified error");
  return n;
}

const ExecutionNames &ExecNames() { return NamesOfTheTable<ExecutionNames, MakeNames>(); }

DAG NewExpseqOf(Word count) {
  DAG s = newl2(count + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= count; i++) DagOp(s, i) = nullptr;
  return s;
}

void AppendNameAttribute(DAG name, DAG attribute) {
  DAG attributes = (DAG)name[2];
  if (attributes == nullptr || IsEmptySequence(attributes)) {
    name[2] = (Word)attribute;
    return;
  }
  Word had = IsType(attributes, EXPSEQ) ? DagLength(attributes) - 1 : 1;
  DAG joined = NewExpseqOf(had + 1);
  for (Word i = 1; i <= had; i++) DagOp(joined, i) = IsType(attributes, EXPSEQ) ? DagOp(attributes, i) : attributes;
  DagOp(joined, had + 1) = attribute;
  name[2] = (Word)joined;
}

DAG NewStreamCall(DAG name, DAG arguments) { return newFUNCTION(name, arguments); }

ErrorNameValues SaveErrorNames(_ThreadLocalData *state) {
  return ErrorNameValues{ReadErrorName(state->lasterrorName), ReadErrorName(state->lastexceptionName),
                         ReadErrorName(state->lasterrorlocusName)};
}

void RestoreErrorNames(const ErrorNameValues &v, _ThreadLocalData *state) {
  WriteErrorName(state->lasterrorName, v.lasterror);
  WriteErrorName(state->lastexceptionName, v.lastexception);
  WriteErrorName(state->lasterrorlocusName, v.lasterrorlocus);
}

void ClearErrorNames(_ThreadLocalData *state) { RestoreErrorNames(ErrorNameValues{nullptr, nullptr, nullptr}, state); }

const char *LastExceptionText(_ThreadLocalData *state) {
  DAG last = ReadErrorName(state->lastexceptionName);
  if (IsType(last, NAME) || IsType(last, STRING)) return DagText(last);
  return "";
}

bool StackLimitExceeded(_ThreadLocalData *state) {
  if (state->stackBase == nullptr) return false;
  CheckStackDepth(state);
  return false;
}
