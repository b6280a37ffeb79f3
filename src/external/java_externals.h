// Java externals: static Java methods bound by define_external's JAVA option and called through the Java
// bridge library, which runs one Java virtual machine per process.
#pragma once

#include <string>
#include <vector>

#include "external/external_types.h"
#include "store/dag.h"

// The body of the procedure define_external answers for a Java method: a call_external call on a Java link,
// or, for INTERFACE_JAVA, the print of the unevaluated INTERFACE_JAVA call the front end performs.
DAG DefineJavaExternal(TypeWalkContext *context, ExternalTypeNode *root, DAG className, DAG methodName,
                       DAG classPath, bool interfaceJava, bool threadSafe, _ThreadLocalData *state);
// The method's JNI type signature from the description.
std::string BuildJniSignature(const ExternalTypeNode *root);
// Secure mode: refuses a class path with an entry that external calling may not use.
void CheckJavaClassPathAccess(const char *classPath);
// The machine's start options, in order, for the jars of the Java directory.
std::vector<std::string> BuildJavaVmOptions(const char *javaDirectory);
// The boot jars and the other jars of the directory as two ";"-separated texts; false with the reason.
bool ComputeJavaClassPath(const char *javaDirectory, std::string *boot, std::string *others, std::string *reason);
// Called at quit (quitting 1, force 1: the machine is destroyed) and at a restart (quitting 0, force 0: the
// classes and identifiers go, the machine stays, unless restartjvm is off).
void CloseJavaVM(int quitting, int force);
// The call of a Java link by call_external (under its external-call lock).
DAG CallJavaExternal(DAG link, DAG arguments, _ThreadLocalData *state);
// Makes the JDK's signal-chaining library the first to see the kernel's signal handlers; called before the
// kernel installs them.
void PreloadJavaSignalChaining();
