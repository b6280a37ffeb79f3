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
// The procedure called with one argument; answers its value.
DAG CallProcedure1(DAG procedure, DAG a, _ThreadLocalData *state);
// Stores a value into a field of a packed or squeezed record.
void StoreRecordField(DAG record, DAG member, DAG recordExpression, int flag, DAG value);
// For an ordinary module the member's NAME when it holds a procedure (a member
// holding a module is searched for that module's ModuleApply), else null; for
// a packed or squeezed record the procedure itself.
DAG GetRecordMember(DAG module, DAG name);
// The method of that name of the first object among the node's operands, or null.
DAG FindObjectMethodInArgs(DAG operatorName, DAG node);

// The procedure called with two arguments; answers its value.
DAG CallProcedure2(DAG procedure, DAG a, DAG b, _ThreadLocalData *state);
// A module instance of a definition (its parameters and name given).
DAG InstantiateModule(DAG definition, DAG parameters, DAG name, _ThreadLocalData *state);
// The module's member named by name (a NAME), or null.
DAG FetchRecordField(DAG module, DAG name, DAG selection, int flag);
// The method of an object among the arguments that overrides the function, or null.
DAG FindObjectMethodForCall(DAG functionName, DAG arguments);
