// The compiled form of counted loops. When a counted loop starts, its body is
// translated once into statements whose expressions are flat programs of real
// operations on the frame's slots (locals, parameters, the loop variable) and
// constants, and the loop runs that form pass by pass.
//
// Every compiled expression is pure: it reads slots and computes doubles, and
// takes exactly the real paths the walk takes for the same operands (the
// plain sum, product and quotient of two real values whose result is a
// number, the comparisons of two real numbers). Whatever leaves those paths (an
// operand that is not a real number, a NaN, a division by zero, anything that
// could reach the numeric events) abandons the expression before anything was
// stored, and the walk evaluates that same expression (or its whole statement)
// from the start, in its place in the order of evaluation: the results, bits,
// events and errors are the walk's. Calls of the common hardware functions of
// one argument (sin, exp, ln, sqrt, ...) are compiled where the name is the
// global one the walk's table answers on every pass: the function is called as
// the walk calls it, on arguments where it can raise no event, and only a
// real, finite result is kept. Statements the compiled form does not cover
// (other calls, indexed assignments, error, ...) run through the walk as they
// stand. The safe points of the walk are kept, one for one: before each
// assignment, if and loop, and once per pass.
//
// The program lives for one run of the loop; the DAGs it names are parts of
// the loop's body, which the caller's frame keeps alive.
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "hfloat/evalhf_core.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_functions.h"
#include "numbers/numbers.h"

namespace {

// Loops shorter than this are walked: compiling costs about as much as a few
// passes of the walk.
constexpr double kMinimumCompiledPasses = 16;
// A body that would need more than this is walked.
constexpr size_t kMaximumOperations = 4096;
// No operand (a part the compiled form does not cover).
constexpr int32_t kNoValue = INT32_MIN;

std::atomic<int> gCompilationMode{1};
std::atomic<int64_t> gCompiledStatements{0}, gWalkedStatements{0}, gCompiledLoops{0};
// The counters are for tests; counting costs a relaxed add per statement only
// while a test asked for them.
std::atomic<bool> gCounting{false};

// ---- Expression programs ----

// Operands name a place: t[n] for n >= 0 (constants and temporaries), the
// real part of slot -n - 1 of the program's slot table for n < 0. Once the
// program is complete its operands are linked to addresses.
enum OpCode : uint8_t {
  kOpGuard,          // the slots a and b hold real numbers
  kOpGuardNumbers,   // the same, a NaN allowed (every use of a and b gives a NaN a NaN)
  kOpAdd,            // d = a + b
  kOpSubtract,       // d = a - b
  kOpMultiply,       // d = a * b
  kOpDivide,         // d = a / b, b nonzero
  kOpDivideByConstant,  // d = a / b, b a nonzero constant
  kOpAddScaled,      // d = a + b * k
  kOpPower,          // d = a ^ b, a > 0, as long as no squaring is needed
  kOpScale,          // d = a * k
  kOpCall,           // d = function(a), a in the function's domain, the result real and finite
  kOpLess,           // d = a < b
  kOpLessEqual,      // d = a <= b
  kOpEqual,          // d = a == b
  kOpNotEqual,       // d = a != b
  kOpNot,            // d = a == 0
  kOpTruth,          // d = a != 0
  kOpJumpIfZero,     // to target when a == 0
  kOpJumpIfNonZero,  // to target when a != 0
  kOpEnd,            // the value is in place
  kOpAssign,         // an assignment of a to a local, done (the end of its program)
  kOpCodeCount
};

// The arguments on which a compiled hardware function raises no event and
// gives a real result (besides being finite).
enum MemberDomain : uint8_t {
  kAnyFinite,
  kPositive,     // x > 0 (the logarithms)
  kNonNegative,  // x > 0 or +0.0 (the square root: -0.0 is real_to_complex)
};

// The hardware functions of one argument a loop calls directly. Each one's
// path for a real argument (imaginary part the pattern) in its domain is a
// runtime-library call that leaves the pattern in place and raises nothing.
struct CompiledMember {
  UnaryHardwareFunction function;
  MemberDomain domain;
};
const CompiledMember kCompiledMembers[] = {
    {hfu_sin, kAnyFinite},  {hfu_cos, kAnyFinite},   {hfu_tan, kAnyFinite},    {hfu_sinh, kAnyFinite},
    {hfu_cosh, kAnyFinite}, {hfu_tanh, kAnyFinite},  {hfu_exp, kAnyFinite},    {hfu_arctan, kAnyFinite},
    {hfu_abs, kAnyFinite},  {hfu_log, kPositive},    {hfu_log2, kPositive},    {hfu_log10, kPositive},
    {hfu_sqrt, kNonNegative},
};

struct Op {
  const void *label;  // where the runner's code for the operation starts (linked)
  OpCode code;
  MemberDomain domain;               // a call's
  UnaryHardwareFunction function;    // a call's
  int32_t target;  // a jump's, relative to the program's start
  int32_t d, a, b;
  double k;
  double *pd;
  const double *pa, *pb;
  EvalhfResult *local;  // an assignment's local and its assigned byte
  uint8_t *assigned;
};

// What the assignments of a program write besides their local.
struct ProgramContext {
  EvalhfResult *result;
  EvalhfFrame *frame;
  _ThreadLocalData *state;
};

// Something waits for the walk's safe point: an interrupt, a time limit,
// another kernel event.
inline bool SafePointPending(_ThreadLocalData *state) {
  Word pending = KernelEventWord.load(std::memory_order_relaxed) |
                 (Word)(InterruptAnswer.load(std::memory_order_relaxed) + 1) | state->timeLimitDeadline;
  return __builtin_expect(pending != 0, 0);
}

// A real number the compiled form may compute with: a number whose imaginary
// part is exactly the no-imaginary-part pattern (the form every real path of
// the walk gives) and whose real part is no NaN.
inline bool IsReal(const EvalhfResult *r) {
  Word im;
  __builtin_memcpy(&im, &r->im, sizeof im);
  double v = r->re;
  return __builtin_expect(r->flag == kEvalhfNumber && im == kIEEENilZeroBits && v == v, 1);
}
inline bool IsNumberOrNaN(const EvalhfResult *r) {
  Word im;
  __builtin_memcpy(&im, &r->im, sizeof im);
  return __builtin_expect(r->flag == kEvalhfNumber && im == kIEEENilZeroBits, 1);
}

inline bool IsNumber(double x) { return x == x; }

// Runs one expression program; false when it has to be handed to the walk.
// Called with a null program, answers nothing and publishes the addresses of
// the code of each operation, which linking stores in the operations.
const void *const *gOperationLabels = nullptr;
bool RunProgramFrom(const Op *program, const Op *op, const ProgramContext &context);
inline bool RunProgram(const Op *op, const ProgramContext &context) { return RunProgramFrom(op, op, context); }

// The power, out of line: the runner makes no call that it returns to, so it
// keeps its values in registers that need no saving.
[[gnu::noinline]] bool PowerThenContinue(const Op *program, const Op *op, const ProgramContext &context) {
  double r = PlainHardwarePower(*op->pa, *op->pb);
  if (!IsNumber(r)) return false;
  *op->pd = r;
  return RunProgramFrom(program, op + 1, context);
}

// A hardware function, out of line as the power. The walk reaches a safe
// point at the call: when one is pending the walk takes the expression and
// serves it there (the argument's program had no effect). The argument is the
// pair the walk would pass, the real value with the pattern.
[[gnu::noinline]] bool CallThenContinue(const Op *program, const Op *op, const ProgramContext &context) {
  double x = *op->pa;
  if (!std::isfinite(x)) return false;
  if (op->domain == kPositive ? !(x > 0.0) : op->domain == kNonNegative && !(x > 0.0 || DoubleBits(x) == 0))
    return false;
  if (SafePointPending(context.state)) return false;
  ComplexFloat64 w = op->function(ComplexFloat64{x, kIEEENilZero});
  if (DoubleBits(w.im) != kIEEENilZeroBits || !std::isfinite(w.re)) return false;
  *op->pd = w.re;
  return RunProgramFrom(program, op + 1, context);
}

bool RunProgramFrom(const Op *program, const Op *op, const ProgramContext &context) {
  static const void *const kLabels[kOpCodeCount] = {
      &&guard,      &&guardNumbers, &&add,      &&subtract, &&multiply,   &&divide, &&divideByConstant,
      &&addScaled,  &&power,        &&scale,    &&call,     &&less,     &&lessEqual, &&equal,     &&notEqual,
      &&notOp,      &&truth,        &&jumpIfZero, &&jumpIfNonZero, &&end, &&assign};
  if (__builtin_expect(op == nullptr, 0)) {
    gOperationLabels = kLabels;
    return false;
  }
  double r;
#define KOVRA_NEXT_OP() goto *(++op)->label
#define KOVRA_STORE_NUMBER() \
  if (__builtin_expect(!IsNumber(r), 0)) return false; \
  *op->pd = r;                                          \
  KOVRA_NEXT_OP()
  goto *op->label;
guard:
  if (!IsReal(reinterpret_cast<const EvalhfResult *>(op->pa)) ||
      !IsReal(reinterpret_cast<const EvalhfResult *>(op->pb)))
    return false;
  KOVRA_NEXT_OP();
guardNumbers:
  if (!IsNumberOrNaN(reinterpret_cast<const EvalhfResult *>(op->pa)) ||
      !IsNumberOrNaN(reinterpret_cast<const EvalhfResult *>(op->pb)))
    return false;
  KOVRA_NEXT_OP();
add:
  r = *op->pa + *op->pb;
  KOVRA_STORE_NUMBER();
subtract:
  r = *op->pa - *op->pb;
  KOVRA_STORE_NUMBER();
multiply:
  r = *op->pa * *op->pb;
  KOVRA_STORE_NUMBER();
divide:
  if (*op->pb == 0.0) return false;
  r = *op->pa / *op->pb;
  KOVRA_STORE_NUMBER();
divideByConstant:
  r = *op->pa / *op->pb;
  KOVRA_STORE_NUMBER();
addScaled: {
  double scaled = *op->pb * op->k;
  if (!IsNumber(scaled)) return false;
  r = *op->pa + scaled;
  KOVRA_STORE_NUMBER();
}
power:
  return PowerThenContinue(program, op, context);
scale:
  r = *op->pa * op->k;
  KOVRA_STORE_NUMBER();
call:
  return CallThenContinue(program, op, context);
less:
  *op->pd = *op->pa < *op->pb ? 1.0 : 0.0;
  KOVRA_NEXT_OP();
lessEqual:
  *op->pd = *op->pa <= *op->pb ? 1.0 : 0.0;
  KOVRA_NEXT_OP();
equal:
  *op->pd = *op->pa == *op->pb ? 1.0 : 0.0;
  KOVRA_NEXT_OP();
notEqual:
  *op->pd = *op->pa != *op->pb ? 1.0 : 0.0;
  KOVRA_NEXT_OP();
notOp:
  *op->pd = *op->pa == 0.0 ? 1.0 : 0.0;
  KOVRA_NEXT_OP();
truth:
  *op->pd = *op->pa != 0.0 ? 1.0 : 0.0;
  KOVRA_NEXT_OP();
jumpIfZero:
  if (*op->pa == 0.0) {
    op = program + op->target;
    goto *op->label;
  }
  KOVRA_NEXT_OP();
jumpIfNonZero:
  if (*op->pa != 0.0) {
    op = program + op->target;
    goto *op->label;
  }
  KOVRA_NEXT_OP();
end:
  return true;
assign: {
  // As the walk's assignment and statement sequence: the local, its assigned
  // byte, the caller's result and the ring of the last three values.
  EvalhfResult v = EvalhfReal(*op->pa);
  *op->local = v;
  *op->assigned = 1;
  *context.result = v;
  EvalhfFrame *frame = context.frame;
  int64_t p = frame->ringPosition;
  p = p == 2 ? 0 : p + 1;
  frame->ringPosition = p;
  frame->ring[p] = v;
  return true;
}
#undef KOVRA_STORE_NUMBER
#undef KOVRA_NEXT_OP
}

// ---- Compiled statements ----

enum StatementKind : uint8_t {
  kAssign,      // a local := expression
  kExpression,  // an expression standing as a statement
  kIf,
  kFor,
  kReturn,
  kBreak,
  kNext,
  kSequence,    // a statement sequence standing as a statement
  kWalk,        // run by the walk as it stands
};

// An expression: the start of its program, or -1 when the walk evaluates it,
// and where the program leaves its value.
struct Expression {
  int32_t program = -1;
  int32_t valueOperand = 0;
  const double *value = nullptr;
  DAG node = nullptr;
};

struct Statement {
  StatementKind kind;
  DAG node;               // the statement the walk would run (wrappers taken off)
  Expression value;       // assignment, expression statement, return
  EvalhfResult *target;   // an assignment's local
  uint8_t *assigned;      // its assigned byte
  int32_t first, count;   // if: its clauses; sequence: its statements; for: its body
  // for: the clauses and the variable (null: a private counter)
  Expression from, by, to, whileClause, until;
  bool hasTo, noWhile, noUntil, countedBit;
};

// One clause of an if: a condition (none for the else part) and its branch.
struct Clause {
  Expression condition;
  bool isElse;
  int32_t branch;  // a sequence
};

struct Sequence {
  int32_t first, count;  // in the statement list
  bool onlyAssignments;  // every statement an assignment (set when linked)
};

class Compiler;

struct Program {
  std::vector<Op> ops;
  std::vector<double> t;  // constants and temporaries
  std::vector<const EvalhfResult *> slots;
  std::vector<Statement> statements;
  std::vector<int32_t> order;  // the statements of the sequences, in turn
  std::vector<const Statement *> members;  // the same, linked
  std::vector<const Op *> starts;          // and their programs (assignments)
  std::vector<Sequence> sequences;
  std::vector<Clause> clauses;

  Program() { t.push_back(0.0); }  // t[0]: what an unused operand names

  double *Place(int32_t n) { return n >= 0 ? &t[n] : const_cast<double *>(&slots[-n - 1]->re); }
  void Link(Expression *e) {
    if (e->program >= 0) e->value = Place(e->valueOperand);
  }
  // Operands to addresses, once nothing is added any more.
  void Link() {
    static const void *const *labels = [] {
      RunProgram(nullptr, ProgramContext{});
      return gOperationLabels;
    }();
    for (Op &op : ops) {
      op.label = labels[op.code];
      if (op.code == kOpGuard || op.code == kOpGuardNumbers) {
        op.pa = reinterpret_cast<const double *>(slots[-op.a - 1]);
        op.pb = reinterpret_cast<const double *>(slots[-op.b - 1]);
        continue;
      }
      op.pd = Place(op.d);
      op.pa = Place(op.a);
      op.pb = Place(op.b);
    }
    for (Statement &s : statements) {
      for (Expression *e : {&s.value, &s.from, &s.by, &s.to, &s.whileClause, &s.until}) Link(e);
    }
    for (Clause &c : clauses) Link(&c.condition);
    for (int32_t i : order) {
      members.push_back(&statements[i]);
      starts.push_back(statements[i].kind == kAssign ? ops.data() + statements[i].value.program : nullptr);
    }
    for (Sequence &q : sequences) {
      q.onlyAssignments = true;
      for (int32_t i = 0; i < q.count; i++) q.onlyAssignments = q.onlyAssignments && starts[q.first + i] != nullptr;
    }
  }
};

// ---- Translation ----

class Compiler {
 public:
  Compiler(Program *p, EvalhfFrame *frame) : p_(p), frame_(frame) {}

  // A sequence of statements (or one statement standing for it); its index.
  int32_t CompileSequence(DAG statements) {
    std::vector<int32_t> members;
    if (IsType(statements, STATSEQ)) {
      for (Word i = 1; i < DagLength(statements); i++) members.push_back(CompileStatement(DagOp(statements, i)));
    } else {
      members.push_back(CompileStatement(statements));
    }
    Sequence s{(int32_t)p_->order.size(), (int32_t)members.size(), false};
    p_->order.insert(p_->order.end(), members.begin(), members.end());
    p_->sequences.push_back(s);
    return (int32_t)p_->sequences.size() - 1;
  }

  // An expression: its program (guards of the slots it reads, the operations,
  // kOpEnd); the walk's when it has none.
  Expression Compile(DAG x, bool condition) {
    Expression e;
    e.node = x;
    size_t opsBefore = p_->ops.size(), slotsBefore = p_->t.size(), tableBefore = p_->slots.size();
    unitSlots_.clear();
    int32_t v = condition ? CompileCondition(x, 0) : CompileValue(x);
    if (v == kNoValue || Overflowed()) {
      p_->ops.resize(opsBefore);
      p_->t.resize(slotsBefore);
      p_->slots.resize(tableBefore);
      return e;
    }
    // The guards go first, two slots to an operation. A slot only read by
    // arithmetic whose result is tested for a NaN needs no NaN test of its own.
    std::vector<int32_t> plain, tested;
    for (int32_t slot : unitSlots_) {
      bool test = slot == v;
      for (size_t i = opsBefore; i < p_->ops.size(); i++) {
        const Op &op = p_->ops[i];
        bool arithmetic = op.code >= kOpAdd && op.code <= kOpScale;
        if (!arithmetic && (op.a == slot || op.b == slot)) test = true;
      }
      (test ? tested : plain).push_back(slot);
    }
    std::vector<Op> guards;
    for (int pass = 0; pass < 2; pass++) {
      const std::vector<int32_t> &list = pass == 0 ? tested : plain;
      for (size_t i = 0; i < list.size(); i += 2)
        guards.push_back(MakeOp(pass == 0 ? kOpGuard : kOpGuardNumbers, 0, list[i],
                                i + 1 < list.size() ? list[i + 1] : list[i]));
    }
    int32_t shift = (int32_t)guards.size();
    for (size_t i = opsBefore; i < p_->ops.size(); i++)
      if (p_->ops[i].code == kOpJumpIfZero || p_->ops[i].code == kOpJumpIfNonZero)
        p_->ops[i].target += shift - (int32_t)opsBefore;
    p_->ops.insert(p_->ops.begin() + (std::ptrdiff_t)opsBefore, guards.begin(), guards.end());
    p_->ops.push_back(MakeOp(kOpEnd, 0, 0));
    e.program = (int32_t)opsBefore;
    e.valueOperand = v;
    return e;
  }

  bool Overflowed() const { return p_->ops.size() > kMaximumOperations || p_->t.size() > kMaximumOperations; }

 private:
  Program *p_;
  EvalhfFrame *frame_;
  std::vector<int32_t> unitSlots_;  // the slots the expression being compiled reads

  int32_t NewSlot(double value) {
    p_->t.push_back(value);
    return (int32_t)p_->t.size() - 1;
  }
  // Constants are the slots that no operation writes.
  bool IsConstantSlot(int32_t n) const {
    for (const Op &op : p_->ops)
      if (op.d == n && op.code != kOpGuard && op.code != kOpGuardNumbers && op.code != kOpJumpIfZero &&
          op.code != kOpJumpIfNonZero && op.code != kOpEnd && op.code != kOpAssign)
        return false;
    return true;
  }
  int32_t Emit(OpCode code, int32_t a, int32_t b = 0, double k = 0) {
    int32_t d = NewSlot(0.0);
    p_->ops.push_back(MakeOp(code, d, a, b, k));
    return d;
  }
  static Op MakeOp(OpCode code, int32_t d, int32_t a, int32_t b = 0, double k = 0) {
    Op op{};
    op.code = code;
    op.d = d;
    op.a = a;
    op.b = b;
    op.k = k;
    return op;
  }

  int32_t AddStatement(const Statement &s) {
    p_->statements.push_back(s);
    return (int32_t)p_->statements.size() - 1;
  }
  static Statement Walked(DAG node) {
    Statement s{};
    s.kind = kWalk;
    s.node = node;
    return s;
  }

  // A constant whose value the walk finds without any effect (numbers and
  // the names that stand for fixed values); false for everything else.
  bool ConstantValue(DAG x, double *value) {
    // A NaN constant (undefined) is the walk's.
    return EvalhfFixedValue(x, value) && *value == *value;
  }

  // The slot of an operand read in place: a local or an ordinary parameter
  // the call was given; null for anything else.
  const EvalhfResult *OperandSlot(DAG x) {
    if (IsType(x, LOCAL)) return &frame_->locals[(int64_t)x[1]];
    if (IsType(x, PARAM)) {
      int64_t i = (int64_t)x[1];
      if (i >= 1 && i <= frame_->argumentCount) return &frame_->parameters[i];
    }
    return nullptr;
  }

  // The operand of a slot; the expression being compiled guards it.
  int32_t SlotOperand(const EvalhfResult *slot) {
    int32_t index = -1;
    for (size_t i = 0; i < p_->slots.size(); i++)
      if (p_->slots[i] == slot) index = (int32_t)i;
    if (index < 0) {
      p_->slots.push_back(slot);
      index = (int32_t)p_->slots.size() - 1;
    }
    int32_t operand = -index - 1;
    bool guarded = false;
    for (int32_t g : unitSlots_) guarded = guarded || g == operand;
    if (!guarded) unitSlots_.push_back(operand);
    return operand;
  }

  // The program of a real value; the operand that holds it, or kNoValue.
  int32_t CompileValue(DAG x, int depth = 0) {
    if (depth > 64) return kNoValue;
    double constant;
    if (ConstantValue(x, &constant)) return NewSlot(constant);
    if (const EvalhfResult *slot = OperandSlot(x)) return SlotOperand(slot);
    switch (HeaderType(x[0])) {
      case DCOLON:
        return CompileValue(DagOp(x, 1), depth + 1);
      case SUM:
        return CompileSum(x, depth);
      case PROD:
        return CompileProduct(x, depth);
      case FUNCTION:
        return CompileCall(x, depth);
      case POWER: {
        // As the walk's power of a positive real base to a real exponent.
        int32_t base = CompileValue(DagOp(x, 1), depth + 1);
        if (base == kNoValue) return kNoValue;
        int32_t exponent = CompileValue(DagOp(x, 2), depth + 1);
        return exponent == kNoValue ? kNoValue : Emit(kOpPower, base, exponent);
      }
      case EQUATION:
      case INEQUAT:
      case LESSEQ:
      case LESSTHAN:
      case AND:
      case NOT:
      case OR:
      case XOR:
      case IMPLIES:
        return CompileCondition(x, depth);
      default:
        return kNoValue;
    }
  }

  // f(x) for a global name f that the walk's table of one-argument hardware
  // functions answers with a member the loop may call directly. The table is
  // consulted by the name's identity before any procedure, alias or value
  // of the name, so the walk calls that member on every pass; any other head
  // (a local or parameter, a module's member, an indexed name, another name)
  // leaves the call to the walk.
  int32_t CompileCall(DAG x, int depth) {
    DAG head = DagOp(x, 1), arguments = DagOp(x, 2);
    if (!IsType(head, NAME) || !IsNode(arguments) || DagLength(arguments) != 2) return kNoValue;
    UnaryHardwareFunction f = LookupUnaryHardwareFunction(head);
    const CompiledMember *member = nullptr;
    for (const CompiledMember &m : kCompiledMembers)
      if (f != nullptr && m.function == f) member = &m;
    if (member == nullptr) return kNoValue;
    int32_t a = CompileValue(DagOp(arguments, 1), depth + 1);
    if (a == kNoValue) return kNoValue;
    int32_t d = NewSlot(0.0);
    Op op = MakeOp(kOpCall, d, a);
    op.function = member->function;
    op.domain = member->domain;
    p_->ops.push_back(op);
    return d;
  }

  // A coefficient the sum multiplies by: a real constant.
  bool Coefficient(DAG c, double *k) { return ConstantValue(c, k); }

  // As the walk's sum: the first term (times its coefficient), then each
  // term added, subtracted or added times its coefficient.
  int32_t CompileSum(DAG x, int depth) {
    Word length = DagLength(x);
    int32_t s = CompileValue(DagOp(x, 1), depth + 1);
    if (s == kNoValue) return kNoValue;
    DAG c = DagOp(x, 2);
    if (c != ImmediateInt(1)) {
      double k;
      if (!Coefficient(c, &k)) return kNoValue;
      s = Emit(kOpScale, s, 0, k);
    }
    for (Word i = 3; i + 1 < length; i += 2) {
      int32_t term = CompileValue(DagOp(x, i), depth + 1);
      if (term == kNoValue) return kNoValue;
      c = DagOp(x, i + 1);
      if (c == ImmediateInt(1)) {
        s = Emit(kOpAdd, s, term);
      } else if (c == ImmediateInt(-1)) {
        s = Emit(kOpSubtract, s, term);
      } else {
        double k;
        if (!Coefficient(c, &k)) return kNoValue;
        s = Emit(kOpAddScaled, s, term, k);
      }
    }
    return s;
  }

  // As the walk's product: from 1.0, each factor to the power 1 multiplied,
  // to the power -1 divided by, to the power 2 multiplied by its square.
  int32_t CompileProduct(DAG x, int depth) {
    Word length = DagLength(x);
    int32_t p = kNoValue;  // while the product is 1.0
    for (Word i = 1; i + 1 < length; i += 2) {
      int32_t n = CompileValue(DagOp(x, i), depth + 1);
      if (n == kNoValue) return kNoValue;
      DAG e = DagOp(x, i + 1);
      if (e == ImmediateInt(2)) {
        n = Emit(kOpMultiply, n, n);
        e = ImmediateInt(1);
      }
      if (e == ImmediateInt(1)) {
        // 1.0 times a number (no NaN) is that number, bit for bit.
        p = p == kNoValue ? n : Emit(kOpMultiply, p, n);
      } else if (e == ImmediateInt(-1)) {
        bool constant = n >= 0 && n < (int32_t)p_->t.size() && IsConstantSlot(n) && p_->t[n] != 0.0;
        p = Emit(constant ? kOpDivideByConstant : kOpDivide, p == kNoValue ? NewSlot(1.0) : p, n);
      } else {
        return kNoValue;
      }
    }
    return p == kNoValue ? NewSlot(1.0) : p;
  }

  // A condition as 1.0 or 0.0, with the walk's short cuts of and, or and
  // implies.
  int32_t CompileCondition(DAG x, int depth) {
    if (depth > 64) return kNoValue;
    if (IsImmediate(x)) return NewSlot(ImmediateValue(x) != 0 ? 1.0 : 0.0);
    const EvalhfNames &n = EvalhfNamesOf();
    switch (HeaderType(x[0])) {
      case NAME:
        if (x == n.trueName) return NewSlot(1.0);
        if (x == n.falseName) return NewSlot(0.0);
        break;
      case AND:
      case OR:
      case IMPLIES: {
        int32_t a = CompileCondition(DagOp(x, 1), depth + 1);
        if (a == kNoValue) return kNoValue;
        int32_t d = NewSlot(0.0);
        // d = a; when a decides (false for and, true for or and implies' opposite) skip b.
        DagTypeId type = HeaderType(x[0]);
        p_->ops.push_back(MakeOp(type == IMPLIES ? kOpNot : kOpTruth, d, a));
        size_t jump = p_->ops.size();
        p_->ops.push_back(MakeOp(type == AND ? kOpJumpIfZero : kOpJumpIfNonZero, 0, d));
        int32_t b = CompileCondition(DagOp(x, 2), depth + 1);
        if (b == kNoValue) return kNoValue;
        p_->ops.push_back(MakeOp(kOpTruth, d, b));
        p_->ops[jump].target = (int32_t)p_->ops.size();
        return d;
      }
      case NOT: {
        int32_t a = CompileCondition(DagOp(x, 1), depth + 1);
        return a == kNoValue ? kNoValue : Emit(kOpNot, a);
      }
      case XOR: {
        int32_t a = CompileCondition(DagOp(x, 1), depth + 1);
        if (a == kNoValue) return kNoValue;
        int32_t b = CompileCondition(DagOp(x, 2), depth + 1);
        return b == kNoValue ? kNoValue : Emit(kOpNotEqual, a, b);
      }
      case EQUATION:
      case INEQUAT:
      case LESSTHAN:
      case LESSEQ: {
        int32_t a = CompileValue(DagOp(x, 1), depth + 1);
        if (a == kNoValue) return kNoValue;
        int32_t b = CompileValue(DagOp(x, 2), depth + 1);
        if (b == kNoValue) return kNoValue;
        DagTypeId type = HeaderType(x[0]);
        OpCode code = type == EQUATION ? kOpEqual : type == INEQUAT ? kOpNotEqual : type == LESSTHAN ? kOpLess
                                                                                                     : kOpLessEqual;
        return Emit(code, a, b);
      }
      case DCOLON:
      case FUNCTION:
        // Type tests: the walk's.
        return kNoValue;
      default:
        break;
    }
    // Any other value: true unless zero.
    int32_t v = CompileValue(x, depth + 1);
    return v == kNoValue ? kNoValue : Emit(kOpTruth, v);
  }

  int32_t CompileStatement(DAG s) {
    // The wrappers of a breakpoint and of a trace are taken off, as the walk does.
    if (IsType(s, STATSEQ) && IsBreakpointMarker(s)) s = DagOp(s, 2);
    else if (IsType(s, FUNCTION) && IsProfileMarker(s)) s = DagOp(DagOp(s, 2), 3);
    if (!IsNode(s)) {
      Statement st{};
      st.kind = kExpression;
      st.node = s;
      st.value = Compile(s, false);
      return AddStatement(st);
    }
    switch (HeaderType(s[0])) {
      case ASSIGN: {
        DAG target = DagOp(s, 1);
        if (IsType(target, DCOLON)) target = DagOp(target, 1);
        if (!IsType(target, LOCAL)) return AddStatement(Walked(s));
        Statement st{};
        st.kind = kAssign;
        st.node = s;
        int64_t k = (int64_t)target[1];
        st.target = &frame_->locals[k];
        st.assigned = &frame_->assigned[k];
        st.value = Compile(DagOp(s, 2), false);
        // A right side the walk evaluates: the whole assignment is the walk's.
        if (st.value.program < 0) return AddStatement(Walked(s));
        // The program ends by doing the assignment.
        Op &end = p_->ops.back();
        end.code = kOpAssign;
        end.a = st.value.valueOperand;
        end.local = st.target;
        end.assigned = st.assigned;
        return AddStatement(st);
      }
      case IF: {
        Statement st{};
        st.kind = kIf;
        st.node = s;
        std::vector<Clause> clauses;
        Word length = DagLength(s);
        Word i = 1;
        for (; i + 1 < length; i += 2) {
          Clause c{};
          c.condition = Compile(DagOp(s, i), true);
          c.branch = CompileSequence(DagOp(s, i + 1));
          clauses.push_back(c);
        }
        if (i < length) {
          Clause c{};
          c.isElse = true;
          c.branch = CompileSequence(DagOp(s, i));
          clauses.push_back(c);
        }
        st.first = (int32_t)p_->clauses.size();
        st.count = (int32_t)clauses.size();
        p_->clauses.insert(p_->clauses.end(), clauses.begin(), clauses.end());
        return AddStatement(st);
      }
      case FOR:
        return CompileLoop(s);
      case RETURN: {
        if (DagLength(s) <= 1) return AddStatement(Walked(s));
        Statement st{};
        st.kind = kReturn;
        st.node = s;
        st.value = Compile(DagOp(s, 1), false);
        if (st.value.program < 0) return AddStatement(Walked(s));
        return AddStatement(st);
      }
      case BREAK:
      case NEXT: {
        if (DagLength(s) > 1 && DagOp(s, 1) != EmptyExpseq) return AddStatement(Walked(s));
        Statement st{};
        st.kind = HeaderType(s[0]) == BREAK ? kBreak : kNext;
        st.node = s;
        return AddStatement(st);
      }
      case STATSEQ: {
        Statement st{};
        st.kind = kSequence;
        st.node = s;
        st.first = CompileSequence(s);
        return AddStatement(st);
      }
      case FUNCTION:
      case ERROR:
      case TRY:
        return AddStatement(Walked(s));
      default: {
        Statement st{};
        st.kind = kExpression;
        st.node = s;
        st.value = Compile(s, false);
        if (st.value.program < 0) return AddStatement(Walked(s));
        return AddStatement(st);
      }
    }
  }

  int32_t CompileLoop(DAG s) {
    if (DagLength(s) != kEvalhfCountedForLength) return AddStatement(Walked(s));
    DAG variable = DagOp(s, kEvalhfForVariable);
    if (IsType(variable, DCOLON)) variable = DagOp(variable, 1);
    Statement st{};
    st.kind = kFor;
    st.node = s;
    if (variable != EmptyExpseq) {
      if (!IsType(variable, LOCAL)) return AddStatement(Walked(s));
      int64_t k = (int64_t)variable[1];
      st.target = &frame_->locals[k];
      st.assigned = &frame_->assigned[k];
    }
    st.from = Compile(DagOp(s, kEvalhfForFrom), false);
    st.by = Compile(DagOp(s, kEvalhfForBy), false);
    DAG to = DagOp(s, kEvalhfForTo);
    st.hasTo = to != EmptyExpseq;
    if (st.hasTo) st.to = Compile(to, false);
    const EvalhfNames &n = EvalhfNamesOf();
    DAG whileClause = DagOp(s, kEvalhfForWhile), until = DagOp(s, kEvalhfForUntil);
    st.noWhile = whileClause == n.trueName;
    st.noUntil = until == n.falseName;
    if (!st.noWhile) st.whileClause = Compile(whileClause, true);
    if (!st.noUntil) st.until = Compile(until, true);
    st.countedBit = (s[0] & kEvalhfForNoOwnExitBit) != 0;
    // The header is the walk's unless all of it is compiled.
    if (st.from.program < 0 || st.by.program < 0 || (st.hasTo && st.to.program < 0)) return AddStatement(Walked(s));
    st.first = CompileSequence(DagOp(s, kEvalhfForBody));
    return AddStatement(st);
  }
};

// ---- Running ----

class Runner {
 public:
  Runner(const Program &p, EvalhfResult *result, _ThreadLocalData *state)
      : p_(p), result_(result), state_(state), frame_(EvalhfCurrentFrame(state)),
        context_{result, frame_, state}, counting_(gCounting.load(std::memory_order_relaxed)) {}

  ~Runner() {
    if (counting_) {
      gCompiledStatements.fetch_add(compiled_, std::memory_order_relaxed);
      gWalkedStatements.fetch_add(walked_, std::memory_order_relaxed);
    }
  }

  // The counted loop whose variable holds its start: as the walk's.
  int RunCounted(int32_t body, EvalhfResult *variable, double to, double by, const Expression *until) {
    if (until == nullptr && p_.sequences[body].onlyAssignments) return RunCountedAssignments(body, variable, to, by);
    while (to >= variable->re) {
      int code = RunSequence(body);
      if (code != kEvalhfNormal) return code;
      if (until != nullptr && Condition(*until)) break;
      StepEvalhfLoopVariable(variable, by);
      SafePoint();
    }
    return kEvalhfNormal;
  }

 private:
  const Program &p_;
  EvalhfResult *result_;
  _ThreadLocalData *state_;
  EvalhfFrame *frame_;
  ProgramContext context_;
  bool shown_ = false;  // assignments are shown: they are the walk's
  bool counting_;
  int64_t compiled_ = 0, walked_ = 0;

  // The walk's safe point; ordinary code it ran may have changed whether
  // assignments are shown.
  void SafePoint() {
    if (SafePointPending(state_)) {
      EvalhfSafePointSlow(state_);
      shown_ = EvalhfAssignmentsShown(state_);
    }
  }

  bool Value(const Expression &e, double *x) {
    if (e.program < 0 || !RunProgram(p_.ops.data() + e.program, context_)) return false;
    *x = *e.value;
    return true;
  }

  // A condition: compiled, else (or when the compiled form gives up) the walk's.
  bool Condition(const Expression &e) {
    double x;
    if (Value(e, &x)) return x != 0.0;
    bool b = EvaluateHardwareBoolean(e.node, state_) != 0;
    shown_ = EvalhfAssignmentsShown(state_);
    return b;
  }

  int Walk(DAG node) {
    if (counting_) walked_++;
    int code = EvaluateHardwareStatement(node, result_, state_);
    shown_ = EvalhfAssignmentsShown(state_);
    return code;
  }

  void RecordInRing() {
    int64_t p = frame_->ringPosition;
    p = p == 0 ? 1 : p == 1 ? 2 : 0;
    frame_->ringPosition = p;
    CopyEvalhfResult(&frame_->ring[p], result_);
  }

  // The same loop for a body of assignments only (the common numeric loop):
  // the sequence runner's work with the body's programs at hand.
  int RunCountedAssignments(int32_t index, EvalhfResult *variable, double to, double by) {
    const Sequence &q = p_.sequences[index];
    const Statement *const *members = p_.members.data() + q.first;
    const int32_t count = q.count;
    const Op *const *starts = p_.starts.data() + q.first;
    const ProgramContext context = context_;
    while (to >= variable->re) {
      for (int32_t i = 0; i < count; i++) {
        SafePoint();
        if (__builtin_expect(!shown_, 1) && RunProgram(starts[i], context)) {
          if (counting_) compiled_++;
          continue;
        }
        int code = Walk(members[i]->node);
        if (code != kEvalhfNormal) return code;
        RecordInRing();
      }
      StepEvalhfLoopVariable(variable, by);
      SafePoint();
    }
    return kEvalhfNormal;
  }

  int RunSequence(int32_t index) {
    const Sequence &q = p_.sequences[index];
    const Statement *const *members = p_.members.data() + q.first;
    for (int32_t i = 0; i < q.count; i++) {
      const Statement &s = *members[i];
      int code;
      if (__builtin_expect(s.kind == kAssign, 1)) {
        // An assignment's program stores the value and records it in the ring.
        SafePoint();
        if (__builtin_expect(!shown_, 1) && RunProgram(p_.starts[q.first + i], context_)) {
          if (counting_) compiled_++;
          continue;
        }
        code = Walk(s.node);
      } else {
        code = RunStatement(s);
      }
      if (code != kEvalhfNormal) return code;
      RecordInRing();
    }
    return kEvalhfNormal;
  }

  int RunStatement(const Statement &s) {
    double x;
    switch (s.kind) {
      case kAssign:  // run by the sequence
        return Walk(s.node);
      case kExpression:
        if (!Value(s.value, &x)) return Walk(s.node);
        if (counting_) compiled_++;
        *result_ = EvalhfReal(x);
        return kEvalhfNormal;
      case kReturn:
        if (!Value(s.value, &x)) return Walk(s.node);
        if (counting_) compiled_++;
        *result_ = EvalhfReal(x);
        *EvalhfPendingReturn(state_) = *result_;
        return kEvalhfReturn;
      case kBreak:
        return kEvalhfBreak;
      case kNext:
        return kEvalhfNext;
      case kSequence:
        return RunSequence(s.first);
      case kIf:
        return RunIf(s);
      case kFor:
        return RunLoop(s);
      case kWalk:
        return Walk(s.node);
    }
    return kEvalhfNormal;
  }

  int RunIf(const Statement &s) {
    SafePoint();
    if (counting_) compiled_++;
    for (int32_t i = 0; i < s.count; i++) {
      const Clause &c = p_.clauses[s.first + i];
      if (c.isElse || Condition(c.condition)) return RunSequence(c.branch);
    }
    *result_ = EvalhfReal(kIEEEQuietNaN);
    return kEvalhfNormal;
  }

  // A loop inside the body, as the walk runs it: the header in its order
  // (variable, from, the default result, by, to), then the counted or the
  // general path. A header the compiled form gives up on is the walk's, from
  // the start of the loop (nothing but pure evaluation has happened).
  int RunLoop(const Statement &s) {
    SafePoint();
    GuardEvalDepth(state_);
    EvalhfResult counter;
    EvalhfResult *variable = s.target;
    if (variable != nullptr) *s.assigned = 1;
    double from, by, to = 0.0;
    if (!Value(s.from, &from)) return Walk(s.node);
    if (!Value(s.by, &by)) return Walk(s.node);
    if (s.hasTo && !Value(s.to, &to)) return Walk(s.node);
    if (counting_) compiled_++;
    SetEvalhfZero(result_);
    if (variable != nullptr && by > 0 && s.hasTo && s.noWhile && s.countedBit) {
      *variable = EvalhfReal(from);
      return RunCounted(s.first, variable, to, by, s.noUntil ? nullptr : &s.until);
    }
    if (variable == nullptr) variable = &counter;
    *variable = EvalhfReal(from);
    bool ascending = by > 0;
    for (;;) {
      if (s.hasTo && !(ascending ? to >= variable->re : variable->re >= to)) break;
      if (!s.noWhile && !Condition(s.whileClause)) break;
      int code = RunSequence(s.first);
      if (code == kEvalhfReturn) return code;
      if (code == kEvalhfBreak) {
        SetEvalhfZero(result_);
        break;
      }
      if (code == kEvalhfNext) SetEvalhfZero(result_);
      if (!s.noUntil && Condition(s.until)) break;
      StepEvalhfLoopVariable(variable, by);
      SafePoint();
    }
    return kEvalhfNormal;
  }
};

}  // namespace

bool RunCompiledCountedLoop(DAG loop, EvalhfResult *variable, double to, double by, EvalhfResult *result,
                            _ThreadLocalData *state, int *code) {
  int mode = gCompilationMode.load(std::memory_order_relaxed);
  if (mode == 0) return false;
  // Too few passes to repay the translation (as the bounds stand now).
  if (mode == 1 && !((to - variable->re) / by + 1 >= kMinimumCompiledPasses)) return false;
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  // Shown assignments are the walk's; so is a loop outside a frame.
  if (frame == nullptr || EvalhfAssignmentsShown(state)) return false;
  // The walk's evaluation of the body checks the stack; the compiled form does
  // not recurse, so it checks once, here.
  GuardEvalDepth(state);
  Program program;
  Compiler compiler(&program, frame);
  int32_t body = compiler.CompileSequence(DagOp(loop, kEvalhfForBody));
  if (compiler.Overflowed()) return false;
  DAG until = DagOp(loop, kEvalhfForUntil);
  bool noUntil = until == EvalhfNamesOf().falseName;
  Expression untilExpression;
  if (!noUntil) untilExpression = compiler.Compile(until, true);
  if (compiler.Overflowed()) return false;
  program.Link();
  program.Link(&untilExpression);
  if (gCounting.load(std::memory_order_relaxed)) gCompiledLoops.fetch_add(1, std::memory_order_relaxed);
  Runner runner(program, result, state);
  *code = runner.RunCounted(body, variable, to, by, noUntil ? nullptr : &untilExpression);
  return true;
}

int SetEvalhfLoopCompilation(int mode) { return gCompilationMode.exchange(mode); }

EvalhfCompiledCounts TakeEvalhfCompiledCounts() {
  gCounting.store(true);
  EvalhfCompiledCounts c{gCompiledStatements.exchange(0), gWalkedStatements.exchange(0), gCompiledLoops.exchange(0)};
  return c;
}
