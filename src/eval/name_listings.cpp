// Global name listings: the names of one kind found in a copy of the NAME
// table (assigned, unassigned, user names, environment variables, commands),
// behind anames and unames, start-up's snapshot of assigned names, the
// library path's re-arming of library lookups and the debugger.
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/execution.h"
#include "parse/parse.h"

static const char kMsgListingKind[] = "invalid name listing kind %1";

// The names that had a value when the global state was built.
static DAG StartupNames = nullptr;
KOVRA_STATIC_ROOT(StartupNames);

namespace {

DAG ValueOf(DAG name) { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1); }

bool InStartupNames(DAG name) { return StartupNames != nullptr && Found(TableSearch(StartupNames, Word(name))); }

bool IsHistoryName(DAG name) {
  const char *t = DagText(name);
  return strcmp(t, "%") == 0 || strcmp(t, "%%") == 0 || strcmp(t, "%%%") == 0 || strcmp(t, "_ans") == 0;
}

bool BeginsWith(DAG name, const char *prefix) { return strncmp(DagText(name), prefix, strlen(prefix)) == 0; }

// A packed or squeezed record keeps its exports out of the command list.
constexpr Word kPackedRecordBits = HeaderBit(41) | HeaderBit(42);

DAG AppendCommands(DAG answer, DAG name, DAG value) {
  const char *text = DagText(name);
  bool hasSlash = strchr(text, '/') != nullptr;
  if (IsType(value, PROC)) {
    if (!hasSlash) answer = Append2(answer, strinstall(text));
    return answer;
  }
  answer = Append2(answer, strinstall(text));
  if ((value[0] & kPackedRecordBits) || hasSlash || strcmp(text, "Typesetting") == 0 || strcmp(text, "Physics") == 0)
    return answer;
  // The exports of a module instance: its first operand.
  DAG exports = DagOp(value, 1);
  if (!IsType(exports, EXPSEQ)) return answer;
  for (Word i = 1; i < DagLength(exports); i++) {
    DAG e = DagOp(exports, i);
    if (!IsType(e, NAME) || (e[0] & HeaderBit(41))) continue;
    std::string member = std::string(text) + ":-" + DagText(e);
    answer = Append2(answer, strinstall(member.c_str()));
  }
  return answer;
}

}  // namespace

DAG ListGlobalNames(int kind, DAG argument) {
  if (kind < 3 || kind > 9) KernelException(kMsgListingKind, ImmediateInt(kind));
  _ThreadLocalData *state = CurrentThreadState();
  DAG copy = RunLocked<ReadRegion>(NameTableLock, [] { return TableCopy(NameTable); });
  DAG answer = (kind == 5 || kind == 7) ? nullptr : NewExpseqOf(0);
  TableIterator it;
  if (StartTableIteration(copy, &it)) {
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG name = (DAG)pair[1];
      if (!IsType(name, NAME)) continue;
      DAG value = ValueOf(name);
      switch (kind) {
        case 3:
          if (argument == nullptr) {
            if (value != nullptr && !InStartupNames(name)) answer = Append2(answer, name);
          } else if ((value != nullptr || IsEnvironmentVariable(name)) && !IsHistoryName(name)) {
            DAG v = EvalName(name, true, nullptr, state);
            if (CheckType(v, argument)) answer = Append2(answer, name);
          }
          break;
        case 4:
          if (value == nullptr && !InStartupNames(name) && !IsEnvironmentVariable(name) &&
              strcmp(DagText(name), "_seed") != 0)
            answer = Append2(answer, name);
          break;
        case 5:
          if (value == nullptr && DagOp(name, 2) == EmptyExpseq) name[0] |= kNameNotLookedUpBit;
          break;
        case 6: {
          int strict = argument == ImmediateInt(1);
          if (value != nullptr && !InStartupNames(name) && IsUserName(name, strict)) answer = Append2(answer, name);
          break;
        }
        case 7:
          if (value != nullptr && value == argument) {
            TableDispose(copy);
            return name;
          }
          break;
        case 8:
          if (value != nullptr && BeginsWith(name, "_Env")) answer = Append2(answer, name);
          break;
        case 9:
          if (value != nullptr && !InStartupNames(name) && (IsType(value, PROC) || IsType(value, MODULE)))
            answer = AppendCommands(answer, name, value);
          break;
      }
    }
  }
  TableDispose(copy);
  return answer;
}

// The assigned names of listing kind 3, entered as the NAME table is walked:
// the global state is being built by its one thread, with collections barred,
// so the walk needs no copy of the table, and the names no sequence.
void RecordStartupNames() {
  DAG table = newhashtab(512);
  RunLocked<ReadRegion>(NameTableLock, [table] {
    TableIterator it;
    if (!StartTableIteration(NameTable, &it)) return;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG name = (DAG)pair[1];
      if (IsType(name, NAME) && ValueOf(name) != nullptr && !InStartupNames(name))
        TableInsert(table, Word(name), Word(ImmediateInt(1)));
    }
  });
  StartupNames = table;
}
