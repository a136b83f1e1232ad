/*
 * Reads zip archives through libzip, pulling bytes from an abstract input rather than from a file
 * name. `Open` wraps the input in a `Source`, whose callback answers libzip's reads and seeks,
 * reports progress and records errors. It then lets the unflagged names settle how legacy names
 * are decoded, which `GetFileInfo` relies on. `OpenFile` and `ReadFile` work on one entry at a
 * time, and libzip's error codes become `CZipException` kinds. Entry, archive and source depend on
 * each other in that order, so `Close` releases them in it.
 */
#include "formats/backends/zip_kit.h"

#include <sys/stat.h>

#include <algorithm>

#include "formats/backends/zip_library.h"
#include "io/endian.h"
#include "io/stream.h"
#include "platform/codepage.h"

using kestrel::zipkit::SourceArgs;
using kestrel::zipkit::Zip;

// libzip reads the archive through this source: the input, a position, and the progress told.
struct CZipArchive::Source {
  // Not owned: the caller's input must stay alive until `Close`, except when `file` below holds
  // it.
  const kestrel::io::RandomAccessInput* input = nullptr;
  std::unique_ptr<kestrel::io::InputFile> file;  // when opened by path
  uint64_t origin = 0;  // where the zip data starts in the input: its offsets count from there
  uint64_t pos = 0;
  kestrel::io::ReadWindow window;  // the central directory is read a record and a name at a time
  kestrel::io::ProgressFn progress;
  bool aborted = false;
  zip_error_t error;
  // Needs the library's functions, so a `Source` may only be made after `LoadLibZip` has
  // succeeded.
  Source() { Zip().zip_error_init(&error); }
  ~Source() { Zip().zip_error_fini(&error); }
  uint64_t Size() const { return input->Size() - origin; }

  // Serves libzip's source commands. A failing command returns -1 and leaves its reason in
  // `error`, which libzip then fetches with ZIP_SOURCE_ERROR.
  static zip_int64_t Call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<Source*>(self);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: s->pos = 0; return 0;
      case ZIP_SOURCE_READ: {
        // `pos` counts from `origin`: with an origin of 1000 and a `pos` of 20, the read starts at
        // byte 1020 of the input.
        int64_t n = s->window.ReadAt(*s->input, s->origin + s->pos, data, size_t(len));
        if (n < 0) {
          Zip().zip_error_set(&s->error, ZIP_ER_READ, 0);
          return -1;
        }
        s->pos += uint64_t(n);
        // A progress callback that refuses stops the read as an error. `aborted` remembers this,
        // so callers can tell a cancel from damage whatever code libzip passes on. A read of 0
        // bytes is the end and is not reported.
        if (n > 0 && !kestrel::io::Report(s->progress, uint64_t(n))) {
          s->aborted = true;
          Zip().zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
          return -1;
        }
        return n;
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = SourceArgs<zip_stat_t>(data, len, &s->error);
        if (!st) return -1;
        Zip().zip_stat_init(st);
        st->size = s->Size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return Zip().zip_error_to_data(&s->error, data, len);
      // Nothing is freed here because `m_pSource` owns this object and outlives the archive that
      // calls it.
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_SEEK: {
        // Resolves start, current and end relative requests against the size without the origin,
        // and refuses targets outside it.
        zip_int64_t to = Zip().zip_source_seek_compute_offset(s->pos, s->Size(), data, len, &s->error);
        if (to < 0) return -1;
        s->pos = uint64_t(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return zip_int64_t(s->pos);
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default: Zip().zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

// Closes the entry when it goes out of scope; `file` is still null if opening it failed.
struct CZipArchive::OpenEntry {
  zip_file_t* file = nullptr;
  ~OpenEntry() {
    if (file) Zip().zip_fclose(file);
  }
};

bool CZipFileHeader::IsDirectory() const {
  if (m_uExternalAttr & 0x10) return true;
  // The zip format marks folders by a trailing slash whatever attributes the writer chose.
  if (!m_rawName.empty() && m_rawName.back() == '/' && m_uUncomprSize == 0) return true;
  // Unix writers keep the file mode in the upper 16 bits: attributes 0x41ED0000 give 0x41ED, octal
  // 040755, a folder.
  return m_uOpSys == ZIP_OPSYS_UNIX && S_ISDIR((m_uExternalAttr >> 16) & 0xFFFF);
}

CZipArchive::CZipArchive() = default;
CZipArchive::~CZipArchive() { Close(); }

// Any archive already open is closed first, so a failure here leaves none open.
void CZipArchive::Open(const kestrel::io::RandomAccessInput& input, int codePage, uint64_t origin) {
  Close();
  if (!kestrel::zipkit::LoadLibZip()) throw CZipException(CZipException::generic, "the zip library cannot be loaded");
  m_nCodePage = codePage;
  m_pNames = std::make_unique<kestrel::cp::NameDecoder>(codePage);
  auto source = std::make_unique<Source>();
  source->input = &input;
  // Clamped so that `Size` cannot wrap below zero: an origin of 150 in a 100-byte input becomes
  // 100, leaving an empty archive.
  source->origin = std::min(origin, input.Size());
  zip_error_t ze;
  Zip().zip_error_init(&ze);
  zip_source_t* src = Zip().zip_source_function_create(&Source::Call, source.get(), &ze);
  if (src) {
    m_pArchive = Zip().zip_open_from_source(src, ZIP_RDONLY, &ze);
    // libzip takes over the source only when the open succeeds; after a failure it is still ours
    // to free.
    if (!m_pArchive) Zip().zip_source_free(src);
  }
  if (!m_pArchive) {
    // The text belongs to `ze`, so it is copied before the error is released.
    std::string what = Zip().zip_error_strerror(&ze);
    Zip().zip_error_fini(&ze);
    throw CZipException(source->aborted ? CZipException::aborted : CZipException::badZipFile, what);
  }
  Zip().zip_error_fini(&ze);
  // libzip keeps a raw pointer to the `Source`; moving the unique_ptr leaves the object at its
  // address.
  m_pSource = std::move(source);
  // The unflagged names decide together how they read, as in the listing.
  const uint64_t count = GetCount();
  // A non-ASCII name that reads the same raw and strict is flagged UTF-8 and has no say.
  // Unflagged, a byte such as 0x82 would come back converted from CP437 as two UTF-8 bytes, and so
  // differ.
  for (uint64_t i = 0; i < count && !m_pNames->Settled(); ++i) {
    const char* raw = Zip().zip_get_name(m_pArchive, i, ZIP_FL_ENC_RAW);
    const char* strict = Zip().zip_get_name(m_pArchive, i, ZIP_FL_ENC_STRICT);
    if (raw && !(strict && !kestrel::cp::IsAscii(raw) && std::string_view(raw) == strict)) m_pNames->Consider(raw);
  }
  Zip().zip_error_clear(m_pArchive);
}

// A path that cannot be opened throws before the current archive is touched. The file is handed to
// the source only after opening, yet `input` stays valid because the file object itself does not
// move.
void CZipArchive::Open(const std::string& path, int codePage) {
  auto file = std::make_unique<kestrel::io::InputFile>(path);
  if (!file->IsOpen()) throw CZipException(CZipException::fileNotFound, "cannot open " + path);
  Open(*file, codePage, 0);
  m_pSource->file = std::move(file);
}

// Has an effect only after `Open`, and must be set again for each archive since the callback lives
// in its source.
void CZipArchive::SetProgress(kestrel::io::ProgressFn progress) {
  if (m_pSource) m_pSource->progress = std::move(progress);
}

void CZipArchive::Close() {
  m_pEntry.reset();
  if (m_pArchive) {
    // Discards without writing. It can still call into the source, which is therefore released
    // afterwards.
    Zip().zip_discard(m_pArchive);
    m_pArchive = nullptr;
  }
  m_pSource.reset();
}

uint64_t CZipArchive::GetCount() const {
  if (!m_pArchive) return 0;
  zip_int64_t n = Zip().zip_get_num_entries(m_pArchive, 0);
  return n < 0 ? 0 : uint64_t(n);
}

// An index out of range throws badZipFile. Values libzip does not mark as valid are reported as 0.
CZipFileHeader CZipArchive::GetFileInfo(uint64_t index) const {
  CZipFileHeader h;
  if (!m_pArchive) throw CZipException(CZipException::generic, "archive not open");
  zip_stat_t st;
  Zip().zip_stat_init(&st);
  if (Zip().zip_stat_index(m_pArchive, index, ZIP_FL_ENC_RAW, &st) != 0)
    throw CZipException(CZipException::badZipFile, Zip().zip_strerror(m_pArchive));
  const char* raw = Zip().zip_get_name(m_pArchive, index, ZIP_FL_ENC_RAW);
  const char* strict = Zip().zip_get_name(m_pArchive, index, ZIP_FL_ENC_STRICT);
  h.m_rawName = raw ? raw : "";
  // The strict reading converts unflagged names from CP437; a flagged UTF-8 name comes back as stored.
  h.m_bUtf8 = !kestrel::cp::IsAscii(h.m_rawName) && strict && h.m_rawName == strict;
  h.m_name = h.m_bUtf8 ? h.m_rawName : m_pNames->Legacy(h.m_rawName);
  h.m_uComprSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  h.m_uUncomprSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  h.m_uCrc32 = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
  h.m_tModTime = (st.valid & ZIP_STAT_MTIME) ? int64_t(st.mtime) : 0;
  h.m_uMethod = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
  h.m_bMethodSupported = Zip().zip_compression_method_supported(h.m_uMethod, 0) != 0;
  h.m_bEncrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  // The three AES methods have consecutive values, so 128, 192 and 256 bits become strengths 1, 2
  // and 3.
  if (h.m_bEncrypted && st.encryption_method >= ZIP_EM_AES_128 && st.encryption_method <= ZIP_EM_AES_256)
    h.m_uAesStrength = uint8_t(st.encryption_method - ZIP_EM_AES_128 + 1);
  // The extended timestamp field holds the exact Unix time that the DOS time rounds.
  zip_uint16_t len = 0;
  // Five bytes are needed: one of flags, whose lowest bit says a modification time is present, and
  // four of time. The central record is preferred, the local one is the fallback. The time is
  // signed, so 0xFFFFFFFF means one second before 1970.
  const zip_uint8_t* ut = Zip().zip_file_extra_field_get_by_id(m_pArchive, index, 0x5455, 0, &len, ZIP_FL_CENTRAL);
  if (!ut || len < 5) ut = Zip().zip_file_extra_field_get_by_id(m_pArchive, index, 0x5455, 0, &len, ZIP_FL_LOCAL);
  if (ut && len >= 5 && (ut[0] & 1)) h.m_tModTime = int32_t(kestrel::io::GetLe32(ut + 1));
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (Zip().zip_file_get_external_attributes(m_pArchive, index, 0, &opsys, &attr) == 0) {
    h.m_uOpSys = opsys;
    h.m_uExternalAttr = attr;
  }
  return h;
}

void CZipArchive::OpenFile(uint64_t index, EntryData data) {
  CloseFile();
  if (!m_pArchive) throw CZipException(CZipException::generic, "archive not open");
  // libzip 1.7 leaks the layers it built when an entry's encryption method turns out to be one it
  // lacks (the strong-encryption flag of a damaged header, say): such entries are refused here,
  // before the library is asked to open them.
  zip_stat_t st;
  Zip().zip_stat_init(&st);
  // (Entries read as they are stored build no layers.)
  if (data != encrypted && Zip().zip_stat_index(m_pArchive, index, 0, &st) == 0) {
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        !Zip().zip_encryption_method_supported(st.encryption_method, 0))
      throw CZipException(CZipException::notSupported, "Encryption method not supported");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !Zip().zip_compression_method_supported(st.comp_method, 0))
      throw CZipException(CZipException::notSupported, "Compression method not supported");
  }
  auto entry = std::make_unique<OpenEntry>();
  // `encrypted` yields the bytes exactly as they lie in the archive, `stored` decrypts but does
  // not decompress, and anything else does both.
  const zip_flags_t flags = data == encrypted ? ZIP_FL_ENCRYPTED : data == stored ? ZIP_FL_COMPRESSED : 0;
  entry->file = Zip().zip_fopen_index_encrypted(m_pArchive, index, flags,
                                          m_strPassword.empty() || data == encrypted ? nullptr : m_strPassword.c_str());
  if (!entry->file) {
    zip_error_t* ze = Zip().zip_get_error(m_pArchive);
    int code = Zip().zip_error_code_zip(ze);
    // Code and text are taken before the clear, which would wipe them.
    std::string what = Zip().zip_error_strerror(ze);
    Zip().zip_error_clear(m_pArchive);
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) throw CZipException(CZipException::badPassword, what);
    if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP)
      throw CZipException(CZipException::notSupported, what);
    if (m_pSource->aborted) throw CZipException(CZipException::aborted, what);
    throw CZipException(CZipException::badZipFile, what);
  }
  m_pEntry = std::move(entry);
}

// Returns 0 at the end of the entry. The checksum can only be judged once all data has been read,
// so badCrc may come after earlier calls have already delivered bytes.
size_t CZipArchive::ReadFile(void* buffer, size_t size) {
  if (!m_pEntry) throw CZipException(CZipException::generic, "no entry open");
  zip_int64_t n = Zip().zip_fread(m_pEntry->file, buffer, size);
  if (n < 0) {
    zip_error_t* ze = Zip().zip_file_get_error(m_pEntry->file);
    int code = Zip().zip_error_code_zip(ze);
    std::string what = Zip().zip_error_strerror(ze);
    // Tested before the code, so that a cancel is not reported as a read error.
    if (m_pSource->aborted) throw CZipException(CZipException::aborted, what);
    throw CZipException(code == ZIP_ER_CRC           ? CZipException::badCrc
                        : code == ZIP_ER_WRONGPASSWD ? CZipException::badPassword
                                                     : CZipException::readError,
                        what);
  }
  return size_t(n);
}

void CZipArchive::CloseFile() { m_pEntry.reset(); }
