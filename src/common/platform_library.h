#pragma once

#include <string>

namespace orvo {

// A shared library opened at run time, so that a missing optional library only disables
// what needs it. Null when `file` cannot be loaded; a name without a folder is looked up as
// the system's loader does.
void* OpenSharedLibrary(const std::string& file);

// The address of the entry point `name` in `library`, or null when it has none.
void* SharedLibrarySymbol(void* library, const char* name);

void CloseSharedLibrary(void* library);

}  // namespace orvo
