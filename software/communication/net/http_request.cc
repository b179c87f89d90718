/*
 * Turns raw request text into a method, path, body and header map, and decodes form bodies and
 * HTTP Basic credentials. Parse fills the HttpRequest that FindHeader later searches, and
 * ParseBasicCredentials relies on the strict base64 decoder defined here.
 */
#include "communication/net/http_request.h"

#include <cstdint>

#include "platform/os/text.h"

namespace comm {

namespace {

// The value of one base64 digit, -1 for anything else.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64 with "=" padding to a multiple of four characters.
std::optional<std::string> DecodeBase64(std::string_view text) {
  // The length must be a multiple of four; empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two trailing "=" count as padding; a third, or an "=" anywhere else, reaches
  // Base64Digit and fails the decode.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    int digit = Base64Digit(text[i]);
    if (digit < 0) return std::nullopt;
    // Six bits are shifted in per digit, and a byte is emitted whenever eight are pending;
    // leftover bits are dropped. E.g. "TWE=" gives 18 bits, so two bytes, and 2 bits are
    // discarded.
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

bool HttpRequest::Parse(std::string_view text) {
  // Every field is reset, so a reused object keeps nothing from an earlier request.
  method_ = kNone;
  path_.clear();
  body_.clear();
  headers_.clear();
  bool first = true;
  size_t pos = 0;
  while (pos < text.size()) {
    // CR and LF each end a line, so a CRLF leaves an empty line between them, which is skipped
    // below.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    std::string key;
    std::string value;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
      value = std::string(line);
      // A line without a blank is stored both as the body and under the empty key.
      body_ = value;
    } else {
      key = std::string(line.substr(0, blank));
      value = std::string(line.substr(blank + 1));
    }
    // A repeated key replaces the earlier value.
    headers_[key] = value;
    if (key == "GET") method_ = kGet;
    if (key == "POST") method_ = kPost;
    if (key == "HEAD") method_ = kHead;
    // Only the first non-empty line gives the path. For "GET /a?b=1 HTTP/1.1" the value is cut at
    // its blank to "/a?b=1", then at "?" to "/a". A method key on a later line sets the method but
    // leaves the path empty.
    if (first && method_ != kNone) {
      std::string_view target(value);
      target = target.substr(0, target.find(' '));
      path_ = std::string(target.substr(0, target.find('?')));
    }
    first = false;
  }
  return method_ != kNone;
}

std::optional<std::string> HttpRequest::FindHeader(std::string_view name) const {
  // Keys keep their colon, and values keep any blanks after the first one, so callers trim values.
  // The map is scanned linearly because keys may differ in case.
  std::string with_colon = std::string(name) + ":";
  for (const auto& [key, value] : headers_) {
    if (os::EqualsIgnoreAsciiCase(key, with_colon)) return value;
  }
  return std::nullopt;
}

std::map<std::string, std::string> ParseFormFields(std::string_view body) {
  std::map<std::string, std::string> fields;
  size_t pos = 0;
  // Using <= lets the piece after the last "&" be read; empty pieces, as in "a=1&&b=2", are
  // skipped.
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view piece = body.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      // Every piece without "=" lands under the empty name, so the last such piece wins.
      fields[""] = std::string(piece);
    } else {
      fields[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
    }
  }
  return fields;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<BasicCredentials> ParseBasicCredentials(std::string_view value) {
  value = TrimBlanks(value);
  size_t blank = value.find(' ');
  // The scheme name is matched without regard to case; a value with no blank after the scheme is
  // refused.
  if (blank == std::string_view::npos || !os::EqualsIgnoreAsciiCase(value.substr(0, blank), "Basic")) {
    return std::nullopt;
  }
  std::optional<std::string> decoded = DecodeBase64(TrimBlanks(value.substr(blank + 1)));
  if (!decoded) return std::nullopt;
  // Only the first colon splits, so the password may contain colons and the user may not: "u:p:q"
  // gives user "u" and password "p:q".
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace comm
