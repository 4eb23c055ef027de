#include "net/mhd_library.h"

#include <dlfcn.h>

#include <string>

namespace {

// Fills `slot`; the first name not found is kept in `missing`.
template <class Function>
void find(void* handle, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

Result<MhdLibrary> load() {
  // The soname the program was built against (ORVANE_MHD_SONAME, from the build).
  void* handle = dlopen(ORVANE_MHD_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(std::string("libmicrohttpd: ") + (reason != nullptr ? reason : ORVANE_MHD_SONAME " not found"));
  }
  MhdLibrary lib{};
  std::string missing;
  find(handle, "MHD_start_daemon", lib.start_daemon, missing);
  find(handle, "MHD_stop_daemon", lib.stop_daemon, missing);
  find(handle, "MHD_run", lib.run, missing);
  find(handle, "MHD_get_timeout", lib.get_timeout, missing);
  find(handle, "MHD_get_daemon_info", lib.get_daemon_info, missing);
  find(handle, "MHD_get_connection_info", lib.get_connection_info, missing);
  find(handle, "MHD_get_connection_values", lib.get_connection_values, missing);
  find(handle, "MHD_lookup_connection_value", lib.lookup_connection_value, missing);
  find(handle, "MHD_suspend_connection", lib.suspend_connection, missing);
  find(handle, "MHD_resume_connection", lib.resume_connection, missing);
  find(handle, "MHD_queue_response", lib.queue_response, missing);
  find(handle, "MHD_create_response_from_buffer", lib.create_response_from_buffer, missing);
  find(handle, "MHD_create_response_from_buffer_with_free_callback_cls",
       lib.create_response_from_buffer_with_free_callback_cls, missing);
  find(handle, "MHD_create_response_from_fd_at_offset64", lib.create_response_from_fd_at_offset64, missing);
  find(handle, "MHD_create_response_from_callback", lib.create_response_from_callback, missing);
  find(handle, "MHD_add_response_header", lib.add_response_header, missing);
  find(handle, "MHD_set_response_options", lib.set_response_options, missing);
  find(handle, "MHD_destroy_response", lib.destroy_response, missing);
  find(handle, "MHD_get_reason_phrase_for", lib.get_reason_phrase_for, missing);
  find(handle, "MHD_get_version", lib.get_version, missing);
  if (!missing.empty()) {
    dlclose(handle);
    return std::unexpected("libmicrohttpd: " ORVANE_MHD_SONAME " has no " + missing);
  }
  return lib;  // the handle stays open: the functions live in it
}

}  // namespace

Result<const MhdLibrary*> mhd_library() {
  // Loaded once, by whichever thread asks first, and never destroyed: a serving thread may still ask
  // while the process exits and destroys its statics.
  static const Result<MhdLibrary>& loaded = *new Result<MhdLibrary>(load());
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}
