// The HTTP requests that reach the network service's port, as the HTTP service reads them.
// Only the forms the service answers are understood: a request line, header lines and a form
// body on one line. Nothing here touches the network.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace comm {

// One parsed request.
class HttpRequest {
 public:
  enum Method { kNone = 0, kHead = 1, kGet = 2, kPost = 3 };

  // Splits the text into lines (CR and LF end lines; empty lines are skipped). Each line is a
  // key (the text before its first blank; "Host:" keeps its colon) and a value (the text
  // after that blank); a line without a blank is the body (the last such line wins). A key of
  // GET, POST or HEAD sets the method; the path comes from the first line, without its query.
  // True when a method was recognised.
  bool Parse(std::string_view text);

  Method method() const { return method_; }
  std::string GetPath() const { return path_; }
  std::string GetBody() const { return body_; }

  // The value of header `name` (given without its colon), found without regard to case;
  // nullopt when the request has no such line.
  std::optional<std::string> FindHeader(std::string_view name) const;

 private:
  Method method_ = kNone;
  std::string path_;
  std::string body_;
  std::map<std::string, std::string> headers_;
};

// The text without the blanks at its ends.
std::string_view TrimBlanks(std::string_view text);

// The fields of a form body: pieces split at "&" (empty ones skipped), each split at its first
// "=" into name and value (without "=": an empty name); later pieces replace earlier ones of
// the same name. No percent-decoding is done.
std::map<std::string, std::string> ParseFormFields(std::string_view body);

// The user and password of an "Authorization" value of the form "Basic <base64 of
// user:password>"; nullopt for any other scheme or a malformed value.
struct BasicCredentials {
  std::string user;
  std::string password;
};
std::optional<BasicCredentials> ParseBasicCredentials(std::string_view value);

}  // namespace comm
