/*
 * Tests the password authentication helpers: key derivation against a known vector, the verifier
 * text format and its parsing, answer checking against a nonce, and the Gate that hands out
 * challenges and counts failures.
 */
#include "communication/net/auth.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "communication/tests/host_files.h"

namespace comm {
namespace {

using namespace auth;
using test_files::TextBytes;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  // Writes two lower-case hex digits per byte, as the expected strings below use.
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(AuthTest, KeyDerivationMatchesPbkdf2HmacSha256) {
  // RFC 7914, section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 32 bytes.
  std::optional<Key> key = DeriveKey("passwd", TextBytes("salt"), 1);
  ASSERT_TRUE(key);
  EXPECT_EQ("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", Hex(*key));
}

TEST(AuthTest, VerifierRoundTripAndAnswers) {
  std::optional<Verifier> made = MakeVerifier("s3cret", kMinIterations);
  ASSERT_TRUE(made);
  std::string text = FormatVerifier(*made);
  EXPECT_TRUE(text.starts_with("pbkdf2-sha256$1000$"));
  EXPECT_EQ(std::string::npos, text.find("s3cret"));

  std::optional<Verifier> parsed = ParseVerifier(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(made->iterations, parsed->iterations);
  EXPECT_EQ(made->salt, parsed->salt);
  EXPECT_EQ(made->key, parsed->key);
  // Two verifiers of one password differ by their salt.
  EXPECT_NE(made->salt, MakeVerifier("s3cret", kMinIterations)->salt);

  std::array<uint8_t, kNonceSize> nonce{};
  ASSERT_TRUE(RandomBytes(nonce));
  // Plays the client side: derive the key from the password with the verifier's salt and
  // iterations, then answer the nonce. Only the answer from the right password passes.
  Key right = Answer(*DeriveKey("s3cret", parsed->salt, parsed->iterations), nonce);
  Key wrong = Answer(*DeriveKey("s3cret!", parsed->salt, parsed->iterations), nonce);
  EXPECT_TRUE(CheckAnswer(*parsed, nonce, right));
  EXPECT_FALSE(CheckAnswer(*parsed, nonce, wrong));
  // A 31-byte prefix of the right answer is refused, so the length is checked and not only the
  // bytes that are present.
  EXPECT_FALSE(CheckAnswer(*parsed, nonce, std::span<const uint8_t>(right).first(31)));
  std::array<uint8_t, kNonceSize> other = nonce;
  // Flipping one bit of the nonce makes the same answer fail, so an answer is bound to its nonce.
  other[0] ^= 1;
  EXPECT_FALSE(CheckAnswer(*parsed, other, right));
}

TEST(AuthTest, PasswordArgumentClearTextOrVerifier) {
  std::optional<Verifier> from_clear = VerifierFromPassword("plain");
  ASSERT_TRUE(from_clear);
  EXPECT_EQ(kDefaultIterations, from_clear->iterations);

  std::string text = FormatVerifier(*from_clear);
  std::optional<Verifier> from_text = VerifierFromPassword(text);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_clear->key, from_text->key);

  // These are the well-formed parts, a 64-digit key and a 32-digit salt. Each bad string below
  // breaks one thing: a missing part, a count of 999 or 10000001, a count that is not a plain
  // integer, a salt of the wrong length, a short key, a trailing separator, or a non-hex digit.
  const std::string key(64, 'a');
  const std::string salt(32, '0');
  for (const std::string& bad : std::vector<std::string>{
           "pbkdf2-sha256$",
           "pbkdf2-sha256$1000$" + salt,
           "pbkdf2-sha256$999$" + salt + "$" + key,
           "pbkdf2-sha256$10000001$" + salt + "$" + key,
           "pbkdf2-sha256$1e4$" + salt + "$" + key,
           "pbkdf2-sha256$-1000$" + salt + "$" + key,
           "pbkdf2-sha256$1000$" + salt + "0$" + key,
           "pbkdf2-sha256$1000$0011$" + key,
           "pbkdf2-sha256$1000$" + salt + "$" + key.substr(2),
           "pbkdf2-sha256$1000$" + salt + "$" + key + "$",
           "pbkdf2-sha256$1000$" + salt + "$" + key.substr(1) + "g",
       }) {
    // A damaged verifier is refused, never taken as a clear-text password.
    EXPECT_FALSE(VerifierFromPassword(bad)) << bad;
  }
  // The same parts with a valid count are accepted, so each failure above comes from its single
  // change.
  EXPECT_TRUE(VerifierFromPassword("pbkdf2-sha256$1000$" + salt + "$" + key));
}

TEST(AuthTest, GateOpensOnlyForTheAnswerToItsLastNonce) {
  // A Gate without a verifier is open from the start and gives out no challenge.
  Gate open(nullptr);
  EXPECT_TRUE(open.open());
  uint32_t iterations = 0;
  std::span<const uint8_t> salt, nonce;
  EXPECT_FALSE(open.NewChallenge(&iterations, &salt, &nonce));

  std::optional<Verifier> verifier = MakeVerifier("pw", kMinIterations);
  ASSERT_TRUE(verifier);
  Key key = *DeriveKey("pw", verifier->salt, verifier->iterations);
  Gate gate(&*verifier);
  EXPECT_FALSE(gate.open());

  // An answer without a challenge fails.
  Key guess{};
  EXPECT_FALSE(gate.CheckResponse(guess));

  ASSERT_TRUE(gate.NewChallenge(&iterations, &salt, &nonce));
  EXPECT_EQ(kMinIterations, iterations);
  Key first_answer = Answer(key, nonce);
  // A second challenge replaces the first nonce.
  ASSERT_TRUE(gate.NewChallenge(&iterations, &salt, &nonce));
  // Once a second challenge is issued, the answer to the first nonce fails and does not open the
  // gate.
  EXPECT_FALSE(gate.CheckResponse(first_answer));
  EXPECT_FALSE(gate.open());

  ASSERT_TRUE(gate.NewChallenge(&iterations, &salt, &nonce));
  EXPECT_TRUE(gate.CheckResponse(Answer(key, nonce)));
  EXPECT_TRUE(gate.open());
  EXPECT_FALSE(gate.exhausted());
}

TEST(AuthTest, GateCountsFailures) {
  std::optional<Verifier> verifier = MakeVerifier("pw", kMinIterations);
  ASSERT_TRUE(verifier);
  Gate gate(&*verifier);
  // Each round takes a fresh challenge and answers it wrongly; after kMaxFailures such rounds the
  // gate is exhausted and stays closed.
  for (int i = 0; i < kMaxFailures; ++i) {
    EXPECT_FALSE(gate.exhausted());
    uint32_t iterations;
    std::span<const uint8_t> salt, nonce;
    ASSERT_TRUE(gate.NewChallenge(&iterations, &salt, &nonce));
    Key wrong{};
    EXPECT_FALSE(gate.CheckResponse(wrong));
  }
  EXPECT_TRUE(gate.exhausted());
  EXPECT_FALSE(gate.open());
}

}  // namespace
}  // namespace comm
