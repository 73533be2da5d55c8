// Preloaded into a real fcitx5 by the toolkit smoke test: while the file
// named by VELTO_TEST_OPEN_GATE exists, a session open waits (on the
// add-on's worker thread) before it starts. The test so knows for certain
// that the open of the profile just chosen is still running while it types,
// however fast or slow the machine is.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velto/velto_mobile_core.h"

namespace {

using OpenFunction = int32_t(const VeltoMobileOpenOptions*, uint64_t*);

// The path of the loaded core library, whatever its version suffix.
int findCore(dl_phdr_info* info, std::size_t, void* found) {
  if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/libvelto_mobile_core.so") != nullptr) {
    *static_cast<const char**>(found) = info->dlpi_name;
    return 1;
  }
  return 0;
}

// The core library's own definition. The add-on and the library are loaded
// after this object, privately, so the library is looked up by its path.
OpenFunction* realOpen() {
  static OpenFunction* real = [] {
    const char* path = nullptr;
    dl_iterate_phdr(findCore, &path);
    void* library = path != nullptr ? dlopen(path, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    void* symbol = library != nullptr ? dlsym(library, "velto_mobile_session_open") : nullptr;
    if (symbol == nullptr) {
      std::fprintf(stderr, "open gate: the core library's session open was not found\n");
      std::abort();
    }
    return reinterpret_cast<OpenFunction*>(symbol);
  }();
  return real;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t velto_mobile_session_open(
    const VeltoMobileOpenOptions* options, uint64_t* out_handle) {
  if (const char* gate = std::getenv("VELTO_TEST_OPEN_GATE"))
    while (::access(gate, F_OK) == 0) ::usleep(2000);
  return realOpen()(options, out_handle);
}
