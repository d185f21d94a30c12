#include "common/platform_library.h"

#include <dlfcn.h>

namespace orvo {

void* OpenSharedLibrary(const std::string& file) {
  // Bound at once and kept to itself, so that a library lacking a symbol fails here and its
  // names never resolve another library's calls.
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* SharedLibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

void CloseSharedLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

}  // namespace orvo
