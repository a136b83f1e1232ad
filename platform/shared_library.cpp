/*
 * Opens a library with dlopen, resolving its symbols at once, and looks names up.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace kestrel {

SharedLibrary::SharedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

void* SharedLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace kestrel
