// The cipher framework: the eight chaining modes checked against their equations with a toy block
// cipher (E = D = xor with a constant), key setup from a password, the initialised state, Done, and
// protection chains over buffers, strings, streams and files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdio>

#include "engine/foundation/NRDCipher.h"
#include "tests/engine-foundation/NRDCipherTestUtil.h"

using namespace nrd;
using nrd_test::Hex;
using nrd_test::ToHex;

namespace {

// Block size in bytes for the toy cipher and every helper below; the register shift in Reference
// and the hand-worked bytes in CtsIsNotCiphertextStealing both assume four.
constexpr int kBs = 4;
using Block = std::array<std::uint8_t, kBs>;
// The hand-worked numbers in CtsIsNotCiphertextStealing come from these four bytes, e.g. input
// 0x10 xor 0x11 gives output 0x01.
constexpr Block kToyKey = {0x11, 0x22, 0x33, 0x44};

// A framework cipher whose block function can be worked by hand, so Reference can predict each
// mode's output and register exactly.
class ToyCipher : public TCipher {
 public:
  explicit ToyCipher(std::shared_ptr<TProtection> p = nullptr) : TCipher({kBs, 4, 4}, std::move(p)) {}
  const char* ClassName() const override { return "ToyCipher"; }
  void EncodeBlock(void* data) override { Xor(data); }
  void DecodeBlock(void* data) override { Xor(data); }
  // Ignores the key bytes: BeginInit then FinishInit with the vector is enough to leave the cipher
  // initialised with iVector as its vector and register, which Toy and the vector check in
  // KeySetupFromPassword rely on.
  void Init(const void*, int size, const void* iVector) override {
    BeginInit(size);
    FinishInit(iVector);
  }

 private:
  // Xor is its own inverse, so the same routine serves EncodeBlock and DecodeBlock.
  static void Xor(void* data) {
    auto* p = static_cast<std::uint8_t*>(data);
    for (int i = 0; i < kBs; ++i) p[i] ^= kToyKey[static_cast<std::size_t>(i)];
  }
};

// The block function as a value, so Reference works on copies and never touches a cipher object.
Block E(Block b) {
  for (int i = 0; i < kBs; ++i) b[static_cast<std::size_t>(i)] ^= kToyKey[static_cast<std::size_t>(i)];
  return b;
}
// Byte-wise xor of two blocks.
Block X(const Block& a, const Block& b) {
  Block r;
  for (int i = 0; i < kBs; ++i) r[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(i)] ^ b[static_cast<std::size_t>(i)];
  return r;
}
// Reads kBs bytes from offset at; callers keep at + kBs within the vector, which Reference does by
// calling it only below `full`.
Block At(const std::vector<std::uint8_t>& v, std::size_t at) {
  Block b{};
  for (int i = 0; i < kBs; ++i) b[static_cast<std::size_t>(i)] = v[at + static_cast<std::size_t>(i)];
  return b;
}
// Writes the first n bytes of b at offset at.
void Put(std::vector<std::uint8_t>& v, std::size_t at, const Block& b, int n = kBs) {
  for (int i = 0; i < n; ++i) v[at + static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)];
}

// The equations of each mode, written out block by block. Returns the output; `f` is the register.
std::vector<std::uint8_t> Reference(TCipherMode mode, bool encode, const std::vector<std::uint8_t>& in, Block& f) {
  // Filled with the same 0xEE sentinel the test fills its output with, so any byte a mode leaves
  // alone compares equal.
  std::vector<std::uint8_t> out(in.size(), 0xEE);  // MAC modes leave the output untouched
  // Bytes in whole blocks: 11 bytes gives 8, leaving a 3-byte tail.
  const std::size_t full = in.size() / kBs * kBs;
  // A tail shorter than a block is xored with E(f), and the register becomes E(f) xor f; the MAC
  // modes pass false and only move the register. With no tail, f is left as it is.
  auto finalPart = [&](bool writes) {
    if (full == in.size()) return;
    const Block b = E(f);
    if (writes)
      for (std::size_t i = full; i < in.size(); ++i) out[i] = in[i] ^ b[i - full];
    f = X(b, f);
  };
  // One block encryption per byte, using only its first byte; the register shifts left one byte
  // and takes a new last byte: the ciphertext byte for CFB (the output when encoding, the input
  // when decoding), the keystream byte for OFB, and the unwritten output byte for CFB-MAC.
  auto byteWise = [&](int kind) {  // 0 CFB, 1 OFB, 2 CFB-MAC
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Block b = E(f);
      const std::uint8_t o = in[i] ^ b[0];
      for (int k = 0; k + 1 < kBs; ++k) f[static_cast<std::size_t>(k)] = f[static_cast<std::size_t>(k + 1)];
      if (kind == 0) f[kBs - 1] = encode ? o : in[i];
      if (kind == 1) f[kBs - 1] = b[0];
      if (kind == 2) f[kBs - 1] = o;
      if (kind != 2) out[i] = o;
    }
  };
  switch (mode) {
    // Unlike CBC, the register after each block is the output xor the old register, not the output
    // alone.
    case cmCTS:
      for (std::size_t at = 0; at < full; at += kBs) {
        const Block s = At(in, at);
        if (encode) {
          const Block o = E(X(s, f));
          f = X(o, f);
          Put(out, at, o);
        } else {
          // Since E is its own inverse, E(s) undoes the block encryption before the register is
          // xored off.
          Put(out, at, X(E(s), f));
          f = X(s, f);
        }
      }
      finalPart(true);
      break;
    case cmCBC:
      for (std::size_t at = 0; at < full; at += kBs) {
        const Block s = At(in, at);
        if (encode) {
          f = E(X(s, f));
          Put(out, at, f);
        } else {
          Put(out, at, X(E(s), f));
          f = s;
        }
      }
      finalPart(true);
      break;
    case cmCFB: byteWise(0); break;
    case cmOFB: byteWise(1); break;
    case cmCFBMAC: byteWise(2); break;
    // Blocks are coded independently and f is never updated, so the register after an ECB call
    // equals the register before it.
    case cmECB:
      for (std::size_t at = 0; at < full; at += kBs) Put(out, at, E(At(in, at)));
      if (full < in.size()) {
        const Block b = E(f);
        for (std::size_t i = full; i < in.size(); ++i) out[i] = in[i] ^ b[i - full];
      }
      break;
    // The CTS and CBC encode equations with nothing written, only the register carried.
    case cmCTSMAC:
      for (std::size_t at = 0; at < full; at += kBs) f = X(E(X(At(in, at), f)), f);
      finalPart(false);
      break;
    case cmCBCMAC:
      for (std::size_t at = 0; at < full; at += kBs) f = E(X(At(in, at), f));
      finalPart(false);
      break;
  }
  return out;
}

// The default vector matches the f that the equations test starts from.
std::shared_ptr<ToyCipher> Toy(TCipherMode mode, const Block& vector = {1, 2, 3, 4}) {
  auto cipher = std::make_shared<ToyCipher>();
  cipher->Init(nullptr, 0, vector.data());
  cipher->SetMode(mode);
  return cipher;
}

// Fixed bytes; seed 1 gives 7, 36, 65, ..., and the second call's different seed makes its input
// differ from the first's.
std::vector<std::uint8_t> Data(std::size_t n, int seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 29 + static_cast<std::size_t>(seed) * 7);
  return v;
}

// Copies the cipher's live register so it can be compared with Reference's f.
Block Feedback(const TCipher& c) {
  Block b;
  std::copy(c.Feedback(), c.Feedback() + kBs, b.begin());
  return b;
}

const TCipherMode kAllModes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC};

}  // namespace

TEST(NRDCipher, ModesFollowTheirEquationsAcrossCalls) {
  // Two calls in a row: the second continues from the register the first left.
  for (TCipherMode mode : kAllModes) {
    for (bool encode : {true, false}) {
      // Empty, shorter than a block, exactly one block, one block plus a byte, two blocks and two
      // blocks plus a tail.
      for (std::size_t len : {0u, 1u, 3u, 4u, 5u, 8u, 11u}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode) << (encode ? " encode" : " decode") << " len " << len);
        auto cipher = Toy(mode);
        Block f = {1, 2, 3, 4};
        // The cipher is not reset between the calls and f carries over, so the second call checks
        // that coding continues from the first call's register.
        for (int call = 0; call < 2; ++call) {
          const auto in = Data(len, call + 1);
          std::vector<std::uint8_t> out(len, 0xEE);
          if (encode)
            cipher->EncodeBuffer(in.data(), out.data(), static_cast<int>(len));
          else
            cipher->DecodeBuffer(in.data(), out.data(), static_cast<int>(len));
          // The MAC modes code the same way in both directions.
          const bool mac = mode == cmCTSMAC || mode == cmCBCMAC || mode == cmCFBMAC;
          // The reference codes MAC decoding with the encode equations, hence encode || mac.
          EXPECT_EQ(ToHex(out), ToHex(Reference(mode, encode || mac, in, f)));
          EXPECT_EQ(ToHex(Feedback(*cipher).data(), kBs), ToHex(f.data(), kBs));
        }
      }
    }
  }
}

TEST(NRDCipher, CtsIsNotCiphertextStealing) {
  // 4 + 2 bytes: the full block is O = E(S xor F); the 2-byte tail is S xor E(F') where F' = O xor F,
  // with no bytes taken from the previous block's output.
  auto cipher = Toy(cmCTS, {0, 0, 0, 0});
  const std::vector<std::uint8_t> in = {0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB};
  std::vector<std::uint8_t> out(6);
  cipher->EncodeBuffer(in.data(), out.data(), 6);
  // O = in xor key = 01 02 03 04.
  // F' = O ^ 0 = 01 02 03 04; E(F') = 10 20 30 40; tail = AA^10, BB^20.
  EXPECT_EQ(ToHex(out), "01020304ba9b");
  // E(F') = 10 20 30 40, xor F' = 01 02 03 04, gives 11 22 33 44.
  EXPECT_EQ(ToHex(cipher->Feedback(), 4), "11223344");  // F := E(F') xor F'
}

// Done between the two calls restarts the register from the vector, so decoding starts where
// encoding did; lengths 1, 7 and 4056 all end in a part block.
TEST(NRDCipher, InPlaceRoundTripForEveryWritingMode) {
  for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
    for (std::size_t len : {1u, 7u, 16u, 4056u}) {
      auto cipher = TCipher::Create<TCipher_Rijndael>("secret");
      cipher->SetMode(mode);
      auto data = Data(len);
      const auto original = data;
      cipher->EncodeBuffer(data.data(), data.data(), static_cast<int>(len));
      EXPECT_NE(data, original) << int(mode) << " " << len;
      cipher->Done();
      cipher->DecodeBuffer(data.data(), data.data(), static_cast<int>(len));
      EXPECT_EQ(data, original) << int(mode) << " " << len;
    }
  }
}

// Both directions must leave the same register, and that register must have moved off the vector
// over 37 bytes, two full blocks and a 5-byte tail.
TEST(NRDCipher, MacModesLeaveDestUntouched) {
  for (TCipherMode mode : {cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
    auto a = TCipher::Create<TCipher_Twofish>("k");
    auto b = TCipher::Create<TCipher_Twofish>("k");
    a->SetMode(mode);
    b->SetMode(mode);
    const auto in = Data(37);
    std::vector<std::uint8_t> outA(37, 0xEE), outB(37, 0xEE);
    a->EncodeBuffer(in.data(), outA.data(), 37);
    b->DecodeBuffer(in.data(), outB.data(), 37);
    EXPECT_EQ(outA, std::vector<std::uint8_t>(37, 0xEE));
    EXPECT_EQ(outB, std::vector<std::uint8_t>(37, 0xEE));
    EXPECT_EQ(ToHex(a->Feedback(), 16), ToHex(b->Feedback(), 16));
    EXPECT_NE(ToHex(a->Feedback(), 16), ToHex(a->Vector(), 16));
  }
}

// The second call chains from the register the first left, so its output differs; after Done the
// third matches the first.
TEST(NRDCipher, DoneRestartsFromTheVector) {
  auto cipher = TCipher::Create<TCipher_Blowfish>("pw");
  const auto in = Data(40);
  std::vector<std::uint8_t> first(40), second(40), third(40);
  cipher->EncodeBuffer(in.data(), first.data(), 40);
  cipher->EncodeBuffer(in.data(), second.data(), 40);
  EXPECT_NE(first, second);
  cipher->Done();
  cipher->EncodeBuffer(in.data(), third.data(), 40);
  EXPECT_EQ(first, third);
}

TEST(NRDCipher, UninitialisedCipherRaisesCode3) {
  auto cipher = TCipher::Create<TCipher_Rijndael>();
  std::uint8_t buf[16] = {};
  try {
    cipher->EncodeBuffer(buf, buf, 16);
    FAIL();
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode, 3);
    EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(cipher->DecodeBuffer(buf, buf, 16), ECipherException);
  EXPECT_THROW(cipher->CodeBuffer(buf, 16, paEncode), ECipherException);
  // A new key setup clears the state until it ends.
  cipher->InitKey("x", nullptr);
  EXPECT_TRUE(cipher->Initialized());
  cipher->Protect();
  EXPECT_FALSE(cipher->Initialized());
  EXPECT_THROW(cipher->EncodeBuffer(buf, buf, 16), ECipherException);
}

TEST(NRDCipher, KeySetupFromPassword) {
  // The key is the RIPEMD-256 digest of the password; without a vector the vector is E(0xFF..).
  auto viaPassword = TCipher::Create<TCipher_Rijndael>("password");
  EXPECT_TRUE(viaPassword->HasHashKey());
  EXPECT_TRUE(viaPassword->Initialized());
  // The same digest passed straight in as a 32-byte key yields the same vector, so the password
  // path keys with this digest.
  std::string digest = THash::CalcString(THash_RipeMD256::Class(), "password", nullptr, 1);
  auto direct = TCipher::Create<TCipher_Rijndael>();
  direct->Init(digest.data(), 32, nullptr);
  EXPECT_FALSE(direct->HasHashKey());
  EXPECT_EQ(ToHex(viaPassword->Vector(), 16), ToHex(direct->Vector(), 16));
  // The vector and the starting register are both E of sixteen 0xFF bytes when no vector is given.
  std::uint8_t ff[16];
  std::memset(ff, 0xFF, 16);
  direct->EncodeBlock(ff);
  EXPECT_EQ(ToHex(direct->Vector(), 16), ToHex(ff, 16));
  EXPECT_EQ(ToHex(direct->Feedback(), 16), ToHex(ff, 16));
  // The digest left in the cipher's hash is no longer the key.
  EXPECT_NE(ToHex(viaPassword->Hash()->DigestKey(), 32), ToHex(digest));
  // A given vector is copied; an empty password still gives a key.
  const Block v = {9, 8, 7, 6};
  auto toy = Toy(cmCTS, v);
  EXPECT_EQ(ToHex(toy->Vector(), 4), "09080706");
  auto empty = TCipher::Create<TCipher_Square>();
  empty->InitKey("", nullptr);
  EXPECT_TRUE(empty->Initialized());
}

// A new cipher uses RIPEMD-256; after a switch to RIPEMD-128 the key size is 16, and nullptr
// restores the default with a new hash object rather than the first one.
TEST(NRDCipher, HashClassSelection) {
  auto cipher = TCipher::Create<TCipher_Rijndael>();
  EXPECT_EQ(cipher->HashClass(), THash_RipeMD256::Class());
  auto first = cipher->Hash();
  cipher->SetHashClass(THash_RipeMD128::Class());
  EXPECT_EQ(cipher->Hash()->DigestKeySize(), 16);
  cipher->SetHashClass(nullptr);
  EXPECT_EQ(cipher->HashClass(), THash_RipeMD256::Class());
  EXPECT_NE(cipher->Hash(), first);
}

// b already points at a, so linking a to b would form a loop; the refusal leaves a with no link,
// and a self-link is refused as well.
TEST(NRDCipher, CircularChainRaises) {
  auto a = std::make_shared<TProtection>();
  auto b = std::make_shared<TProtection>(a);
  try {
    a->SetProtection(b);
    FAIL();
  } catch (const EProtection& e) {
    EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_THROW(a->SetProtection(a), EProtection);
  EXPECT_EQ(a->Protection(), nullptr);
  EXPECT_THROW(a->Identity(), Exception);
}

TEST(NRDCipher, ChainsCodeStringsStreamsAndFiles) {
  // Two ciphers in a chain: encoding runs the inner link first, decoding the outer link first.
  auto inner = TCipher::Create<TCipher_Blowfish>("inner");
  auto outer = TCipher::Create<TCipher_Rijndael>("outer", inner);
  const std::string text = "A line of family history that spans more than one block.";
  const std::string coded = outer->CodeString(text, paEncode, 4196);
  EXPECT_NE(coded, text);
  EXPECT_EQ(outer->CodeString(coded, paDecode, 4196), text);
  // An empty string codes to an empty string.
  EXPECT_EQ(outer->CodeString("", paEncode, 4196), "");

  // A stream larger than one piece, coded in place and back.
  std::string big(10000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  TNRDMemoryStream stream;
  ASSERT_EQ(stream.Write(big.data(), static_cast<std::int32_t>(big.size())), 10000);
  auto content = [&stream] { return std::string(reinterpret_cast<const char*>(stream.Buffer()), 10000); };
  outer->CodeStream(&stream, nullptr, -1, paEncode);
  EXPECT_NE(content(), big);
  // Decoding reads the stream from its start, with the stream as both source and destination and
  // its size given.
  stream.SetPosition(0);
  outer->CodeStream(&stream, &stream, stream.Size(), paDecode);
  EXPECT_EQ(content(), big);

  // A hash link in calc mode digests what passes through.
  auto hash = THash_RipeMD128::Class()->Create(nullptr);
  // Calc mode over the decoded stream must give the digest of the original text, which also checks
  // the round trip restored every byte.
  hash->CodeStream(&stream, nullptr, -1, paCalc);
  EXPECT_EQ(ToHex(hash->DigestKey(), 16), ToHex(THash::CalcString(THash_RipeMD128::Class(), big, nullptr, 1)));
}

TEST(NRDCipher, HashLinksScrambleAndMaskBuffers) {
  // A hash link masks a buffer with a digest stream: decoding with the same link restores it.
  auto hash = THash_RipeMD256::Class()->Create(nullptr);
  std::vector<std::uint8_t> data = Data(100);
  const auto original = data;
  hash->CodeBuffer(data.data(), 100, paEncode);
  EXPECT_NE(data, original);
  hash->CodeBuffer(data.data(), 100, paDecode);
  EXPECT_EQ(data, original);
  // Scrambling replaces each piece by a digest: the same input scrambles the same way.
  auto a = data, b = data;
  // Two scrambles of the same bytes agree, so scrambling carries no state from one call to the
  // next.
  hash->CodeBuffer(a.data(), 100, paScramble);
  hash->CodeBuffer(b.data(), 100, paScramble);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, original);
  // A fresh RIPEMD-256 object starts from its own initial words even without Init.
  auto fresh = THash_RipeMD256::Class()->Create(nullptr);
  fresh->Done();
  // The digest that Done gives for an object that has digested nothing.
  EXPECT_EQ(ToHex(fresh->DigestKey(), 32), "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d");
}

TEST(NRDCipher, StreamCodingReportsProgress) {
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  // Records each (current, total) the coding reports; the handler is removed before the check so
  // nothing later writes into reports after it goes out of scope.
  SetProgressEvent([&](const void*, std::int64_t current, std::int64_t total) { reports.emplace_back(current, total); });
  auto cipher = TCipher::Create<TCipher_Rijndael>("p");
  TNRDMemoryStream stream;
  const std::string zs(5000, 'z');
  ASSERT_EQ(stream.Write(zs.data(), 5000), 5000);
  cipher->CodeStream(&stream, nullptr, -1, paEncode);
  SetProgressEvent(nullptr);
  // A report at the start, one after a 4096-byte piece, one at the end, then a closing {0, 0}.
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{0, 5000}, {4096, 5000}, {5000, 5000}, {0, 0}};
  EXPECT_EQ(reports, expected);
}

TEST(NRDCipher, WipeIsNotProvided) {
  auto cipher = TCipher::Create<TCipher_Rijndael>("x");
  std::uint8_t buf[4] = {};
  // Wiping is not provided, and neither is the self-test.
  EXPECT_THROW(cipher->CodeBuffer(buf, 4, paWipe), Exception);
  EXPECT_THROW(TCipher::SelfTest(), Exception);
}

TEST(NRDCipher, Registry) {
  auto& list = GetCipherList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].Text, "Rijndael=");
  EXPECT_EQ(list[0].Class, TCipher_Rijndael::Class());
  // A blank name falls back to the class's own name, joined to the description by '='.
  AddCipherClass(TCipher_3TDES::Class(), "  ", "wide blocks");
  EXPECT_EQ(list.back().Text, "3TDES=wide blocks");
  const std::size_t size = list.size();
  // Adding a class already listed changes its entry's text and does not grow the list.
  AddCipherClass(TCipher_3TDES::Class(), "Wide", "");
  EXPECT_EQ(list.size(), size);
  EXPECT_EQ(list.back().Text, "Wide=");
  // A null class is ignored.
  AddCipherClass(nullptr, "x", "y");
  EXPECT_EQ(list.size(), size);
}
