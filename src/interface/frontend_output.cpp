// Output that kernel code sends outside a statement's ordinary path: raw
// characters through the innermost entry of the thread's interface stack,
// and the help databases that belong to the library path.
#include <set>
#include <string>

#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "simplify/simplify.h"

static DAG Request(const char *name, DAG arguments) { return newFUNCTION(naminstall(name), arguments); }

int SendInterfaceChars(const char *text, int flush) {
  DAG string = strinstall(text != nullptr ? text : "");
  DAG arguments = flush ? new3(DagTypeBits(EXPSEQ), string, strinstall("flush")) : new2(DagTypeBits(EXPSEQ), string);
  SendToInnermost(Request("INTERFACE_CHAR", arguments), CurrentThreadState());
  return 1;
}

void WriteInterfaceText(const char *text) { SendInterfaceChars(text, 0); }

// Until library archives are registered as repositories every libname entry
// is one that no repository knows: its help database is "kovra.help" in it.
static std::string HelpFileOf(const char *entry) { return std::string(entry) + "/kovra.help"; }

void SetUpHelpPath() {
  DAG libname = naminstall("libname");
  DAG value = GetNameValue(libname);
  if (value == nullptr) value = EmptyExpseq;
  DAG sequence = newl2(1, DagTypeBits(EXPSEQ));
  sequence = Append2(sequence, strinstall("setpath"));
  std::set<std::string> seen;
  Word n = IsType(value, EXPSEQ) ? DagLength(value) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG element = IsType(value, EXPSEQ) ? DagOp(value, i) : value;
    if (!IsType(element, STRING) && !IsType(element, NAME)) continue;
    std::string help = HelpFileOf(DagText(element));
    if (!seen.insert(help).second) continue;
    sequence = Append2(sequence, strinstall(help.c_str()));
  }
  sequence = Simplify(sequence, 1, CurrentThreadState());
  SendToInnermost(Request("INTERFACE_HELP", sequence), CurrentThreadState());
}
