// Hexadecimal texts, the key ring and Ed25519 verification, including the cases OpenSSL decides for us
// (S at or above the group order, small-order points) pinned so a library change cannot move them.
#include <gtest/gtest.h>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/hex_text.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/tests/rfc8032_vectors.h"
#include "zorvane-base/src/text/hex.h"

namespace zv::zmod {
namespace {

using testing::kPublic1;
using testing::kPublic2;
using testing::kSeed1;
using testing::kSig1;
using testing::kSig2;

// The neutral point (y = 1): of order 1, so [k]A vanishes and R = [S]B.
constexpr const char* kIdentity = "0100000000000000000000000000000000000000000000000000000000000000";

// The ring moves into each add and comes back in its result, so keys are added in the order of the
// list; the test with a repeated id depends on that order. The function returns a value, which
// rules out the ASSERT macros, so a refused key is recorded as a failure and the loop goes on.
KeyRing ring_of(std::initializer_list<std::pair<const char*, const char*>> keys) {
  KeyRing ring;
  for (auto [id, text] : keys) {
    auto r = zmod_keyring_add(std::move(ring), id, text);
    EXPECT_TRUE(r.ok()) << id << ": " << (r.ok() ? "" : r.error().debug());
    if (r.ok()) ring = std::move(r).value();
  }
  return ring;
}

// A signature that verifies comes back as Code::Io with "verified", a code none of the callers
// expect. A wrong acceptance therefore fails the caller's comparison with BadSignature or
// UnknownKey.
Error verify_error(const KeyRing& ring, std::string_view id, std::string_view message, std::string_view sig) {
  auto r = zmod_verify_signature(ring, id, message, sig);
  return r.ok() ? Error(Code::Io, "verified") : r.error();
}

TEST(HexText, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // 64 digits for 32 bytes, the first half in lower case and the second in upper case, so one text
  // covers both spellings.
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  // The refused texts with an inner space or a two-byte U+00E9 are still 64 bytes long, so a
  // length check alone would let them through. The last case has all 64 digits but a wide space in
  // the middle, where trimming must not reach.
  const Case cases[] = {
      {hex, true},
      {" \t\r\n\v\f" + hex + "\r\n", true},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085" + hex + "\u3000\u00A0", true},
      {hex.substr(0, 31) + " " + hex.substr(32), false},  // inner space
      {hex.substr(0, 63), false},
      {hex + "0", false},
      {hex.substr(0, 62) + "g0", false},
      {hex.substr(0, 62) + "\u00e9", false},  // 64 bytes, not ASCII
      {"\u200B" + hex, false},                // zero width space is not White_Space
      {"\xA0" + hex, false},                  // a lone byte is not U+00A0
      {hex.substr(0, 32) + "\u3000" + hex.substr(32, 32), false},
  };
  for (const auto& c : cases) {
    auto bytes = hex_read_bytes<32>(c.text);
    EXPECT_EQ(bytes.has_value(), c.accepted) << c.text;
    if (bytes) {
      EXPECT_EQ((*bytes)[0], 0x00);
      // Byte 10 is read from the lower-case "aa" and byte 31 from the upper-case "FF".
      EXPECT_EQ((*bytes)[10], 0xAA);
      EXPECT_EQ((*bytes)[31], 0xFF);
    }
  }
}

TEST(PackageError, DebugFormAndConversions) {
  EXPECT_EQ(Error(Code::BadKey, "signature error").debug(),
            R"(Error { code: "badKey", detail: "signature error" })");
  EXPECT_EQ(Error(Code::Unsigned, "").debug(), R"(Error { code: "unsigned", detail: "" })");
  // The quotes and the newline must come out escaped: in the raw string, \n is a backslash
  // followed by an n.
  EXPECT_EQ(Error(Code::Io, "a \"b\"\n").debug(), R"(Error { code: "io", detail: "a \"b\"\n" })");

  // The detail carries the system's message and the errno value, here 2 for ENOENT and 5 for EIO
  // below, so these expectations are tied to the platform's wording.
  const Error io = zmod_error_from_io(IoError::from_errno(ENOENT));
  EXPECT_EQ(io.code, Code::Io);
  EXPECT_EQ(io.detail, "No such file or directory (os error 2)");
  // A ZipError holding an I/O error takes its detail from that error; with nullopt, as below, its
  // own text is passed on unchanged under BadArchive.
  EXPECT_EQ(zmod_error_from_zip(ZipError{IoError::from_errno(EIO), {}}).detail,
            "Input/output error (os error 5)");
  const Error archive = zmod_error_from_zip(ZipError{std::nullopt, "invalid Zip archive: x"});
  EXPECT_EQ(archive.code, Code::BadArchive);
  EXPECT_EQ(archive.detail, "invalid Zip archive: x");
}

TEST(KeyRing, RefusesTextsThatAreNotKeysAndKeysThatAreNoPoint) {
  struct Case {
    const char* text;
    const char* detail;  // nullptr: accepted
  };
  // The bytes are little-endian with the sign of x in the top bit of the last one, so ed ff .. ff
  // 7f is p = 2^255 - 19. Text that is not 64 hex digits gives the key id "k" as detail, while 32
  // well-formed bytes that are refused as a point give "signature error". Both carry BadKey.
  const Case cases[] = {
      {kPublic1, nullptr},
      {kIdentity, nullptr},
      // y = -1: the point of order 2.
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", nullptr},
      {"zz5a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "k"},
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511", "k"},
      {"gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg", "k"},
      // y = 2: (y^2 - 1) / (d y^2 + 1) is no square.
      {"0200000000000000000000000000000000000000000000000000000000000000", "signature error"},
      // y = p and y = p + 1 (a second spelling of the neutral point).
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "signature error"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "signature error"},
      // x = 0 with the sign bit set.
      {"0100000000000000000000000000000000000000000000000000000000000080", "signature error"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty ring, so exactly one key is expected after an accepted add.
    auto r = zmod_keyring_add(KeyRing{}, "k", c.text);
    if (c.detail == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text;
      ASSERT_EQ(r.value().keys.size(), 1u);
      EXPECT_EQ(r.value().keys[0].key_id, "k");
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().code, Code::BadKey);
      EXPECT_EQ(r.error().detail, c.detail) << c.text;
    }
  }
}

TEST(Signature, VerifiesRfc8032VectorsOverExactBytes) {
  const KeyRing ring = ring_of({{"one", kPublic1}, {"two", kPublic2}});
  // The first vector signs the empty message, the second the single byte 0x72.
  EXPECT_TRUE(zmod_verify_signature(ring, "one", "", kSig1).ok());
  EXPECT_TRUE(zmod_verify_signature(ring, "two", "\x72", kSig2).ok());

  std::string upper = kSig2;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(zmod_verify_signature(ring, "two", "\x72", upper + "\r\n").ok());
  EXPECT_TRUE(zmod_verify_signature(ring, "two", "\x72", std::string(kSig2) + "\n").ok());

  struct Case {
    std::string id, message, sig;
    Code code;
  };
  const std::string s2 = kSig2;
  // "Two" comes with a signature that is valid for "two", so only the id can refuse it. "three"
  // has a signature that is not even hex and still gives UnknownKey: the key is looked up before
  // the signature text is judged.
  const Case cases[] = {
      {"two", "\x73", s2, Code::BadSignature},   // a message bit flipped
      {"two", "\x72 ", s2, Code::BadSignature},  // one space added
      {"two", "", s2, Code::BadSignature},
      {"one", "\x72", s2, Code::BadSignature},  // the other key
      {"two", "\x72", s2.substr(0, 127), Code::BadSignature},
      {"two", "\x72", s2 + "0", Code::BadSignature},
      {"two", "\x72", s2.substr(0, 64) + " " + s2.substr(65), Code::BadSignature},
      {"two", "\x72", s2.substr(0, 127) + "\u00e9", Code::BadSignature},
      {"Two", "\x72", s2, Code::UnknownKey},  // ids are compared byte for byte
      {"three", "\x72", "not even hex", Code::UnknownKey},
  };
  for (const auto& c : cases) {
    const Error e = verify_error(ring, c.id, c.message, c.sig);
    EXPECT_EQ(e.code, c.code) << c.id << " " << c.sig;
    // For both codes the detail is the id that was asked for, even when the ring does not hold it.
    EXPECT_EQ(e.detail, c.id);
  }
}

TEST(Signature, RefusesANonCanonicalS) {
  const std::string s_plus_l = testing::with_s_plus_l(kSig1);
  // The helper returns an empty string when the hex does not parse or the sum overflows 32 bytes.
  // Without this check, the test would pass on a signature refused for its length.
  ASSERT_EQ(s_plus_l.size(), 128u);
  const KeyRing ring = ring_of({{"one", kPublic1}});
  EXPECT_EQ(verify_error(ring, "one", "", s_plus_l).code, Code::BadSignature);
}

TEST(Signature, AcceptsSmallOrderKeyAndR) {
  // Under the neutral point, R = neutral point and S = 0 satisfy [S]B - [k]A = R for every message.
  const KeyRing ring = ring_of({{"weak", kIdentity}});
  // R comes first, then S, 64 digits each. The message only enters through k, which multiplies the
  // neutral point, so one text verifies for two different messages.
  const std::string sig = std::string(kIdentity) + std::string(64, '0');
  EXPECT_TRUE(zmod_verify_signature(ring, "weak", "any message", sig).ok());
  EXPECT_TRUE(zmod_verify_signature(ring, "weak", "", sig).ok());
}

TEST(Signature, UsesOnlyTheFirstKeyOfAnId) {
  auto pair = zmod_keygen();
  ASSERT_TRUE(pair.ok());
  const std::string second = hex_lower_encode(pair.value().public_key);
  KeyRing ring = ring_of({{"same", kPublic1}, {"same", second.c_str()}});
  // A repeated id is not refused when added: both keys stay in the ring, and lookup decides which
  // one counts.
  ASSERT_EQ(ring.keys.size(), 2u);
  auto sig = zmod_sign(pair.value().seed, "payload");
  ASSERT_TRUE(sig.ok());
  // The signature belongs to the second key, so this fails only if verification stops at the first
  // match and does not go on to try the other.
  EXPECT_EQ(verify_error(ring, "same", "payload", hex_lower_encode(sig.value())).code, Code::BadSignature);

  // The same signature passes when its key stands alone, which shows that the refusal above came
  // from the order of the keys.
  KeyRing alone = ring_of({{"same", second.c_str()}});
  EXPECT_TRUE(zmod_verify_signature(alone, "same", "payload", hex_lower_encode(sig.value())).ok());
}

TEST(Signature, SigningReproducesTheRfcVector) {
  auto seed = hex_read_bytes<32>(kSeed1);
  ASSERT_TRUE(seed);
  auto pub = zmod_public_key(*seed);
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(hex_lower_encode(pub.value()), kPublic1);
  // Ed25519 signing is deterministic, so the output can be compared with the vector digit by
  // digit.
  auto sig = zmod_sign(*seed, "");
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(hex_lower_encode(sig.value()), kSig1);
}

}  // namespace
}  // namespace zv::zmod
