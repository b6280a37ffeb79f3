// The path choice of generated wrappers, apart from the writer so that tests can reach its steps.
#pragma once

#include <string>

// The kernel's private directory for wrappers (made with mode 0700 on first use inside the temporary
// directory, made again when it went away); never the current directory.
std::string WrapperDirectory();
// Drops the remembered directory (a restart, or a test that changes the temporary directory).
void ForgetWrapperDirectory();
// The base name of a wrapper file: the function name in lower case, letters, digits and "_" only.
std::string WrapperBaseName(const char *functionName);
// The base name of the given attempt of the search past names that other files hold.
std::string WrapperCandidateName(const std::string &base, int attempt);
// True for a regular file (not a link) owned by this user that no one else may write.
bool IsOwnRegularFile(const char *path);
