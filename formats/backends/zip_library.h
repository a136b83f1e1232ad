// libzip as the zip layer binds it: loaded when the first zip archive is opened or written, not
// at every program's start (it pulls in a large cryptography library).
#pragma once
#include <zip.h>

#include "platform/shared_library.h"

namespace kestrel::zipkit {

#define LIBZIP_ENTRY_POINTS(X) X(zip_close) X(zip_compression_method_supported) X(zip_delete) X(zip_dir_add) X(zip_discard) \
  X(zip_encryption_method_supported) X(zip_error_clear) X(zip_error_code_system) X(zip_error_code_zip) \
  X(zip_error_fini) X(zip_error_init) X(zip_error_init_with_code) X(zip_error_set) X(zip_error_strerror) \
  X(zip_error_system_type) X(zip_error_to_data) X(zip_fclose) X(zip_file_add) X(zip_file_attributes_init) \
  X(zip_file_extra_field_get_by_id) X(zip_file_extra_field_set) X(zip_file_get_error) X(zip_file_get_external_attributes) \
  X(zip_file_set_encryption) X(zip_file_set_external_attributes) X(zip_file_set_mtime) X(zip_fopen_index_encrypted) X(zip_fread) X(zip_get_error) X(zip_get_name) \
  X(zip_get_num_entries) X(zip_name_locate) X(zip_open) X(zip_open_from_source) \
  X(zip_register_cancel_callback_with_state) X(zip_register_progress_callback_with_state) \
  X(zip_set_file_compression) X(zip_source_free) X(zip_source_function) X(zip_source_function_create) \
  X(zip_source_make_command_bitmap) X(zip_source_seek_compute_offset) X(zip_stat_index) X(zip_stat_init) \
  X(zip_strerror) X(zip_unchange)

// Null when the library or one of its entry points is missing.
KESTREL_SHARED_LIBRARY(LibZip, LoadLibZip, "libzip.so.4", LIBZIP_ENTRY_POINTS)

// Only after LoadLibZip() gave the library.
inline const LibZip& Zip() { return *LoadLibZip(); }

// A source command's argument block, checked for size.
template <class T>
T* SourceArgs(void* data, zip_uint64_t len, zip_error_t* error) {
  if (len < sizeof(T)) {
    Zip().zip_error_set(error, ZIP_ER_INVAL, 0);
    return nullptr;
  }
  return static_cast<T*>(data);
}

}  // namespace kestrel::zipkit
