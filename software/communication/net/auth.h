// Access control of the network service: a challenge-response over the framed protocol, so
// that the password never travels.
//
// The service keeps only a verifier "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>" with
// key = PBKDF2-HMAC-SHA256(password, salt, iterations). A connection asks for a challenge
// (command 400: iterations, salt and a fresh random nonce) and answers with
// HMAC-SHA256(key, nonce) (command 401). Each nonce is good for one answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace comm {

class CClientSocket;

namespace auth {

constexpr std::string_view kVerifierScheme = "pbkdf2-sha256";
constexpr uint32_t kDefaultIterations = 100000;
// Bounds of a stored verifier; a verifier outside them is refused.
constexpr uint32_t kMinIterations = 1000;
constexpr uint32_t kMaxIterations = 10000000;
constexpr size_t kSaltSize = 16;  // of a verifier made here
constexpr size_t kMinSaltSize = 8;
constexpr size_t kMaxSaltSize = 64;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 32;
// Failed answers after which the service closes the connection.
constexpr int kMaxFailures = 3;

using Key = std::array<uint8_t, kKeySize>;

// What the service keeps of a password. The key is wiped when the object goes.
struct Verifier {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  Key key{};

  Verifier() = default;
  Verifier(const Verifier&) = default;
  Verifier& operator=(const Verifier&) = default;
  ~Verifier();
};

// Whether the text has the verifier's form (not whether it is well made).
bool IsVerifierText(std::string_view text);
// A well-made verifier text, or nullopt.
std::optional<Verifier> ParseVerifier(std::string_view text);
std::string FormatVerifier(const Verifier& verifier);

// A verifier for a clear-text password with a fresh random salt; nullopt when the system
// gives no random bytes or the iterations are out of bounds.
std::optional<Verifier> MakeVerifier(std::string_view password, uint32_t iterations = kDefaultIterations);

// The service's password argument: a verifier text as it stands, or clear text made into a
// verifier. nullopt for a malformed verifier text (never falls back to clear text).
std::optional<Verifier> VerifierFromPassword(std::string_view password);

std::optional<Key> DeriveKey(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations);
// HMAC-SHA256(key, nonce).
Key Answer(const Key& key, std::span<const uint8_t> nonce);
// Whether `password` is the one the verifier was made from (constant-time compare).
bool CheckPassword(const Verifier& verifier, std::string_view password);
// Constant-time check of an answer to `nonce`.
bool CheckAnswer(const Verifier& verifier, std::span<const uint8_t> nonce, std::span<const uint8_t> answer);

bool RandomBytes(std::span<uint8_t> out);
// Overwrites memory that held a secret, in a way the compiler keeps.
void Wipe(void* data, size_t size);

// Access state of one connection. Without a verifier every request passes.
// Used by the connection's own thread only.
class Gate {
 public:
  explicit Gate(const Verifier* verifier) : verifier_(verifier) {}

  bool open() const { return verifier_ == nullptr || authenticated_; }
  bool exhausted() const { return failures_ >= kMaxFailures; }

  // Command 400: fills the challenge; false when there is no access control or no nonce
  // could be made (the reply then carries result 0).
  bool NewChallenge(uint32_t* iterations, std::span<const uint8_t>* salt, std::span<const uint8_t>* nonce);
  // Command 401: checks the answer against the last nonce, which is used up either way.
  bool CheckResponse(std::span<const uint8_t> answer);

 private:
  const Verifier* verifier_;
  std::array<uint8_t, kNonceSize> nonce_{};
  bool nonce_pending_ = false;
  bool authenticated_ = false;
  int failures_ = 0;
};

// Client side, on a connected socket: asks for a challenge and answers it. true when the
// service has no access control or accepted the answer.
bool Authenticate(CClientSocket& socket, std::string_view password);

}  // namespace auth

}  // namespace comm
