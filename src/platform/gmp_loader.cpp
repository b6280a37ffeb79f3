// Loading GMP on Linux: the system library, through the library registry,
// the table of its entry points filled in the kernel's fixed lookup order,
// and the stub every entry holds until then.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numbers/numbers.h"
#include "platform/platform.h"

// The registry's name for GMP, which the loader opens by its soname only: a
// path built from the environment could load another library.
static const char kGmpLibraryName[] = "daverazizar-10.dll";
static const char kMsgGmpNotLoaded[] = "Fatal error, access to gmp function prior to dlopen\n";
static const char kMsgGmpLoadFailed[] = "fatal error(%d) loading GMP library: %s\n";
static const char kGmpVersionBeforeLoading[] = "0.0.0";
static const char kKernelPrefix[] = "__kovra_";

// Integer nodes hand word 1 to GMP as an mpz: the layouts must agree exactly.
static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs");
static_assert(sizeof(__mpz_struct) == 16, "mpz header of 16 bytes");
static_assert(offsetof(__mpz_struct, _mp_alloc) == 0 && offsetof(__mpz_struct, _mp_size) == 4 &&
                  offsetof(__mpz_struct, _mp_d) == 8,
              "mpz header {int alloc, int size, limb pointer}");
static_assert(offsetof(MpzHeader, alloc) == 0 && offsetof(MpzHeader, size) == 4 &&
                  offsetof(MpzHeader, limbs) == 8,
              "MpzHeader mirrors GMP's header");

const char *const kGmpEntryNames[kGmpEntryCount] = {
    "__kovra_gmpz_tdiv_q_2exp",
    "__kovra_gmpz_clear",
    "__kovra_gmpz_mul_ui",
    "__kovra_gmpz_add_ui",
    "__kovra_gmpz_probab_prime_p",
    "__kovra_gmpz_divexact",
    "__kovra_gmpz_cmpabs_d",
    "__kovra_gmpz_cmp",
    "__kovra_gmpz_mul_si",
    "__kovra_gmp_version",
    "__kovra_gmpz_divexact_ui",
    "__kovra_gmpz_gcd",
    "__kovra_gmpz_mul",
    "__kovra_gmpz_sub_ui",
    "__kovra_gmpz_powm",
    "__kovra_gmpz_cmpabs",
    "__kovra_gmpz_sqrt",
    "__kovra_gmpz_init",
    "__kovra_gmpz_tdiv_qr_ui",
    "__kovra_gmpz_powm_ui",
    "__kovra_gmpz_and",
    "__kovra_gmpz_divisible_p",
    "__kovra_gmpz_get_d",
    "__kovra_gmpz_fac_ui",
    "__kovra_gmpz_bin_uiui",
    "__kovra_gmpz_add",
    "__kovra_gmpz_sub",
    "__kovra_gmpz_set_str",
    "__kovra_gmpz_tdiv_qr",
    "__kovra_gmpz_sizeinbase",
    "__kovra_gmpz_gcd_ui",
    "__kovra_gmpz_tdiv_q_ui",
    "__kovra_gmpz_pow_ui",
    "__kovra_gmpz_divisible_ui_p",
    "__kovra_gmpz_fdiv_ui",
    "__kovra_gmpz_fdiv_r",
    "__kovra_gmpz_tdiv_q",
    "__kovra_gmp_set_memory_functions",
    "__kovra_gmpz_get_str",
    "__kovra_gmp_snprintf",
    "__kovra_gmpz_ui_pow_ui",
    "__kovra_gmpz_neg",
    "__kovra_gmpz_getlimbn",
    "__kovra_gmpz_size",
};

// Codes 2 to 11 occur twice (entries 1-10 and 11-20).
const int kGmpEntryCodes[kGmpEntryCount] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
    13, 14, 34, 15, 31, 16, 17, 18, 19, 20, 21, 22, 23, 32, 24, 25, 26, 33, 27, 28, 29, 30,
};

const int kGmpLookupOrder[kGmpEntryCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 25, 27, 28, 29, 30, 31, 32, 33, 34, 36, 37, 38, 40, 41, 42, 43, 26, 35, 39, 24,
};

constexpr int kVersionEntry = 9;

GmpFunctions GmpFunctionTable;
static void *GmpLibraryHandle = nullptr;
static bool GmpTableFilled = false;

void GmpNotLoadedStub() {
  ssize_t ignored = write(STDERR_FILENO, kMsgGmpNotLoaded, sizeof kMsgGmpNotLoaded - 1);
  (void)ignored;
  abort();
}

static void **TableSlots(GmpFunctions *table) { return reinterpret_cast<void **>(table); }

// Runs before main: a GMP call before loading must end in the stub, not in null.
static int InstallGmpStubs() {
  void **slots = TableSlots(&GmpFunctionTable);
  for (int i = 0; i < kGmpEntryCount; i++) slots[i] = reinterpret_cast<void *>(&GmpNotLoadedStub);
  GmpFunctionTable.version = kGmpVersionBeforeLoading;
  return 1;
}
static int GmpStubsInstalled = InstallGmpStubs();

int FillGmpFunctionTable(GmpFunctions *table, void *(*lookup)(const char *symbol, void *data), void *data) {
  void **slots = TableSlots(table);
  char symbol[64];
  for (int k = 0; k < kGmpEntryCount; k++) {
    int i = kGmpLookupOrder[k];
    snprintf(symbol, sizeof symbol, "__%s", kGmpEntryNames[i] + sizeof kKernelPrefix - 1);
    void *address = lookup(symbol, data);
    if (address == nullptr) return kGmpEntryCodes[i];
    // The version entry names a `const char *const` variable: the text is what it holds.
    slots[i] = i == kVersionEntry ? const_cast<char *>(*static_cast<const char *const *>(address)) : address;
  }
  return 0;
}

static void *LookupInLibrary(const char *symbol, void *handle) { return GetLibrarySymbol(handle, symbol); }

GmpLimbFunctions GmpLimbTable;

// All or none.
static void FillGmpLimbTable(void *handle) {
  GmpLimbFunctions table;
  table.mod_1 = reinterpret_cast<decltype(table.mod_1)>(GetLibrarySymbol(handle, "__gmpn_mod_1"));
  table.divexact_1 = reinterpret_cast<decltype(table.divexact_1)>(GetLibrarySymbol(handle, "__gmpn_divexact_1"));
  table.mul_1 = reinterpret_cast<decltype(table.mul_1)>(GetLibrarySymbol(handle, "__gmpn_mul_1"));
  table.addmul_1 = reinterpret_cast<decltype(table.addmul_1)>(GetLibrarySymbol(handle, "__gmpn_addmul_1"));
  table.submul_1 = reinterpret_cast<decltype(table.submul_1)>(GetLibrarySymbol(handle, "__gmpn_submul_1"));
  if (table.mod_1 != nullptr && table.divexact_1 != nullptr && table.mul_1 != nullptr && table.addmul_1 != nullptr &&
      table.submul_1 != nullptr)
    GmpLimbTable = table;
}

// Registered with keep set: every integer operation calls into it, so
// neither a restart nor dlclose may unload it.
int LoadGmpFunctions(const char *name) {
  void *handle = FindOrLoadLibraryQuietly(name, 1, true);
  if (handle == nullptr) return -1;
  GmpLibraryHandle = handle;
  // Filled into a copy: a partly found library leaves the stubs in place.
  GmpFunctions table = GmpFunctionTable;
  int code = FillGmpFunctionTable(&table, LookupInLibrary, handle);
  if (code == 0) {
    GmpFunctionTable = table;
    GmpTableFilled = true;
    FillGmpLimbTable(handle);
  }
  return code;
}

bool GmpLibraryLoaded() { return GmpTableFilled; }

void LoadGmpLibrary() {
  (void)GmpStubsInstalled;
  if (GmpLibraryLoaded()) return;  // once per process; a restart keeps the table
  int code = LoadGmpFunctions(kGmpLibraryName);
  if (code != 0) {
    fprintf(stderr, kMsgGmpLoadFailed, code, kGmpLibraryName);
    abort();
  }
  GmpFunctionTable.set_memory_functions(GmpAllocTrampoline, GmpReallocTrampoline, GmpFreeTrampoline);
}
