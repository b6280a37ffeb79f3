/* How the debugger's operations find the procedure they are given, and the
 * names under which the library debugger refers to procedures that have no
 * global name of their own. */
#pragma once

#include "store/dag.h"

/* The PROC that a procedure value, a name, an indexed name, a module (its
 * ModuleApply) or a chain of :: pairs stands for. When there is none: with
 * raise set, "procedure name expected"; otherwise null. */
DAG ResolveProcedure(DAG argument, int raise);

/* The value of the left side of a :: pair: a plain expression fully
 * evaluated, a chain followed member by member (0 for a member that is not
 * there, a non-module ends the walk with itself). */
DAG EvalMemberChain(DAG chain);

/* A name whose value is p: "unknown/%lX" of p's address (with _2, _3, ...
 * when another procedure holds that name), or for an encrypted p the local
 * name unknown holding a stand-in, so the body is never reachable by it. */
DAG NameAnonymousProcedure(DAG procedure);

/* "%A(%Q)" of name and p's parameters, then "::%A" of its return type. */
DAG OverloadMemberDisplayName(DAG name, DAG procedure);

/* The operation run on each member of an overloaded procedure: n and
 * condition as given, the member's own name and its procedure. */
typedef void (*OverloadMemberOperation)(DAG n, DAG memberName, DAG procedure, DAG condition);

/* Runs operation, each under its own error trap, for every member of an
 * overloaded procedure (members that are overloaded again are walked in
 * turn), each member first given its display name. Nonzero when it succeeded
 * for at least one member. */
int ForEachOverloadMember(DAG name, DAG procedure, DAG n, DAG condition, OverloadMemberOperation operation);

/* The same walk for an operation given each member's request as one record
 * ({n, condition, member's procedure, member's name}: SetBreakpointInOverload). */
struct BreakpointRequest;
int ForEachOverloadMember(DAG name, DAG procedure, DAG n, DAG condition, bool (*operation)(BreakpointRequest *));
