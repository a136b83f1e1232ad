/*
 * Reads zip archives through libzip, with one archive and at most one entry open at a time. Open
 * must succeed before GetFileInfo or OpenFile, and OpenFile before ReadFile; a call out of order
 * throws. Failures in libzip come out as CZipException. The password is used only when an entry is
 * opened, so it must be set before that.
 */
#include "platform/zip_kit.h"

#include <sys/stat.h>
#include <zip.h>

#include "platform/codepage.h"

struct CZipArchive::OpenEntry {
  zip_file_t* file = nullptr;
  ~OpenEntry() {
    if (file) zip_fclose(file);
  }
};

bool CZipFileHeader::IsDirectory() const {
  if (m_uExternalAttr & 0x10) return true;
  // The zip format marks folders by a trailing slash whatever attributes the writer chose.
  if (!m_rawName.empty() && m_rawName.back() == '/' && m_uUncomprSize == 0) return true;
  // Unix writers keep the file mode in the upper 16 bits: 0x41ED0000 gives 0x41ED, octal 040755, a
  // folder.
  return m_uOpSys == ZIP_OPSYS_UNIX && S_ISDIR((m_uExternalAttr >> 16) & 0xFFFF);
}

CZipArchive::CZipArchive() = default;
CZipArchive::~CZipArchive() { Close(); }

void CZipArchive::Open(const std::string& path, int codePage) {
  Close();
  m_nCodePage = codePage;
  int err = 0;
  m_pArchive = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!m_pArchive) {
    CZipException::Cause cause = (err == ZIP_ER_NOENT || err == ZIP_ER_OPEN) ? CZipException::fileNotFound
                                                                             : CZipException::badZipFile;
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    // The text belongs to `ze`, so it is copied before zip_error_fini releases it.
    std::string what = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw CZipException(cause, what);
  }
}

void CZipArchive::Close() {
  // The entry was opened from this archive, so it is closed first.
  m_pEntry.reset();
  if (m_pArchive) {
    // Frees the archive without writing anything back, unlike zip_close.
    zip_discard(m_pArchive);
    m_pArchive = nullptr;
  }
}

uint64_t CZipArchive::GetCount() const {
  if (!m_pArchive) return 0;
  zip_int64_t n = zip_get_num_entries(m_pArchive, 0);
  return n < 0 ? 0 : uint64_t(n);
}

CZipFileHeader CZipArchive::GetFileInfo(uint64_t index) const {
  CZipFileHeader h;
  if (!m_pArchive) throw CZipException(CZipException::generic, "archive not open");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(m_pArchive, index, ZIP_FL_ENC_RAW, &st) != 0)
    throw CZipException(CZipException::badZipFile, zip_strerror(m_pArchive));
  const char* raw = zip_get_name(m_pArchive, index, ZIP_FL_ENC_RAW);
  // An unflagged byte 0x81 comes back here as C3 BC and so differs from the raw name, which tells
  // it from a flagged one. ASCII names read the same both ways.
  const char* strict = zip_get_name(m_pArchive, index, ZIP_FL_ENC_STRICT);
  h.m_rawName = raw ? raw : "";
  // The strict reading converts unflagged names from CP437; a flagged UTF-8 name comes back as stored.
  h.m_bUtf8 = !kestrel::cp::IsAscii(h.m_rawName) && strict && h.m_rawName == strict;
  h.m_name = h.m_bUtf8 ? h.m_rawName : kestrel::cp::LegacyToUtf8(h.m_rawName, m_nCodePage);
  // libzip marks in `valid` which fields it filled; the others read as 0.
  h.m_uComprSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  h.m_uUncomprSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  h.m_uCrc32 = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
  h.m_tModTime = (st.valid & ZIP_STAT_MTIME) ? int64_t(st.mtime) : 0;
  h.m_uMethod = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
  h.m_bEncrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  // The extended timestamp field holds the exact Unix time that the DOS time rounds.
  zip_uint16_t len = 0;
  // The central directory's copy is preferred. The local header's is tried when that one is
  // missing or too short for a flag byte and a four-byte time.
  const zip_uint8_t* ut = zip_file_extra_field_get_by_id(m_pArchive, index, 0x5455, 0, &len, ZIP_FL_CENTRAL);
  if (!ut || len < 5) ut = zip_file_extra_field_get_by_id(m_pArchive, index, 0x5455, 0, &len, ZIP_FL_LOCAL);
  // Bit 0 says that a modification time is there, stored low byte first: 01 80 51 01 00 gives
  // 0x15180, or 86400 seconds. The signed cast keeps times before 1970 negative.
  if (ut && len >= 5 && (ut[0] & 1))
    h.m_tModTime = int32_t(uint32_t(ut[1]) | uint32_t(ut[2]) << 8 | uint32_t(ut[3]) << 16 | uint32_t(ut[4]) << 24);
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(m_pArchive, index, 0, &opsys, &attr) == 0) {
    h.m_uOpSys = opsys;
    h.m_uExternalAttr = attr;
  }
  return h;
}

void CZipArchive::OpenFile(uint64_t index) {
  CloseFile();
  if (!m_pArchive) throw CZipException(CZipException::generic, "archive not open");
  auto entry = std::make_unique<OpenEntry>();
  entry->file = zip_fopen_index_encrypted(m_pArchive, index, 0, m_strPassword.empty() ? nullptr : m_strPassword.c_str());
  if (!entry->file) {
    zip_error_t* ze = zip_get_error(m_pArchive);
    int code = zip_error_code_zip(ze);
    // The error belongs to the archive, so its code and text are taken before it is cleared.
    std::string what = zip_error_strerror(ze);
    zip_error_clear(m_pArchive);
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) throw CZipException(CZipException::badPassword, what);
    if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP) throw CZipException(CZipException::notSupported, what);
    throw CZipException(CZipException::badZipFile, what);
  }
  // Kept only after the open succeeded, so a failed OpenFile leaves no entry open.
  m_pEntry = std::move(entry);
}

size_t CZipArchive::ReadFile(void* buffer, size_t size) {
  if (!m_pEntry) throw CZipException(CZipException::generic, "no entry open");
  zip_int64_t n = zip_fread(m_pEntry->file, buffer, size);
  // libzip checks the CRC on reaching the end of the entry, so badCrc can come after earlier reads
  // succeeded; the data is confirmed only once a read returns 0.
  if (n < 0) {
    zip_error_t* ze = zip_file_get_error(m_pEntry->file);
    int code = zip_error_code_zip(ze);
    std::string what = zip_error_strerror(ze);
    throw CZipException(code == ZIP_ER_CRC ? CZipException::badCrc
                        : code == ZIP_ER_WRONGPASSWD ? CZipException::badPassword
                                                     : CZipException::readError,
                        what);
  }
  return size_t(n);
}

void CZipArchive::CloseFile() { m_pEntry.reset(); }
