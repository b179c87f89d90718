/*
 * Password authentication over the TCP link, built on OpenSSL's PBKDF2-HMAC-SHA256 and
 * HMAC-SHA256. A service holds a Verifier made of an iteration count, a random salt and the
 * derived key; a Verifier is parsed from or formatted as '$'-separated text with a hex salt and
 * key. A Gate hands out a fresh random nonce per challenge and accepts one answer for it. On the
 * client side, Authenticate asks for the challenge, derives the key from the password with the
 * service's salt and count, and answers with the HMAC of the nonce under that key, so only the
 * answer is sent. Temporary keys, answers and nonces are wiped with OPENSSL_cleanse after use.
 */
#include "communication/net/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <limits>

#include "communication/commands.h"
#include "communication/net/tcp_socket.h"

namespace comm {

namespace auth {

namespace {

// Lowercase hex, two digits per byte, high nibble first: the bytes {0x0A, 0xFF} give "0aff".
std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// Returns -1 for any character that is not a hex digit. Both letter cases are accepted.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view text) {
  // Empty or odd-length text is refused before any byte is decoded.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int high = HexDigit(text[2 * i]);
    int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return out;
}

// Splits at '$' into exactly `n` parts.
std::optional<std::vector<std::string_view>> SplitParts(std::string_view text, size_t n) {
  // Empty parts are kept, so "a$$b" gives three parts and "a$" gives two.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('$', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != n) return std::nullopt;
  return parts;
}

}  // namespace

Verifier::~Verifier() { Wipe(key.data(), key.size()); }

void Wipe(void* data, size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

bool RandomBytes(std::span<uint8_t> out) {
  // RAND_bytes takes an int length, so a larger span is refused rather than truncated.
  return out.size() <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
         RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool IsVerifierText(std::string_view text) {
  // The scheme must be followed by '$' and more text. A bare scheme name therefore counts as a
  // password, not a verifier.
  return text.size() > kVerifierScheme.size() && text.starts_with(kVerifierScheme) &&
         text[kVerifierScheme.size()] == '$';
}

std::optional<Verifier> ParseVerifier(std::string_view text) {
  if (!IsVerifierText(text)) return std::nullopt;
  std::optional<std::vector<std::string_view>> parts = SplitParts(text, 4);
  if (!parts) return std::nullopt;
  // Part 0 is the scheme, which IsVerifierText has already checked.
  std::string_view count = (*parts)[1];
  uint32_t iterations = 0;
  // from_chars accepts no sign or whitespace, and the end check refuses trailing characters such
  // as "1000x".
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
  if (error != std::errc() || end != count.data() + count.size()) return std::nullopt;
  if (iterations < kMinIterations || iterations > kMaxIterations) return std::nullopt;
  std::optional<std::vector<uint8_t>> salt = FromHex((*parts)[2]);
  std::optional<std::vector<uint8_t>> key = FromHex((*parts)[3]);
  if (!salt || salt->size() < kMinSaltSize || salt->size() > kMaxSaltSize) return std::nullopt;
  if (!key || key->size() != kKeySize) return std::nullopt;
  Verifier verifier;
  verifier.iterations = iterations;
  verifier.salt = std::move(*salt);
  // The key moves into the fixed-size array and the vector copy is wiped, so only the Verifier
  // keeps it.
  std::copy(key->begin(), key->end(), verifier.key.begin());
  Wipe(key->data(), key->size());
  return verifier;
}

std::string FormatVerifier(const Verifier& verifier) {
  return std::string(kVerifierScheme) + "$" + std::to_string(verifier.iterations) + "$" + ToHex(verifier.salt) + "$" +
         ToHex(verifier.key);
}

std::optional<Key> DeriveKey(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations) {
  // Any nonzero count up to kMaxIterations passes here, whereas ParseVerifier and MakeVerifier
  // also require kMinIterations. The password length is bounded because the OpenSSL call takes an
  // int.
  if (iterations == 0 || iterations > kMaxIterations || salt.size() > kMaxSaltSize ||
      password.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  Key key{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
    return std::nullopt;
  }
  return key;
}

std::optional<Verifier> MakeVerifier(std::string_view password, uint32_t iterations) {
  if (iterations < kMinIterations || iterations > kMaxIterations) return std::nullopt;
  Verifier verifier;
  verifier.iterations = iterations;
  verifier.salt.resize(kSaltSize);
  if (!RandomBytes(verifier.salt)) return std::nullopt;
  std::optional<Key> key = DeriveKey(password, verifier.salt, iterations);
  if (!key) return std::nullopt;
  verifier.key = *key;
  Wipe(key->data(), key->size());
  return verifier;
}

std::optional<Verifier> VerifierFromPassword(std::string_view password) {
  // Text already in verifier form is parsed instead of hashed again, so a stored verifier can be
  // given where a password is expected.
  if (IsVerifierText(password)) return ParseVerifier(password);
  return MakeVerifier(password);
}

Key Answer(const Key& key, std::span<const uint8_t> nonce) {
  Key mac{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), nonce.data(), nonce.size(), mac.data(), &length) ==
          nullptr ||
      length != mac.size()) {
    // A failed HMAC gives a zeroed result instead of partly written bytes.
    mac.fill(0);
  }
  return mac;
}

bool CheckPassword(const Verifier& verifier, std::string_view password) {
  std::optional<Key> key = DeriveKey(password, verifier.salt, verifier.iterations);
  if (!key) return false;
  // CRYPTO_memcmp takes the same time whatever the bytes are, so the timing of the comparison does
  // not show where a difference lies.
  bool equal = CRYPTO_memcmp(key->data(), verifier.key.data(), kKeySize) == 0;
  Wipe(key->data(), key->size());
  return equal;
}

bool CheckAnswer(const Verifier& verifier, std::span<const uint8_t> nonce, std::span<const uint8_t> answer) {
  // An answer of the wrong length fails before any HMAC is computed.
  if (answer.size() != kKeySize) return false;
  Key expected = Answer(verifier.key, nonce);
  bool equal = CRYPTO_memcmp(expected.data(), answer.data(), kKeySize) == 0;
  Wipe(expected.data(), expected.size());
  return equal;
}

bool Gate::NewChallenge(uint32_t* iterations, std::span<const uint8_t>* salt, std::span<const uint8_t>* nonce) {
  if (verifier_ == nullptr) return false;
  // Each challenge gets a new nonce, and a failed draw leaves no challenge pending.
  nonce_pending_ = RandomBytes(nonce_);
  if (!nonce_pending_) return false;
  *iterations = verifier_->iterations;
  *salt = verifier_->salt;
  *nonce = nonce_;
  return true;
}

bool Gate::CheckResponse(std::span<const uint8_t> answer) {
  if (verifier_ == nullptr) return false;
  // Only one answer is taken per nonce. The pending flag and the nonce are cleared whatever the
  // outcome, so a second or replayed answer fails.
  bool ok = nonce_pending_ && CheckAnswer(*verifier_, nonce_, answer);
  nonce_pending_ = false;
  Wipe(nonce_.data(), nonce_.size());
  if (ok) {
    authenticated_ = true;
  } else {
    ++failures_;
  }
  return ok;
}

bool Authenticate(CClientSocket& socket, std::string_view password) {
  MessageBuffer buffer(256);
  uint32_t sequence = 0;
  std::span<const uint8_t> request =
      protocol::BuildRequest(buffer, kAuthChallenge, protocol::EmptyRequest{}, &sequence);
  // SendAll must report the whole request as sent; any shortfall or error ends the attempt.
  if (socket.SendAll(request.data(), request.size()) != static_cast<int64_t>(request.size())) return false;
  std::optional<Message> reply = socket.WaitReply(sequence);
  if (!reply) return false;
  // A reply that carries this sequence but another command is refused.
  if (reply->command != kAuthChallenge) return false;
  // A result of 0: the service asks for no authentication.
  if (FieldReader(*reply).NextU32() == std::optional<uint32_t>(0)) return true;
  protocol::AuthChallengeReply challenge;
  // ReadReply returns 0 when the reply does not parse as a challenge.
  if (protocol::ReadReply(*reply, kAuthChallenge, &challenge) == 0) return false;
  std::optional<Key> key = DeriveKey(password, challenge.salt, challenge.iterations);
  if (!key) return false;
  // The derived key is wiped as soon as the answer is computed, so only the answer goes further.
  Key answer = Answer(*key, challenge.nonce);
  Wipe(key->data(), key->size());
  request = protocol::BuildRequest(buffer, kAuthenticate, protocol::AuthenticateRequest{answer}, &sequence);
  // The answer is wiped right after the request has been built from it.
  Wipe(answer.data(), answer.size());
  bool sent = socket.SendAll(request.data(), request.size()) == static_cast<int64_t>(request.size());
  buffer.BeginMessage();
  if (!sent) return false;
  reply = socket.WaitReply(sequence);
  protocol::ResultReply result;
  // Success needs both a reply and a ResultReply that ReadReply accepts for kAuthenticate.
  return reply && protocol::ReadReply(*reply, kAuthenticate, &result) != 0;
}

}  // namespace auth

}  // namespace comm
