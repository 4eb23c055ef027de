#pragma once
// libmicrohttpd, opened on first use. Only serve and app listen; the one-shot commands never
// pay for loading the library (and the dozen it brings in) at start-up.
#include <microhttpd.h>

#include "base/result.h"

/// The library's functions this program calls, found by name in the loaded library.
struct MhdLibrary {
  decltype(&MHD_start_daemon) start_daemon;
  decltype(&MHD_stop_daemon) stop_daemon;
  decltype(&MHD_run) run;
  decltype(&MHD_get_timeout) get_timeout;
  decltype(&MHD_get_daemon_info) get_daemon_info;
  decltype(&MHD_get_connection_info) get_connection_info;
  decltype(&MHD_get_connection_values) get_connection_values;
  decltype(&MHD_lookup_connection_value) lookup_connection_value;
  decltype(&MHD_suspend_connection) suspend_connection;
  decltype(&MHD_resume_connection) resume_connection;
  decltype(&MHD_queue_response) queue_response;
  decltype(&MHD_create_response_from_buffer) create_response_from_buffer;
  decltype(&MHD_create_response_from_buffer_with_free_callback_cls) create_response_from_buffer_with_free_callback_cls;
  decltype(&MHD_create_response_from_fd_at_offset64) create_response_from_fd_at_offset64;
  decltype(&MHD_create_response_from_callback) create_response_from_callback;
  decltype(&MHD_add_response_header) add_response_header;
  decltype(&MHD_set_response_options) set_response_options;
  decltype(&MHD_destroy_response) destroy_response;
  decltype(&MHD_get_reason_phrase_for) get_reason_phrase_for;
  decltype(&MHD_get_version) get_version;
};

/// The library, loaded the first time it is asked for and kept for the life of the process.
/// Fails with "libmicrohttpd: {the loader's reason}" when it is missing or lacks a function.
Result<const MhdLibrary*> mhd_library();
