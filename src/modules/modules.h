// Loops, modules and objects: the services the rest of the kernel uses.
#pragma once

#include "store/dag.h"

// The binding entry for a NAME in a binding table (an EXPSEQ of bindings
// sorted by name text), or null. An entry is a node whose word 1 is the bound
// key (a NAME, or an ASSIGN or DCOLON whose word 1 is the name) and whose word
// 3 is the bound value.
Word *FindBinding(DAG table, DAG name, int flag);
// For a module definition whose first option is object(Base): puts the base
// object's locals, exports and globals in front of the definition's and its
// static locals and exports in front of *staticLocals and *staticExports;
// *addedLocals and *addedExports receive how many entries it put there.
void InheritBaseObject(DAG name, DAG moddef, DAG *staticLocals, DAG *staticExports, int64_t *addedLocals,
                       int64_t *addedExports, _ThreadLocalData *state);

// The member of a module with the given name, or null.
DAG LookupModuleMember(DAG module, DAG name);
// The procedure called with the arguments (an EXPSEQ); answers its value.
DAG CallProcedureSeq(DAG procedure, DAG arguments);

// The binding equations name = value of a `use` statement's bindings operand
// (mode 1 for use statements).
DAG BuildBindingEquations(DAG bindings, int mode, Word simplifierMode);
// A new binding list sorted by name text, later bindings replacing earlier
// ones of the same name.
DAG MergeBindingLists(DAG current, DAG equations, int flag1, int flag2);
