// The floating-point environment around top-level work: exceptions held off
// while the kernel computes, the caller's environment put back afterwards.
#pragma once

// Saves the thread's floating-point environment and turns every exception
// trap off; pairs with RestoreFPUExceptions (nesting is counted).
void DisableFPUExceptions();
void RestoreFPUExceptions();
// Prepares IEEE arithmetic once per process.
void InitializeIEEEMath();
