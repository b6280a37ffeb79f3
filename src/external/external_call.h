// The ExternalCallDescriptor words, the three CallExternalLink forms, the direct-path converters by name,
// and the registry of links that define_external made, which call_external consults before any call.
#pragma once

#include <cstdint>

#include "external/external_types.h"
#include "platform/platform.h"
#include "store/dag.h"

// ---- ExternalCallDescriptor: a read-only 1-D integer[8] Array; word w is entry w + 1 ----
constexpr int64_t kDescriptorEntry = 0;            // address of the external function
constexpr int64_t kDescriptorReturnConverter = 1;  // a ReturnConverter, or 0 without RETURN
constexpr int64_t kDescriptorReturnMarker = 2;     // nonzero exactly when a result is declared
constexpr int64_t kDescriptorArgCount = 3;
constexpr int64_t kDescriptorFirstArgument = 4;  // argument k: converter at 4 + 2k, area word number at 5 + 2k
// Words of a scratch area, from the word number recorded for its argument.
constexpr int64_t kAreaCopyBackReader = 0;
constexpr int64_t kAreaCopyBackTarget = 1;
constexpr int64_t kAreaDeclaredSize = 2;
constexpr int64_t kAreaBuffer = 3;

// The words of a descriptor rtable (its element data), or null when d is no integer[8] rtable.
int64_t *ExternalDescriptorWords(DAG descriptor, int64_t *count);
// The scratch-area words a parameter needs (0: none) under the convention.
int64_t ExternalAreaWords(const ExternalTypeNode *node, int32_t convention);

struct ExternalCallScratch;
// The record handed to each argument converter: the 1-based argument number and the argument's own scratch
// area for this call (area word 0 onward), null when it has none; call is the call's private memory (copies of
// unsized strings, arrays passed in a layout of their own) and what it copies back.
struct ExternalArgumentRecord {
  int32_t number;
  int64_t *area;
  ExternalCallScratch *call;
};

// ---- CallExternalLink: the operands of the call_external call, args last; the count tells the form ----
enum CallExternalLinkForm : int32_t {
  kLinkDirect = 3,   // descriptor, thread-safe flag, args
  kLinkWrapper = 5,  // wrapper address (0 for none), entry address, result mode, thread-safe flag, args
  kLinkJava = 6,     // class id, method id, signature, class path, thread-safe flag, args
};

// ---- Direct-path converters (the call path defines them; their identity selects the libffi type) ----
// By value the integers, booleans and chars of 1, 2 and 4 bytes all take a 32-bit slot; the converter of each
// width checks the value against that width.
void ConvertArgInt8(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgInt16(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgInt32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgInt64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgFloat32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgFloat64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgComplex32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgComplex64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefInt8(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefInt16(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefInt32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefInt64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefFloat32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefFloat64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefComplex32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgRefComplex64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgSizedString(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgString(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgDag(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
// ConvertArgArray, one per hardware datatype of an ARRAY parameter.
void ConvertArgArrayInt8(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgArrayInt16(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgArrayInt32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgArrayInt64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgArrayFloat32(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgArrayFloat64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);
void ConvertArgArrayComplex64(DAG, unsigned char *, int32_t *, const ExternalArgumentRecord *);

DAG ReturnInt8(const void *);
DAG ReturnUInt8(const void *);
DAG ReturnInt16(const void *);
DAG ReturnUInt16(const void *);
DAG ReturnInt32(const void *);
DAG ReturnInt64(const void *);
DAG ReturnBool8(const void *);
DAG ReturnBool16(const void *);
DAG ReturnBool16Wide(const void *);
DAG ReturnBool32(const void *);
DAG ReturnBool64(const void *);
DAG ReturnStringPointer(const void *);
DAG ReturnStringBuffer(const void *);
DAG ReturnChar(const void *);
DAG ReturnFloat32(const void *);
DAG ReturnFloat64(const void *);
DAG ReturnComplex32(const void *);
DAG ReturnComplex64(const void *);
DAG FirstWord(const void *);

// Mode 2 of the walk on the root: each child's argument converter, second converter and return marker.
void ChooseDirectConverters(TypeWalkContext *context, ExternalTypeNode *root);

// ---- The link registry ----
// A link is accepted only when define_external made it since the kernel started or last restarted and its
// library is still loaded. Links are held by value (the descriptor's words, the address pair, the Java
// identifiers with their signature and class path), never by the DAG: the registry keeps nothing alive, and a copy of a registered descriptor
// can call only what the original could.
enum ExternalLinkKind : int32_t { kLinkKindDirect = 0, kLinkKindWrapper = 1, kLinkKindJava = 2 };

struct ExternalLinkInfo {
  void *library;         // the library of the entry address (null for IN_MEM and Java)
  void *wrapperLibrary;  // the wrapper's library, null when there is none
  const char *path;      // the library text define_external loaded, for secure mode's second look; may be ""
  uint64_t checkedSettings;  // the secure-mode settings stamp when the link was last checked
};

void RegisterDirectLink(DAG descriptor, void *library, const char *path);
void RegisterWrapperLink(int64_t wrapper, int64_t entry, void *library, void *wrapperLibrary, const char *path);
void RegisterJavaLink(int64_t classId, int64_t methodId, const char *signature, const char *classPath);
// True (and *info filled when info is not null) for a registered link.
bool FindDirectLink(DAG descriptor, ExternalLinkInfo *info);
bool FindWrapperLink(int64_t wrapper, int64_t entry, ExternalLinkInfo *info);
bool FindJavaLink(int64_t classId, int64_t methodId, const char *signature, const char *classPath);
// Records the settings stamp under which a registered link was last found allowed.
void NoteExternalLinkChecked(int32_t kind, const int64_t *key, int64_t keyWords, uint64_t settings);
// Drops the links of one library (its unload), the Java links (the JVM closed), or all (a restart).
void ForgetLibraryLinks(void *handle);
void ForgetJavaLinks();
void ForgetAllExternalLinks();
int64_t ExternalLinkCount();
// Changes whenever a link is registered or forgotten: what a caller found stays valid while it is unchanged.
uint64_t ExternalLinkVersion();

// The library registry's generation (advanced at each restart: a link of an older generation is stale)
// and its unload listeners are declared with the registry (platform/platform.h).

// ---- define_external ----
DAG DefineExternal(DAG arguments, _ThreadLocalData *state);
// The library a LIB text names (precision: the PRECISION value or null), as a STRING.
DAG CompleteExternalLibraryName(DAG text, DAG precision);
