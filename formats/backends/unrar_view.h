// The decrypted view of an encrypted RAR archive, which libarchive reads in place of the archive
// (it cannot decrypt): the headers rewritten without their encryption (fresh header CRCs), file
// data decrypted as it is read, in memory. RAR 3.x: AES-128-CBC, key and IV from SHA-1 over the
// UTF-16 password and the salt, 2^18 rounds. RAR 5: AES-256-CBC, PBKDF2-HMAC-SHA256 with the
// archive's iteration count, a password check value, and CRCs tweaked by a key derived with it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/stream.h"

namespace kestrel::unrar {

enum class ViewResult {
  kOk,
  kMissingPassword,  // encrypted headers, or data asked for, with no password
  kBadPassword,      // the check value or the first encrypted header says the password is wrong
  kUnsupported,      // encrypted headers in a volume set, or an unknown encryption version
};

// One file header of the archive, as the scan found it.
struct ViewFile {
  uint64_t headerPos = 0;   // where its header starts in the view
  uint64_t packedSize = 0;  // its data as stored
  bool encrypted = false;
  bool undecryptable = false;  // encrypted with a cipher older than RAR 3.x
  bool checkValue = false;     // the password is checked before any data (RAR 5)
  // The layer checks the CRC-32 of decrypted data itself: libarchive does not check stored
  // files, and a tweaked CRC (RAR 5) went through the key.
  bool crcKnown = false;
  bool tweakedCrc = false;
  uint32_t storedCrc = 0;
  bool cut = false;  // its data runs past the end of the archive
  int key = -1;      // the view's key of its data
};

class RarView : public io::RandomAccessInput {
 public:
  RarView();
  ~RarView() override;
  RarView(const RarView&) = delete;
  RarView& operator=(const RarView&) = delete;

  // Scans `archive` (one volume) and builds the view. `withData` false gives a listing view:
  // encrypted files become empty stored files, so nothing needs their keys. Damage ends the
  // view where it is found (libarchive then reports it); the archive outlives the view.
  ViewResult Build(const io::RandomAccessInput& archive, const std::string& password, bool withData);
  // Whether the scan met any encryption (the view is then what libarchive must read).
  bool Encrypted() const { return encrypted_; }
  // Whether the scan reached the end block or the archive's last byte: damage or a cut ends the
  // view early, and libarchive would take the view's end for the archive's.
  bool Complete() const { return complete_; }
  // A new password for data not yet read.
  void SetPassword(const std::string& password);
  // Whether the password is known to be right: a header it decrypted checked, the archive's
  // check value matched, or a file's data decrypted with it checked (NoteProven). Data that then
  // fails is damage, not a wrong password.
  bool PasswordProven() const { return proven_; }
  void NoteProven() { proven_ = !password_.empty(); }

  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override;

  // The first file whose header starts at or after `viewPos`; nullptr when there is none.
  const ViewFile* FileAt(uint64_t viewPos) const;
  // Derives the key of a file's data, checking the password where the archive can.
  ViewResult PrepareKey(const ViewFile& file) const;
  // The first encrypted file with a check value, for checking the password before extraction.
  const ViewFile* FirstCheckedFile() const;
  // The CRC-32 a file with tweaked checksums stores for data of plain CRC-32 `crc`.
  uint32_t TweakCrc(const ViewFile& file, uint32_t crc) const;

 private:
  struct Key;
  struct Segment;
  struct Scan;
  ViewResult BuildRar3(Scan& scan);
  ViewResult BuildRar5(Scan& scan);
  int AddKey(const Key& key);
  ViewResult Derive(Key& key) const;
  bool Decrypt(int key, uint64_t source, uint64_t from, size_t size, uint8_t* out) const;
  uint64_t CompressedLength(int key, uint64_t source, uint64_t limit) const;
  void AddBytes(std::string bytes);
  void AddRange(int kind, uint64_t source, uint64_t length, int key);

  const io::RandomAccessInput* archive_ = nullptr;
  std::string password_;
  bool encrypted_ = false;
  bool complete_ = false;
  mutable bool proven_ = false;
  uint64_t size_ = 0;
  std::vector<Segment> segments_;
  std::vector<ViewFile> files_;
  mutable std::vector<Key> keys_;
};

}  // namespace kestrel::unrar
