/* A library for the external-library registry's tests: one answer to find
   it by, and the engine-closing entry a "matlink." library exports, which
   counts its calls in the int the kernel hands it. */
__attribute__((visibility("default"))) int RegistryTestAnswer(void) { return 42; }

#ifndef REGISTRY_TESTLIB_WITHOUT_ENGINE
__attribute__((visibility("default"))) void MatlabCloseEngine(void *kernelVector, void *arguments) {
  (void)arguments;
  if (kernelVector != 0) ++*(int *)kernelVector;
}
#endif
