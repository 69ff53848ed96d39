// Protection chains, the hash and cipher bases, the chaining modes and the cipher registry.
#include "engine/foundation/NRDCipher.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/foundation/NRDText.h"

namespace nrd {

namespace {

// Created on first use inside the function, so setting or firing the routine never depends on the
// order in which static objects are initialised.
TProgressEvent& ProgressEvent() {
  static TProgressEvent event;
  return event;
}

void XorInto(std::uint8_t* dest, const std::uint8_t* a, const std::uint8_t* b, int n) {
  for (int i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

}  // namespace

void SetProgressEvent(TProgressEvent event) { ProgressEvent() = std::move(event); }

void DoProgress(const void* sender, std::int64_t current, std::int64_t total) {
  if (ProgressEvent()) ProgressEvent()(sender, current, total);
}

// ---- TProtection ----

TProtection::TProtection(std::shared_ptr<TProtection> aProtection) { SetProtection(std::move(aProtection)); }

TProtection::~TProtection() = default;

// Walks the new chain before taking it: for A linked to B, B.SetProtection(A) meets B behind A and
// throws, leaving B's link unchanged. Setting the current link again returns at once.
void TProtection::SetProtection(std::shared_ptr<TProtection> value) {
  if (value == FProtection) return;
  for (const TProtection* link = value.get(); link != nullptr; link = link->FProtection.get())
    if (link == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  FProtection = std::move(value);
}

// Base links only pass each step on to the next link; at the end of the chain nothing happens.
void TProtection::StartCoding(TPAction action) {
  if (FProtection) FProtection->StartCoding(action);
}

void TProtection::FinishCoding(TPAction action) {
  if (FProtection) FProtection->FinishCoding(action);
}

void TProtection::CodeChunk(void* buffer, int size, TPAction action) {
  if (FProtection) FProtection->CodeChunk(buffer, size, action);
}

// A nullptr source does nothing. For a negative size the source is rewound and its whole size
// taken; 10000 bytes are then coded as pieces of 4096, 4096 and 1808.
void TProtection::CodeStream(TStream* source, TStream* dest, std::int64_t dataSize, TPAction action) {
  if (source == nullptr) return;
  if (dest == nullptr) dest = source;
  if (dataSize < 0) {
    source->SetPosition(0);
    dataSize = source->Size();
  }
  constexpr int kPiece = 4096;
  std::vector<std::uint8_t> piece(kPiece);
  StartCoding(action);
  // If a piece throws, this guard still reports the end of progress and runs FinishCoding,
  // swallowing whatever that throws. It is declared after StartCoding, so a failed StartCoding
  // gets no FinishCoding.
  struct Finish {
    TProtection* self;
    TPAction action;
    bool armed = true;
    ~Finish() {
      if (!armed) return;
      DoProgress(self, 0, 0);
      try {
        self->FinishCoding(action);
      } catch (...) {
        // An exception is already on its way; this one would end the program.
      }
    }
  } finish{this, action};
  DoProgress(this, 0, dataSize);
  std::int64_t done = 0;
  std::int64_t sourcePos = source->Position();
  std::int64_t destPos = dest->Position();
  // A read that returns nothing ends the loop early without an error, so fewer than dataSize bytes
  // may be coded.
  while (done < dataSize) {
    const int want = static_cast<int>(std::min<std::int64_t>(kPiece, dataSize - done));
    if (action == paCalc) {
      const auto got = source->Read(piece.data(), want);
      if (got <= 0) break;
      CodeChunk(piece.data(), got, action);
      done += got;
    } else {
      // Non-paCalc actions keep separate read and write positions and seek before each one, so
      // source and dest may be the same stream and each piece goes back where it came from.
      source->SetPosition(sourcePos);
      const auto got = source->Read(piece.data(), want);
      if (got <= 0) break;
      sourcePos += got;
      CodeChunk(piece.data(), got, action);
      dest->SetPosition(destPos);
      if (dest->Write(piece.data(), got) != got) throw Exception("Cannot write the coded data to the stream");
      destPos += got;
      done += got;
    }
    DoProgress(this, done, dataSize);
  }
  // On the normal path the guard is disarmed and FinishCoding runs here, so its exceptions reach
  // the caller.
  finish.armed = false;
  DoProgress(this, 0, 0);
  FinishCoding(action);
}

std::string TProtection::CodeString(const std::string& source, TPAction action, int format) {
  if (source.empty()) return {};
  // For paDecode the text in format is first turned into bytes. The other actions take the
  // string's bytes as they are and format the coded result.
  const std::string bytes = action == paDecode ? StringFormatToBytes(source, format) : source;
  TNRDMemoryStream stream;
  if (stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size())) != static_cast<std::int32_t>(bytes.size()))
    throw Exception("Cannot write the coded data to the stream");
  CodeStream(&stream, &stream, stream.Size(), action);
  const std::string coded(reinterpret_cast<const char*>(stream.Buffer()), static_cast<std::size_t>(stream.Size()));
  if (action == paDecode) return coded;
  return BytesToStringFormat(coded, format);
}

// FinishCoding runs whether or not the chunk step throws; the result is always bufferSize.
int TProtection::CodeBuffer(void* buffer, int bufferSize, TPAction action) {
  StartCoding(action);
  try {
    CodeChunk(buffer, bufferSize, action);
  } catch (...) {
    FinishCoding(action);
    throw;
  }
  FinishCoding(action);
  return bufferSize;
}

int TProtection::Identity() const { throw Exception("Not implemented 13"); }

// ---- THash ----

void THash::TestVector() const { throw Exception("Not implemented 14"); }
void THash::SelfTest() { throw Exception("Not implemented 14"); }
void THash::Calc(const void*, std::int64_t) {}
std::uint8_t* THash::DigestKey() { throw Exception("Not implemented 14"); }

std::string THash::DigestStr(int format) {
  return BytesToStringFormat(reinterpret_cast<const char*>(DigestKey()), DigestKeySize(), format);
}

void THash::StartCoding(TPAction action) {
  if (action == paWipe) throw Exception("Not implemented 12");
  Init();
  TProtection::StartCoding(action);
}

// The chain finishes first; then paCalc finalises the digest and any other action resets the
// state.
void THash::FinishCoding(TPAction action) {
  TProtection::FinishCoding(action);
  if (action == paCalc)
    Done();
  else
    Init();
}

// Except for paDecode, the next link codes first and this hash after. paDecode runs in the reverse
// order, so decoding undoes a chain's encoding link by link.
void THash::CodeChunk(void* buffer, int size, TPAction action) {
  if (action != paDecode) TProtection::CodeChunk(buffer, size, action);
  if (HasAction(action) && size > 0) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const int step = DigestKeySize();
    if (action == paCalc) {
      Calc(buffer, size);
    } else if (step > 0) {
      std::vector<std::uint8_t> digest(static_cast<std::size_t>(step));
      for (int at = 0; at < size; at += step) {
        const int n = std::min(step, size - at);
        // Scramble and wipe replace each piece with the digest of the running hash after that
        // piece is fed in.
        if (action == paScramble || action == paWipe) {
          Calc(bytes + at, n);
          Done();
          std::memcpy(bytes + at, DigestKey(), static_cast<std::size_t>(n));
        } else {
          // Encode and decode hash the previous digest to get the next one and xor it into the
          // piece. This keystream does not depend on the data, so the same steps from the same
          // state undo each other.
          std::memcpy(digest.data(), DigestKey(), static_cast<std::size_t>(step));
          Calc(digest.data(), step);
          Done();
          XorInto(bytes + at, bytes + at, DigestKey(), n);
        }
      }
    }
  }
  if (action == paDecode) TProtection::CodeChunk(buffer, size, action);
}

namespace {

// Shared by the Calc helpers: creates the hash from the class, resets it, lets feed supply the
// data, then finalises and formats the digest.
std::string RunHash(THashClass cls, std::shared_ptr<TProtection> protection, int format,
                    const std::function<void(THash&)>& feed) {
  std::shared_ptr<THash> hash = cls->Create(std::move(protection));
  hash->Init();
  feed(*hash);
  hash->Done();
  return hash->DigestStr(format);
}

}  // namespace

std::string THash::CalcBuffer(THashClass cls, const void* buffer, int bufferSize,
                              std::shared_ptr<TProtection> protection, int format) {
  return RunHash(cls, std::move(protection), format, [&](THash& h) {
    // A nullptr buffer or a nonpositive size gives the digest of no data.
    if (buffer != nullptr && bufferSize > 0) h.Calc(buffer, bufferSize);
  });
}

std::string THash::CalcString(THashClass cls, const std::string& data, std::shared_ptr<TProtection> protection,
                              int format) {
  return RunHash(cls, std::move(protection), format,
                 [&](THash& h) { h.Calc(data.data(), static_cast<std::int64_t>(data.size())); });
}

std::string THash::CalcStream(THashClass cls, TStream& stream, std::int64_t streamSize,
                              std::shared_ptr<TProtection> protection, int format) {
  return RunHash(cls, std::move(protection), format, [&](THash& h) {
    // A negative size rewinds and takes the whole stream; otherwise hashing starts at the current
    // position. A short read ends the loop early.
    if (streamSize < 0) {
      stream.SetPosition(0);
      streamSize = stream.Size();
    }
    std::vector<std::uint8_t> piece(4096);
    std::int64_t done = 0;
    DoProgress(&h, 0, streamSize);
    while (done < streamSize) {
      const auto got =
          stream.Read(piece.data(), static_cast<std::int32_t>(std::min<std::int64_t>(4096, streamSize - done)));
      if (got <= 0) break;
      h.Calc(piece.data(), got);
      done += got;
      DoProgress(&h, done, streamSize);
    }
    DoProgress(&h, 0, 0);
  });
}

std::string THash::CalcFile(THashClass cls, const std::string& fileName, std::shared_ptr<TProtection> protection,
                            int format) {
  // Opened read-only without denying others access; the file's size is passed as the byte count.
  TNRDFileStream in(fileName, fmOpenRead | fmShareDenyNone);
  return CalcStream(cls, in, in.Size(), std::move(protection), format);
}

// ---- TCipher ----

TCipher::TCipher(TCipherContext context, std::shared_ptr<TProtection> aProtection)
    : TProtection(std::move(aProtection)),
      FHashClass(THash_RipeMD256::Class()),
      FKeySize(context.KeySize),
      FBufSize(context.BufSize),
      FUserSize(context.UserSize),
      FBuffer(static_cast<std::size_t>(context.BufSize)),
      FVector(static_cast<std::size_t>(context.BufSize)),
      FFeedback(static_cast<std::size_t>(context.BufSize)),
      FUser(static_cast<std::size_t>((context.UserSize + 3) / 4)) {
  // Puts the freshly made registers into their fixed wiped state with both flags clear; the
  // destructor wipes again. FUser holds UserSize rounded up to words, so 480 bytes give 120 words.
  Protect();
}

TCipher::~TCipher() { Protect(); }

void TCipher::TestVector() const { throw Exception("Not implemented 14"); }
void TCipher::SelfTest() { throw Exception("Not implemented 14"); }
void TCipher::EncodeBlock(void*) {}
void TCipher::DecodeBlock(void*) {}

// Bit 0 marks a key set from a password digest (HasHashKey), bit 1 a finished key setup
// (Initialized).
void TCipher::SetFlagByIndex(int index, bool value) {
  if (value)
    FFlags |= 1 << index;
  else
    FFlags &= ~(1 << index);
}

// Each register is overwritten with 0xAA, then 0x55, before its final value: vector and feedback
// all 0xFF, buffer and key schedule zero.
void TCipher::Protect() {
  SetFlagByIndex(0, false);
  SetFlagByIndex(1, false);
  auto fill = [this](std::uint8_t v) {
    std::fill(FVector.begin(), FVector.end(), v);
    std::fill(FFeedback.begin(), FFeedback.end(), v);
    std::fill(FBuffer.begin(), FBuffer.end(), v);
    std::memset(FUser.data(), v, FUser.size() * sizeof(std::uint32_t));
  };
  fill(0xAA);
  fill(0x55);
  std::fill(FVector.begin(), FVector.end(), 0xFF);
  std::fill(FFeedback.begin(), FFeedback.end(), 0xFF);
  std::fill(FBuffer.begin(), FBuffer.end(), 0x00);
  std::memset(FUser.data(), 0, FUser.size() * sizeof(std::uint32_t));
}

// size is clamped in place: 40 with a 32-byte KeySize becomes 32, and -5 becomes 0.
void TCipher::BeginInit(int& size) {
  SetFlagByIndex(1, false);
  Protect();
  if (size < 0) size = 0;
  if (size > FKeySize) size = FKeySize;
}

void TCipher::FinishInit(const void* iVector) {
  // A given vector must hold at least BufSize bytes. Without one, the current vector, all 0xFF
  // after the wipe in BeginInit, is run through EncodeBlock.
  if (iVector != nullptr) {
    std::memmove(FVector.data(), iVector, FVector.size());
  } else {
    EncodeBlock(FVector.data());
  }
  // Chaining starts from the vector, and only now does the cipher count as initialised.
  FFeedback = FVector;
  SetFlagByIndex(1, true);
}

void TCipher::Init(const void*, int size, const void* iVector) {
  BeginInit(size);
  FinishInit(iVector);
}

// Puts the feedback back to the vector so the next message chains from the start; the used
// feedback is kept in FBuffer.
void TCipher::Done() {
  if (FVector != FFeedback) {
    FBuffer = FFeedback;
    FFeedback = FVector;
  }
}

std::shared_ptr<THash> TCipher::Hash() {
  if (!FHash) FHash = (FHashClass != nullptr ? FHashClass : THash_RipeMD256::Class())->Create(nullptr);
  return FHash;
}

// A different class drops the cached hash so Hash() makes one of the new class; the same class
// keeps it.
void TCipher::SetHashClass(THashClass value) {
  if (value == nullptr) value = THash_RipeMD256::Class();
  if (value == FHashClass) return;
  FHash.reset();
  FHashClass = value;
}

void TCipher::InitKey(std::string_view key, const void* iVector) {
  std::shared_ptr<THash> hash = Hash();
  hash->Init();
  hash->Calc(key.data(), static_cast<std::int64_t>(key.size()));
  hash->Done();
  const int digestSize = hash->DigestKeySize();
  // The key is the first min(digest size, KeySize) bytes: RIPEMD-256 gives 32, so Rijndael takes
  // all 32 and DES the first 8.
  const int n = std::min(digestSize, FKeySize);
  Init(hash->DigestKey(), n, iVector);
  // The digest is the key: encipher it so no copy of the key stays in the hash.
  EncodeBuffer(hash->DigestKey(), hash->DigestKey(), digestSize);
  // Enciphering the digest moved the feedback on; Done puts it back to the vector before the flag
  // is set.
  Done();
  SetFlagByIndex(0, true);
}

void TCipher::CheckInitialized() const {
  if (!Initialized())
    throw ECipherException(std::string(ClassName()) + " is not initialized call Init() or InitKey() before.", 3);
}

// A final part shorter than a block: xor with the encipherment of F, then F := B xor F.
void TCipher::CodeFinalPart(const std::uint8_t* source, std::uint8_t* dest, int n) {
  // Codes the tail in CTS and CBC, in both directions. The xor pad E(F) and the new F depend only
  // on F, so encoder and decoder stay in step.
  std::uint8_t* b = FBuffer.data();
  std::uint8_t* f = FFeedback.data();
  std::memcpy(b, f, static_cast<std::size_t>(FBufSize));
  EncodeBlock(b);
  XorInto(dest, source, b, n);
  XorInto(f, b, f, FBufSize);
}

void TCipher::EncodeBuffer(const void* sourceP, void* destP, int dataSize) {
  CheckInitialized();
  if (dataSize <= 0) return;
  const auto* s = static_cast<const std::uint8_t*>(sourceP);
  auto* d = static_cast<std::uint8_t*>(destP);
  const int bs = FBufSize;
  std::uint8_t* f = FFeedback.data();
  std::uint8_t* b = FBuffer.data();
  // Whole blocks and the rest: 40 bytes with 16-byte blocks give full 32 and tail 8.
  const int full = dataSize / bs * bs;
  const int tail = dataSize - full;
  switch (FMode) {
    // CTS: C = E(P xor F), then F := C xor F.
    case cmCTS:
      for (int at = 0; at < full; at += bs) {
        XorInto(b, s + at, f, bs);
        EncodeBlock(b);
        XorInto(f, b, f, bs);
        std::memcpy(d + at, b, static_cast<std::size_t>(bs));
      }
      if (tail > 0) CodeFinalPart(s + full, d + full, tail);
      break;
    case cmCBC:
      for (int at = 0; at < full; at += bs) {
        XorInto(f, s + at, f, bs);
        EncodeBlock(f);
        std::memcpy(d + at, f, static_cast<std::size_t>(bs));
      }
      if (tail > 0) CodeFinalPart(s + full, d + full, tail);
      break;
    // The byte-wise modes encipher a copy of F for every byte and use its first byte. The register
    // then shifts left one byte and takes the cipher byte (CFB) or the pad byte (OFB) as its last
    // byte.
    case cmCFB:
    case cmOFB:
    case cmCFBMAC:
      for (int at = 0; at < dataSize; ++at) {
        std::memcpy(b, f, static_cast<std::size_t>(bs));
        EncodeBlock(b);
        const std::uint8_t in = s[at];
        const auto out = static_cast<std::uint8_t>(in ^ b[0]);
        std::memmove(f, f + 1, static_cast<std::size_t>(bs - 1));
        if (FMode == cmCFB) {
          f[bs - 1] = out;
          d[at] = out;
        } else if (FMode == cmOFB) {
          f[bs - 1] = b[0];
          d[at] = out;
        } else {
          f[bs - 1] = out;
        }
      }
      break;
    case cmECB:
      for (int at = 0; at < full; at += bs) {
        std::memmove(d + at, s + at, static_cast<std::size_t>(bs));
        EncodeBlock(d + at);
      }
      if (tail > 0) {
        // Enciphering the tail itself would not be reversible; xor it with E(F) instead.
        std::memcpy(b, f, static_cast<std::size_t>(bs));
        EncodeBlock(b);
        XorInto(d + full, s + full, b, tail);
      }
      break;
    // The MAC modes write nothing to dest; the result builds up in Feedback.
    case cmCTSMAC:
      for (int at = 0; at < full; at += bs) {
        XorInto(b, s + at, f, bs);
        EncodeBlock(b);
        XorInto(f, b, f, bs);
      }
      if (tail > 0) {
        std::memcpy(b, f, static_cast<std::size_t>(bs));
        EncodeBlock(b);
        XorInto(f, b, f, bs);
      }
      break;
    case cmCBCMAC:
      for (int at = 0; at < full; at += bs) {
        XorInto(f, s + at, f, bs);
        EncodeBlock(f);
      }
      if (tail > 0) {
        std::memcpy(b, f, static_cast<std::size_t>(bs));
        EncodeBlock(b);
        XorInto(f, b, f, bs);
      }
      break;
  }
}

void TCipher::DecodeBuffer(const void* sourceP, void* destP, int dataSize) {
  CheckInitialized();
  if (dataSize <= 0) return;
  // Computing a MAC is the same in both directions, so these modes run EncodeBuffer.
  if (FMode == cmCTSMAC || FMode == cmCBCMAC || FMode == cmCFBMAC) {
    EncodeBuffer(sourceP, destP, dataSize);
    return;
  }
  const auto* s = static_cast<const std::uint8_t*>(sourceP);
  auto* d = static_cast<std::uint8_t*>(destP);
  const int bs = FBufSize;
  std::uint8_t* f = FFeedback.data();
  std::uint8_t* b = FBuffer.data();
  const int full = dataSize / bs * bs;
  const int tail = dataSize - full;
  switch (FMode) {
    // Each step takes the ciphertext from source before dest is written, so in-place decoding
    // still sees C when it updates F.
    case cmCTS:
      for (int at = 0; at < full; at += bs) {
        std::memcpy(b, s + at, static_cast<std::size_t>(bs));  // C (source may be dest)
        DecodeBlock(b);
        XorInto(b, b, f, bs);                                  // P
        XorInto(f, s + at, f, bs);                             // F := C xor F
        std::memcpy(d + at, b, static_cast<std::size_t>(bs));
      }
      if (tail > 0) CodeFinalPart(s + full, d + full, tail);
      break;
    case cmCBC:
      for (int at = 0; at < full; at += bs) {
        std::memcpy(b, s + at, static_cast<std::size_t>(bs));
        DecodeBlock(b);
        XorInto(b, b, f, bs);
        std::memcpy(f, s + at, static_cast<std::size_t>(bs));
        std::memcpy(d + at, b, static_cast<std::size_t>(bs));
      }
      if (tail > 0) CodeFinalPart(s + full, d + full, tail);
      break;
    // Decoding also uses EncodeBlock. The register takes the input cipher byte (CFB) or the pad
    // byte (OFB), exactly as the encoder did.
    case cmCFB:
    case cmOFB:
      for (int at = 0; at < dataSize; ++at) {
        std::memcpy(b, f, static_cast<std::size_t>(bs));
        EncodeBlock(b);
        const std::uint8_t in = s[at];
        std::memmove(f, f + 1, static_cast<std::size_t>(bs - 1));
        f[bs - 1] = FMode == cmCFB ? in : b[0];
        d[at] = static_cast<std::uint8_t>(in ^ b[0]);
      }
      break;
    // The tail is xored with E(F) as in EncodeBuffer, which makes that step its own inverse.
    case cmECB:
      for (int at = 0; at < full; at += bs) {
        std::memmove(d + at, s + at, static_cast<std::size_t>(bs));
        DecodeBlock(d + at);
      }
      if (tail > 0) {
        std::memcpy(b, f, static_cast<std::size_t>(bs));
        EncodeBlock(b);
        XorInto(d + full, s + full, b, tail);
      }
      break;
    default:
      break;
  }
}

// Needs a finished key setup. Every action except paCalc restarts chaining from the vector; paCalc
// keeps the feedback left by earlier calls.
void TCipher::StartCoding(TPAction action) {
  CheckInitialized();
  if (action != paCalc) {
    if (action == paWipe) throw Exception("Not implemented 12");
    Done();
  }
  TProtection::StartCoding(action);
}

void TCipher::FinishCoding(TPAction action) {
  TProtection::FinishCoding(action);
  if (action != paCalc) {
    if (action == paWipe) throw Exception("Not implemented 12");
    Done();
  }
}

// Decoding runs this cipher before the next link and encoding runs it after, so a chain decodes in
// the reverse order of its encoding. paCalc goes the encoding way and enciphers the buffer in
// place.
void TCipher::CodeChunk(void* buffer, int size, TPAction action) {
  if (action == paDecode) {
    if (HasAction(action)) DecodeBuffer(buffer, buffer, size);
    TProtection::CodeChunk(buffer, size, action);
  } else {
    TProtection::CodeChunk(buffer, size, action);
    if (HasAction(action)) EncodeBuffer(buffer, buffer, size);
  }
}

// ---- registry ----

std::vector<TCipherListEntry>& GetCipherList() {
  static std::vector<TCipherListEntry> list = [] {
    std::vector<TCipherListEntry> initial;
    initial.push_back({"Rijndael=", TCipher_Rijndael::Class()});
    return initial;
  }();
  return list;
}

void AddCipherClass(TCipherClass cls, const std::string& name, const std::string& description) {
  if (cls == nullptr) return;
  std::string shown = Trim(name);
  // A blank name comes from the class name: "TCipher_Blowfish" loses its leading T and everything
  // up to the first "_", giving "Blowfish".
  if (shown.empty()) {
    shown = cls->ClassName;
    if (!shown.empty() && shown[0] == 'T') shown.erase(0, 1);
    const auto underscore = shown.find('_');
    if (underscore != std::string::npos) shown.erase(0, underscore + 1);
  }
  std::string text = shown + "=" + description;
  auto& list = GetCipherList();
  // A class already listed has its text replaced in place and keeps its position; new classes go
  // to the end.
  for (auto& entry : list) {
    if (entry.Class == cls) {
      entry.Text = std::move(text);
      return;
    }
  }
  list.push_back({std::move(text), cls});
}

}  // namespace nrd
