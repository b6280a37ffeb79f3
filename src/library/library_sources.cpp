// The library procedures shipped inside the kernel. Their texts are indexed by
// the name each definition assigns, once, on the first look-up; a definition is
// parsed and run when its name is first looked up (the repository loader's
// moment), so a session pays only for the routines it uses.
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "eval/eval.h"
#include "library/library.h"
#include "parse/parse.h"
#include "platform/linear_algebra.h"
#include "store/foreign.h"

namespace {

// Plain C++ storage of static texts: it holds no node.
std::unordered_map<std::string, std::string_view> *DefinitionIndex;
std::once_flag IndexBuilt;

// The backquoted name that opens a definition line "`name` :=", or empty.
std::string_view DefinedName(std::string_view line) {
  if (line.empty() || line[0] != '`') return {};
  size_t close = line.find('`', 1);
  if (close == std::string_view::npos) return {};
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  if (rest.substr(0, 2) != ":=") return {};
  return line.substr(1, close - 1);
}

void BuildIndex() {
  DefinitionIndex = new std::unordered_map<std::string, std::string_view>();
  for (const LibrarySourceFile *file = LibrarySourceFiles; file->file != nullptr; file++) {
    std::string_view text(file->text);
    std::string_view current;
    size_t start = 0;
    auto close = [&](size_t end) {
      if (!current.empty()) (*DefinitionIndex)[std::string(current)] = text.substr(start, end - start);
    };
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view name = DefinedName(text.substr(at, end - at));
      if (!name.empty()) {
        close(at);
        current = name;
        start = at;
      }
      at = end + 1;
    }
    close(text.size());
  }
}

// The shipped routines written in C++: the library sources call them by these
// names, whose value is a FOREIGN object that applies the function to the
// evaluated arguments.
struct ShippedNativeRoutine {
  const char *name;
  DAG (*routine)(DAG args);
};
constexpr ShippedNativeRoutine ShippedNatives[] = {
    {"LinearAlgebra/LA_External/MatrixMatrixMultiply", LaMatrixMatrixMultiply},
    {"LinearAlgebra/LA_External/MatrixVectorMultiply", LaMatrixVectorMultiply},
    {"LinearAlgebra/LA_External/VectorMatrixMultiply", LaVectorMatrixMultiply},
};

const ShippedNativeRoutine *FindShippedNative(const char *text) {
  for (const ShippedNativeRoutine &native : ShippedNatives)
    if (strcmp(native.name, text) == 0) return &native;
  return nullptr;
}

DAG ApplyShippedNative(DAG object, DAG arguments, DAG) {
  auto native = reinterpret_cast<const ShippedNativeRoutine *>(ForeignData(object)[0]);
  DAG args = IsType(arguments, EXPSEQ) ? arguments : new2(DagTypeBits(EXPSEQ), arguments);
  return native->routine(args);
}

const ForeignDescriptor ShippedNativeDescriptor = [] {
  ForeignDescriptor d = KernelForeignDescriptor();
  d.apply = ApplyShippedNative;
  return d;
}();

bool LoadShippedNative(DAG name, _ThreadLocalData *state) {
  const ShippedNativeRoutine *native = FindShippedNative(DagText(name));
  if (native == nullptr) return false;
  DAG object = NewForeignObject(1, &ShippedNativeDescriptor);
  ForeignData(object)[0] = (Word)native;
  AssignFromKernel(name, object, state);
  return true;
}

}  // namespace

bool LoadShippedDefinition(DAG name, _ThreadLocalData *state) {
  if (!IsType(name, NAME)) return false;
  // The shipped procedures call builtins: a bare store without the kernel's
  // global names (a unit test's) loads none of them.
  DAG evalf = naminstall("evalf");
  if (!IsType((evalf[0] & kNameThreadLocalBit) ? GetNameValue(evalf) : DagOp(evalf, 1), PROC)) return false;
  std::call_once(IndexBuilt, BuildIndex);
  auto found = DefinitionIndex->find(DagText(name));
  if (found == DefinitionIndex->end()) return LoadShippedNative(name, state);
  std::string source(found->second);
  DAG statement = ParseString(source.c_str(), 1, nullptr, 0);
  StatementResult result = {0, nullptr};
  ExecuteStatementNested(&result, statement, 0, state);
  return true;
}

bool HasShippedDefinition(const char *text) {
  std::call_once(IndexBuilt, BuildIndex);
  return DefinitionIndex->count(text) != 0 || FindShippedNative(text) != nullptr;
}
