// SHA-256, SHA-1 (and PBKDF2 over it), AES-256 CBC, AES-192 and the 7zAES key against python hashlib, Cryptodome and openssl.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "codecs/aes.h"
#include "codecs/random_generator.h"
#include "codecs/sha.h"
#include "platform/codepage.h"
#include "tests/codecs/oracle_util.h"

namespace kestrel::codecs {
namespace {

using kestrel::test::RandomBytes;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;
using test::Hex;

// Every check runs with the processor's SHA and AES instructions and with the portable code.
class HardwareOrPortable : public ::testing::TestWithParam<bool> {
 protected:
  // The switch is a free function, not part of a context, so it outlives the test that sets it.
  // TearDown turns the hardware path back on, or the tests that run next would inherit the
  // portable code.
  void SetUp() override { SetHardwareCryptoAllowed(GetParam()); }
  void TearDown() override { SetHardwareCryptoAllowed(true); }
};
using ShaTest = HardwareOrPortable;
using AesCbcTest = HardwareOrPortable;
// Bool() supplies false and then true, so each TEST_P of these suites runs once with the portable
// code and once with hardware allowed.
INSTANTIATE_TEST_SUITE_P(Crypto, ShaTest, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(Crypto, AesCbcTest, ::testing::Bool());

TEST_P(ShaTest, DigestsEqualHashlibAcrossBlockBoundaries) {
  TempDir dir;
  // The padding takes one marker byte and an 8-byte length, so 55 bytes are the most that still
  // fit one 64-byte block, and 56 force a second. 63, 64 and 65 lie around the block size itself,
  // 0 hashes padding alone, and 1 << 20 runs through many blocks.
  const size_t lengths[] = {0, 3, 55, 56, 63, 64, 65, 1 << 20};
  std::string script = "import hashlib\n";
  for (size_t n : lengths) {
    std::string name = "m" + std::to_string(n);
    // The file holds the same bytes that the loop below makes again in memory, so length and seed
    // must be the same in both places.
    WriteFile(dir / name, RandomBytes(n, uint32_t(n) + 7));
    script += "d=open('" + name + "','rb').read(); print(hashlib.sha256(d).hexdigest(), hashlib.sha1(d).hexdigest())\n";
  }
  // Python prints one line per length, SHA-256 first. The loop below must take the lengths in the
  // same order, or digests would be compared with those of another message.
  std::istringstream expected(test::RunPython(dir, script));
  Sha256Context sha256;
  Sha1Context sha1;
  for (size_t n : lengths) {
    std::string data = RandomBytes(n, uint32_t(n) + 7);
    std::string want256, want1;
    expected >> want256 >> want1;
    for (int round = 0; round < 2; ++round) {  // a finished context starts a new message
      uint8_t d256[32], d1[20];
      // Odd pieces cross the internal block boundary.
      for (size_t at = 0; at < n; at += 37) {
        // With 37-byte pieces the second one covers bytes 37 to 73 and so straddles the block end
        // at 64. For length 0 the loop makes no Update call, and Final has to work on an untouched
        // context.
        sha256.Update(data.data() + at, std::min<size_t>(37, n - at));
        sha1.Update(data.data() + at, std::min<size_t>(37, n - at));
      }
      sha256.Final(d256);
      sha1.Final(d1);
      EXPECT_EQ(Hex(d256, 32), want256) << "length " << n;
      EXPECT_EQ(Hex(d1, 20), want1) << "length " << n;
    }
  }
}

// The AES-256 example of FIPS-197: key bytes 00 to 1f, plain text 00 11 22 up to ff. It is
// encrypted against the published result and then decrypted back to the start.
TEST(AesTest, Fips197Vector) {
  uint8_t key[32], plain[16], out[16];
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i);
  for (int i = 0; i < 16; ++i) plain[i] = uint8_t(i * 0x11);
  AesCbcContext enc, dec;
  AesSetEncryptKey(key, enc);
  AesEncryptBlock(plain, out, enc.RoundKeys, enc.RoundPairs);
  EXPECT_EQ(Hex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
  AesSetDecryptKey(key, dec);
  // Input and output are the same buffer, so the block function must have read its input before it
  // overwrites it.
  AesDecryptBlock(out, out, dec.RoundKeys, dec.RoundPairs);
  EXPECT_EQ(std::memcmp(out, plain, 16), 0);
}

// FIPS-197 appendix C.2: AES-192 (zip AES members of middle strength).
TEST(AesTest, Fips197Vector192) {
  uint8_t key[24], plain[16], out[16];
  for (int i = 0; i < 24; ++i) key[i] = uint8_t(i);
  for (int i = 0; i < 16; ++i) plain[i] = uint8_t(i * 0x11);
  AesCbcContext enc;
  AesSetEncryptKey192(key, enc);
  AesEncryptBlock(plain, out, enc.RoundKeys, enc.RoundPairs);
  EXPECT_EQ(Hex(out, 16), "dda97ca4864cdfe06eaf70a0ec0d7191");
}

// PBKDF2-HMAC-SHA-1 as zip AES keys use it (1000 rounds, up to 66 bytes: several blocks), keys
// longer than the hash block, one round.
TEST_P(ShaTest, Pbkdf2Sha1EqualsHashlib) {
  TempDir dir;
  // SHA-1 gives 20 bytes a block: 34 bytes take two blocks with the last one cut, 66 take four (20
  // + 20 + 20 + 6), and 20 exactly one. The 100-byte password exceeds the 64-byte hash block, so
  // HMAC hashes it first; the last case has an empty password.
  const struct {
    std::string password, salt;
    uint32_t rounds;
    size_t size;
  } cases[] = {{"secret", RandomBytes(8, 31), 1000, 34},
               {"p\xc3\xa4ssword", RandomBytes(16, 32), 1000, 66},
               {RandomBytes(100, 33), RandomBytes(12, 34), 1, 50},
               {"", "salt", 2, 20}};
  std::string script = "import hashlib\n";
  // Password and salt go into the script as hex, since random bytes could otherwise break the
  // Python quotes or the encoding of the source.
  for (const auto& c : cases)
    script += "print(hashlib.pbkdf2_hmac('sha1', bytes.fromhex('" + Hex((const uint8_t*)c.password.data(), c.password.size()) +
              "'), bytes.fromhex('" + Hex((const uint8_t*)c.salt.data(), c.salt.size()) + "'), " +
              std::to_string(c.rounds) + ", " + std::to_string(c.size) + ").hex())\n";
  std::istringstream expected(test::RunPython(dir, script));
  for (const auto& c : cases) {
    std::string want;
    expected >> want;
    // Sized for the longest case; a case with a larger size needs a larger buffer here.
    uint8_t out[66];
    Pbkdf2Sha1(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), c.rounds, out, c.size);
    EXPECT_EQ(Hex(out, c.size), want) << c.rounds << " rounds, " << c.size << " bytes";
  }
}

TEST_P(AesCbcTest, CbcEqualsOpensslAndCryptodome) {
  TempDir dir;
  // 16 * 1000 + 48 is 16048 bytes, or 1003 whole blocks. The length must stay a multiple of 16,
  // because openssl runs with -nopad and refuses a partial block.
  std::string key = RandomBytes(32, 1), iv = RandomBytes(16, 2), data = RandomBytes(16 * 1000 + 48, 3);
  WriteFile(dir / "plain", data);
  auto ossl = kestrel::test::Run("openssl enc -aes-256-cbc -nopad -K " + Hex((const uint8_t*)key.data(), 32) +
                                     " -iv " + Hex((const uint8_t*)iv.data(), 16) + " -in plain -out ossl",
                                 dir.path());
  ASSERT_EQ(ossl.exitCode, 0) << ossl.out;
  test::RunPython(dir,
                  "from Cryptodome.Cipher import AES\n"
                  "k=bytes.fromhex('" + Hex((const uint8_t*)key.data(), 32) + "'); iv=bytes.fromhex('" +
                      Hex((const uint8_t*)iv.data(), 16) +
                      "')\n"
                      "open('pycd','wb').write(AES.new(k,AES.MODE_CBC,iv).encrypt(open('plain','rb').read()))\n");
  std::string want = kestrel::test::ReadFile(dir / "ossl");
  // The two oracles have to agree with each other first, so a mistake in one command line is not
  // taken for an error in the tested code.
  EXPECT_EQ(want, kestrel::test::ReadFile(dir / "pycd"));

  std::string buf = data;
  AesCbcContext ctx;
  AesSetEncryptKey((const uint8_t*)key.data(), ctx);
  // The key setup takes no IV. The caller puts it into Chain before the first block, and from then
  // on Chain carries the previous ciphertext block.
  std::memcpy(ctx.Chain, iv.data(), 16);
  // In two calls: the chain carries over.
  AesCbcEncrypt(ctx, (uint8_t*)buf.data(), 160);
  // The first call ended after 10 blocks. This one starts with block 10 of the ciphertext as its
  // chain value, so the context must not be set up again in between.
  AesCbcEncrypt(ctx, (uint8_t*)buf.data() + 160, buf.size() - 160);
  EXPECT_TRUE(buf == want);

  AesCbcContext d;
  AesSetDecryptKey((const uint8_t*)key.data(), d);
  // Decryption needs its own key schedule and starts from the original IV, not from the Chain that
  // encryption left in ctx.
  std::memcpy(d.Chain, iv.data(), 16);
  AesCbcDecryptInPlace(d, (uint8_t*)buf.data(), buf.size());
  EXPECT_TRUE(buf == data);
}

// The decrypting source gives the plain text whatever the read size; a cut block is damage.
TEST_P(AesCbcTest, DecryptingSourceGivesThePlainText) {
  std::string key = RandomBytes(32, 4), iv = RandomBytes(16, 5), data = RandomBytes(16 * 5000, 6);
  std::string cipherText = data;
  AesCbcContext ctx;
  AesSetEncryptKey((const uint8_t*)key.data(), ctx);
  std::memcpy(ctx.Chain, iv.data(), 16);
  AesCbcEncrypt(ctx, (uint8_t*)cipherText.data(), cipherText.size());
  // One byte per read, 100 bytes, which is no multiple of 16 and so ends inside a block, and 1
  // MiB, which is more than the whole 80000 bytes of input.
  for (size_t piece : {size_t(1), size_t(100), size_t(1) << 20}) {
    io::MemorySource cipher(cipherText);
    AesCbcDecoder dec(cipher, (const uint8_t*)key.data(), (const uint8_t*)iv.data());
    std::string plain(piece, '\0'), all;
    // The loop ends on zero and on a negative result alike; a read that failed midway shows up as
    // missing text in the comparison.
    for (int64_t n; (n = dec.Read(plain.data(), piece)) > 0;) all.append(plain.data(), size_t(n));
    EXPECT_TRUE(all == data) << piece;
  }
  // 79995 bytes remain: 4999 whole blocks and 11 bytes of the last one.
  io::MemorySource cut(std::string_view(cipherText).substr(0, cipherText.size() - 5));
  AesCbcDecoder broken(cut, (const uint8_t*)key.data(), (const uint8_t*)iv.data());
  // Only the status matters here, and it must come out of the decoder's Read through io::Copy.
  io::CountingSink nowhere;
  EXPECT_EQ(io::Copy(broken, nowhere).code(), io::StatusCode::kDamaged);
}

TEST_P(AesCbcTest, CbcSizeRulesAndSingleBlockDecryptRule) {
  uint8_t key[32] = {9};
  AesCbcContext ctx;
  AesSetEncryptKey(key, ctx);
  uint8_t buf[40];
  std::memset(buf, 0x5A, sizeof buf);
  uint8_t before[40];
  std::memcpy(before, buf, 40);
  // The return value tells the outcome: 0 for no data, the bytes processed when at least one block
  // is there (32 of 40), and 16, the size needed, when the input is shorter than a block.
  EXPECT_EQ(AesCbcEncrypt(ctx, buf, 0), 0u);
  // The result exceeds the 15 bytes passed in, so a caller must not take it as a count of
  // encrypted bytes. The next check shows that the buffer was left alone.
  EXPECT_EQ(AesCbcEncrypt(ctx, buf, 15), 16u);
  EXPECT_EQ(std::memcmp(buf, before, 40), 0);
  EXPECT_EQ(AesCbcEncrypt(ctx, buf, 40), 32u);
  // The 8 bytes after the second whole block stay as they were; a partial block is neither padded
  // nor encrypted.
  EXPECT_EQ(std::memcmp(buf + 32, before + 32, 8), 0);
  EXPECT_NE(std::memcmp(buf, before, 32), 0);

  // One block: Chain ends as the plaintext, the ciphertext block stays as it was.
  AesCbcContext enc, dec;
  // No IV is copied into either context, so the plain text comes back only because both Chains
  // start out equal.
  AesSetEncryptKey(key, enc);
  AesSetDecryptKey(key, dec);
  uint8_t block[16], plain[16];
  std::memset(block, 0x33, 16);
  std::memcpy(plain, block, 16);
  AesCbcEncrypt(enc, block, 16);
  uint8_t cipher[16];
  std::memcpy(cipher, block, 16);
  // A caller that decrypts a single block must take the result from Chain, not from the buffer.
  // AesCbcDecryptInPlace is the call that leaves the plain text in the buffer.
  EXPECT_EQ(AesCbcDecrypt(dec, block, 16), 16u);
  EXPECT_EQ(std::memcmp(dec.Chain, plain, 16), 0);
  EXPECT_EQ(std::memcmp(block, cipher, 16), 0);
}

// The RAR keys' pieces: AES-128 CBC, HMAC-SHA-256 over short, block-sized and long keys, and
// PBKDF2 read after several iteration counts.
TEST_P(AesCbcTest, RarKeyPiecesEqualPython) {
  TempDir dir;
  std::string key = RandomBytes(16, 11), iv = RandomBytes(16, 12), data = RandomBytes(16 * 300, 13);
  // 64 bytes is the longest HMAC-SHA-256 key that is used as it is; the 100-byte key is hashed
  // first, and the shorter ones are filled up with zeros.
  const size_t macKeys[] = {0, 32, 64, 100};
  // The counts must rise, because the derivation is carried on from one to the next and cannot go
  // back.
  const uint32_t counts[] = {1, 2, 1024, 1024 + 16};
  std::string script =
      "import hashlib, hmac\nfrom Cryptodome.Cipher import AES\n"
      "open('c','wb').write(AES.new(bytes.fromhex('" + Hex((const uint8_t*)key.data(), 16) +
      "'), AES.MODE_CBC, bytes.fromhex('" + Hex((const uint8_t*)iv.data(), 16) + "')).encrypt(open('p','rb').read()))\n";
  WriteFile(dir / "p", data);
  for (size_t n : macKeys)
    script += "print(hmac.new(bytes.fromhex('" + Hex((const uint8_t*)RandomBytes(n, 20).data(), n) +
              "'), b'message', 'sha256').hexdigest())\n";
  for (uint32_t c : counts)
    script += "print(hashlib.pbkdf2_hmac('sha256', b'p\\xc3\\xa4ssword', b'0123456789abcdef', " + std::to_string(c) +
              ").hex())\n";
  // The output holds the MACs first and the derived keys after them, and the two loops below read
  // it in that order from one stream.
  std::istringstream expected(test::RunPython(dir, script));

  std::string buf = kestrel::test::ReadFile(dir / "c");
  AesCbcContext ctx;
  // Only the key setup differs for AES-128. The decrypt call is the same as for AES-256, as the
  // schedule and its length travel in the context.
  AesSetDecryptKey128((const uint8_t*)key.data(), ctx);
  std::memcpy(ctx.Chain, iv.data(), 16);
  AesCbcDecryptInPlace(ctx, (uint8_t*)buf.data(), buf.size());
  EXPECT_TRUE(buf == data);

  for (size_t n : macKeys) {
    std::string want, macKey = RandomBytes(n, 20);
    expected >> want;
    uint8_t mac[32];
    HmacSha256(macKey.data(), n, "message", 7, mac);
    EXPECT_EQ(Hex(mac, 32), want) << "key of " << n;
  }
  // The password is 9 bytes long, not 8 characters, because the a-umlaut takes two bytes in UTF-8.
  Pbkdf2Sha256 kdf("p\xc3\xa4ssword", 9, "0123456789abcdef", 16);
  // The constructor already does the first iteration, so the loop asks for the difference only: 0,
  // 1, 1022 and 16 more iterations.
  uint32_t done = 1;
  for (uint32_t c : counts) {
    std::string want;
    expected >> want;
    kdf.Iterate(c - done);
    done = c;
    EXPECT_EQ(Hex(kdf.Block(), 32), want) << c << " iterations";
  }
}

TEST(SevenZipAesKeyTest, KeyEqualsPythonDerivation) {
  TempDir dir;
  // The script spells the same three passwords in the same order, the Korean one with escapes, so
  // a change here has to be made there too.
  const char* passwords[] = {"", "secret", "비밀번호"};
  std::string script =
      "import hashlib\n"
      "for p in ['', 'secret', '\\ube44\\ubc00\\ubc88\\ud638']:\n"
      "  h=hashlib.sha256(); b=p.encode('utf-16-le')\n"
      "  for i in range(1<<18): h.update(b+i.to_bytes(8,'little'))\n"
      "  print(h.hexdigest())\n";
  std::istringstream expected(test::RunPython(dir, script));
  for (const char* p : passwords) {
    CSevenZipAesKey key;
    // No properties are set, so the key comes from the defaults of a new object, which must match
    // the script's 2^18 rounds without salt. The password is hashed as UTF-16LE bytes with no
    // terminator, followed by an 8-byte little-endian round counter.
    key.SetPasswordUtf16Le(cp::Utf8ToUtf16Le(p));
    key.DeriveKey();
    std::string want;
    expected >> want;
    EXPECT_EQ(Hex(key.Key, 32), want) << p;
  }
}

TEST(SevenZipAesKeyTest, PropertiesOfOtherWriters) {
  CSevenZipAesKey k;
  // 2^19 rounds, 8-byte IV.
  const uint8_t other[] = {0x53, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
  // The low six bits of 0x53 are 19, the power of the round count, and bit 0x40 announces an IV.
  // The low half of the second byte is 7, and with that bit added the IV has 8 bytes.
  ASSERT_TRUE(k.SetDecoderProperties(other, sizeof other).ok());
  EXPECT_EQ(k.NumCyclesPower, 19u);
  EXPECT_EQ(k.IvSize, 8u);
  EXPECT_EQ(k.Iv[7], 8);
  // The cipher takes a 16-byte IV, so the part that the properties do not supply must read as
  // zero.
  EXPECT_EQ(k.Iv[8], 0);
  // A salt and a 16-byte IV.
  uint8_t withSalt[2 + 4 + 16] = {0xC0 | 19, 0x3F};
  // 0xC0 announces both salt and IV, and 0x3F gives 3 + 1 = 4 salt bytes and 15 + 1 = 16 IV bytes.
  // As each byte holds its own index, the salt starts with 2, the IV runs from 6 to 21, and an
  // offset error would show in the values.
  for (int i = 2; i < 22; ++i) withSalt[i] = uint8_t(i);
  // The same object is set a second time, so the sizes and bytes of the first properties must be
  // replaced.
  ASSERT_TRUE(k.SetDecoderProperties(withSalt, sizeof withSalt).ok());
  EXPECT_EQ(k.SaltSize, 4u);
  EXPECT_EQ(k.IvSize, 16u);
  EXPECT_EQ(k.Salt[0], 2);
  EXPECT_EQ(k.Iv[15], 21);
  // Wrong lengths are damaged properties; more than 2^24 rounds is refused.
  EXPECT_EQ(k.SetDecoderProperties(other, 9).code(), io::StatusCode::kDamaged);
  EXPECT_EQ(k.SetDecoderProperties(nullptr, 0).code(), io::StatusCode::kDamaged);
  // The properties are well formed, but the power is 40, above the limit of 24, so the answer is
  // unsupported and not damaged.
  const uint8_t tooMany[] = {0x40 | 40, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(k.SetDecoderProperties(tooMany, sizeof tooMany).code(), io::StatusCode::kUnsupported);
}

// Ours: 2^18 rounds, no salt, 8 random IV bytes, read back as written.
TEST(SevenZipAesKeyTest, OwnPropertiesReadBack) {
  CSevenZipAesKey w;
  w.GenerateIv();
  uint8_t props[10];
  // Two header bytes and the 8 IV bytes. 0x52 is 0x40 for the IV plus 18 for the rounds.
  ASSERT_EQ(w.WriteProperties(props), 10u);
  EXPECT_EQ(props[0], 0x52);
  EXPECT_EQ(props[1], 0x07);
  CSevenZipAesKey r;
  ASSERT_TRUE(r.SetDecoderProperties(props, 10).ok());
  // Comparing 16 bytes also covers the zero half, which is not written to the properties and has
  // to be restored by the reader.
  EXPECT_EQ(std::memcmp(r.Iv, w.Iv, 16), 0);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(w.Iv[i], 0);
}

TEST(RandomGeneratorTest, OutputsDifferAndCoverOddLengths) {
  CRandomGenerator gen;
  // 25 bytes is an odd length, so the generator has to hand out a partial piece at the end and
  // must not repeat itself on the next call. Equal random outputs are possible in theory, but the
  // chance is negligible.
  uint8_t a[25] = {}, b[25] = {};
  gen.Generate(a, sizeof a);
  gen.Generate(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, 25), 0);
  // Two generators never share a stream: each is seeded from the kernel.
  CRandomGenerator other;
  uint8_t c[8];
  other.Generate(c, 8);
  EXPECT_NE(std::memcmp(a, c, 8), 0);
  CSevenZipAesKey k1, k2;
  k1.GenerateIv();
  k2.GenerateIv();
  // Only the first 8 bytes are random; the rest is zero in both keys and would compare equal.
  EXPECT_NE(std::memcmp(k1.Iv, k2.Iv, 8), 0);
}

}  // namespace
}  // namespace kestrel::codecs
