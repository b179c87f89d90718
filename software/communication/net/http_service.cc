/*
 * Answers one HTTP request on the network service's port, with either a page file from the web
 * folder or one of the JSON paths backed by the store's CAN controller. AnswerHttp parses the text
 * and serves page files for GET before any password check. It then checks the password through the
 * guess limit, and for state-changing paths checks the Host, Origin and Sec-Fetch-Site headers
 * before calling the json_api functions. It only builds the strings; HandleHttp sends them and
 * reports whether the password was given.
 */
#include "communication/net/http_service.h"

#include <arpa/inet.h>
#include <fmt/printf.h>

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>

#include "communication/comm.h"
#include "communication/net/http_guess_limit.h"
#include "communication/net/http_request.h"
#include "communication/net/json_api.h"
#include "communication/net/tcp_socket.h"
#include "communication/net/web_files.h"
#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "platform/os/text.h"

namespace comm {

namespace {

constexpr char kStartRecordPath[] = "/PELMAR/StartRecord";
constexpr char kStopRecordPath[] = "/PELMAR/StopRecord";
constexpr char kGetDeviceStatusPath[] = "/PELMAR/GetDeviceStatus";
constexpr char kGetCANConfigPath[] = "/PELMAR/GetCANConfig";
constexpr char kSetCANConfigPath[] = "/PELMAR/SetCANConfig";

bool IsPath(const std::string& path, const char* json_path) { return os::EqualsIgnoreAsciiCase(path, json_path); }

// These four JSON paths are served for GET; SetCANConfig is served only for POST.
bool IsGetJsonPath(const std::string& path) {
  return IsPath(path, kStartRecordPath) || IsPath(path, kStopRecordPath) || IsPath(path, kGetDeviceStatusPath) ||
         IsPath(path, kGetCANConfigPath);
}

// False when the browser says the request comes from another site: "cross-site" or
// "same-site" in Sec-Fetch-Site. A plain link or image sends this header even where it sends
// no Origin; "same-origin" and "none" (typed in by the user) pass, and so does its absence.
bool NotFromAnotherSite(const HttpRequest& request) {
  std::optional<std::string> site = request.FindHeader("Sec-Fetch-Site");
  if (!site) return true;
  // The value is trimmed because a parsed header value keeps any blanks after its first one.
  std::string_view value = TrimBlanks(*site);
  return !os::EqualsIgnoreAsciiCase(value, "cross-site") && !os::EqualsIgnoreAsciiCase(value, "same-site");
}

// False when the request carries an Origin that is not the host it was sent to.
bool SameOriginOrNone(const HttpRequest& request) {
  std::optional<std::string> origin = request.FindHeader("Origin");
  // No Origin passes; an Origin with no Host to compare it with is refused.
  if (!origin) return true;
  std::optional<std::string> host = request.FindHeader("Host");
  if (!host) return false;
  std::string_view value = TrimBlanks(*origin);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (value.size() > scheme.size() && os::EqualsIgnoreAsciiCase(value.substr(0, scheme.size()), scheme)) {
      return os::EqualsIgnoreAsciiCase(value.substr(scheme.size()), TrimBlanks(*host));
    }
  }
  return false;
}

// The host of a Host header value without its port: "h" of "h:80", "::1" of "[::1]:80".
std::string_view HostWithoutPort(std::string_view value) {
  if (value.starts_with("[")) {
    // An unclosed bracket yields an empty host, which AddressedToRecorder refuses.
    size_t close = value.find(']');
    return close == std::string_view::npos ? std::string_view() : value.substr(1, close - 1);
  }
  // The last colon splits off the port: "h:80" gives "h".
  size_t colon = value.rfind(':');
  return colon == std::string_view::npos ? value : value.substr(0, colon);
}

// Whether the request was addressed to the recorder by a name no one else can point at it: an
// IP literal, "localhost" or the recorder's own configured name.
bool AddressedToRecorder(const HttpRequest& request, const std::string& own_name) {
  std::optional<std::string> value = request.FindHeader("Host");
  if (!value) return false;
  std::string host(HostWithoutPort(TrimBlanks(*value)));
  // A trailing dot is dropped from both names, so "localhost." and "localhost" compare equal.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  in_addr v4;
  in6_addr v6;
  // Any text that inet_pton accepts as IPv4 or IPv6 counts, because no name lookup can point a
  // literal elsewhere.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) return true;
  std::string_view own = own_name;
  if (own.ends_with(".")) own.remove_suffix(1);
  return os::EqualsIgnoreAsciiCase(host, "localhost") || (!own.empty() && os::EqualsIgnoreAsciiCase(host, own));
}

enum class Access { kGranted, kRefused, kWait };

// Whether the request carries the service's password. Wrong passwords count against the
// sender's address; while it must wait, no password is checked at all.
Access CheckPassword(const HttpRequest& request, const HttpAuth& auth, uint32_t peer, base::TimeDelta* wait) {
  // The order matters. No password grants access; a password without a verifier refuses; and a
  // waiting address is refused before any key derivation is spent.
  if (!auth.password_set) return Access::kGranted;
  if (!auth.verify) return Access::kRefused;
  if (auth.guesses) {
    *wait = auth.guesses->Wait(peer);
    if (!wait->is_zero()) return Access::kWait;
  }
  std::optional<std::string> value = request.FindHeader("Authorization");
  // Not logged: a 401 is how every browser session learns that a password is needed.
  if (!value) return Access::kRefused;
  // A malformed Authorization value counts as a wrong password; the user name is never looked at.
  std::optional<BasicCredentials> credentials = ParseBasicCredentials(*value);
  bool right = credentials && auth.verify(credentials->password);
  if (auth.guesses) {
    if (right) {
      auth.guesses->Succeeded(peer);
    } else {
      auth.guesses->Failed(peer);
    }
  }
  return right ? Access::kGranted : Access::kRefused;
}

std::string JsonResponse(const char* status_line, const std::string& json) {
  // Content-length is the JSON's byte count. Empty JSON gives a 200 with no body.
  return std::string(status_line) + FormatHttpDate() + "Content-type: application/json\r\n" +
         fmt::sprintf("Content-length: %d\r\n\r\n", json.size()) + json;
}

std::string Unauthorized() {
  return "HTTP/1.1 401 Unauthorized\r\n" + FormatHttpDate() + "WWW-Authenticate: Basic realm=\"PELMAR\"\r\n" +
         "Content-length: 0\r\n\r\n";
}

std::string TooManyRequests(base::TimeDelta wait) {
  // Retry-After rounds the wait up to whole seconds, with a minimum of 1: 1500 ms gives 2 and 1 ms
  // gives 1.
  return "HTTP/1.1 429 Too Many Requests\r\n" + FormatHttpDate() +
         fmt::sprintf("Retry-After: %d\r\n", std::max<int64_t>(1, (wait.InMilliseconds() + 999) / 1000)) +
         "Content-length: 0\r\n\r\n";
}

std::string CrossOriginRefused() {
  return JsonResponse("HTTP/1.1 403 Forbidden\r\n", JsonRefused("cross-origin request refused"));
}

constexpr char kOk[] = "HTTP/1.1 200 OK\r\n";

// The page file for a GET, when there is one.
std::optional<std::vector<std::string>> FileAnswer(const std::string& path) {
  // A path with no matching file, or one that cannot be read, falls through to the JSON path
  // handling.
  std::optional<std::string> file = ResolveWebFile(os::ProgramFolderPath(kWebFolderName), path);
  if (!file) return std::nullopt;
  std::optional<std::string> content = ReadWebFile(*file);
  if (!content) return std::nullopt;
  std::vector<std::string> sends{std::string(kOk) + FormatHttpDate() +
                                 fmt::sprintf("Content-length: %d\r\n\r\n", content->size())};
  // The head and the bytes are separate sends; an empty file sends only the head, with length 0.
  if (!content->empty()) sends.push_back(std::move(*content));
  return sends;
}

}  // namespace

std::string FormatHttpDate() {
  // The time is always 0, so every answer carries the same line. The classic locale keeps the day
  // and month names English whatever the global locale is.
  std::time_t zero = 0;
  std::tm calendar{};
  gmtime_r(&zero, &calendar);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::put_time(&calendar, "Data: %a, %d %b %Y %H:%M:%S GMT\r\n");
  return out.str();
}

std::vector<std::string> AnswerHttp(std::string_view text, IComm* store, const HttpAuth& auth, uint32_t peer,
                                    bool* authenticated) {
  HttpRequest request;
  // Unparsed text and HEAD get no sends, so nothing is written and the connection stays open.
  if (!request.Parse(text)) return {};
  if (request.method() != HttpRequest::kGet && request.method() != HttpRequest::kPost) return {};
  std::string path = request.GetPath();
  if (request.method() == HttpRequest::kGet) {
    // Page files come before the password check, so a browser can load the page and then be asked
    // for the password.
    if (std::optional<std::vector<std::string>> file = FileAnswer(path)) return *file;
  }
  bool json_path = request.method() == HttpRequest::kGet ? IsGetJsonPath(path) : IsPath(path, kSetCANConfigPath);
  // Any other path, including a JSON path sent with the wrong method, gets a 200 with an empty
  // body.
  if (!json_path) return {JsonResponse(kOk, "")};
  base::TimeDelta wait;
  switch (CheckPassword(request, auth, peer, &wait)) {
    case Access::kWait:
      return {TooManyRequests(wait)};
    case Access::kRefused:
      return {Unauthorized()};
    case Access::kGranted:
      // Reported only when a password exists, so a service without one never marks the connection
      // authenticated.
      if (authenticated && auth.password_set) *authenticated = true;
      break;
  }
  bool changes_state =
      IsPath(path, kStartRecordPath) || IsPath(path, kStopRecordPath) || IsPath(path, kSetCANConfigPath);
  // For state-changing paths the host-name check runs before the origin checks; both answer 403
  // and log at a limited rate.
  if (changes_state && !AddressedToRecorder(request, auth.own_name)) {
    LOG_RATE_LIMITED(WARNING) << "HTTP: " << path << " refused for a request addressed to another host name";
    return {CrossOriginRefused()};
  }
  if (changes_state && (!SameOriginOrNone(request) || !NotFromAnotherSite(request))) {
    LOG_RATE_LIMITED(WARNING) << "HTTP: " << path << " refused for a request from another origin";
    return {CrossOriginRefused()};
  }
  // With no store or no controller, the json_api functions give empty text, which is sent as a 200
  // with length 0.
  ICANController* controller = store ? store->GetCANController() : nullptr;
  if (IsPath(path, kSetCANConfigPath)) {
    JsonAnswer answer = JsonSetCANConfig(controller, ParseFormFields(request.GetBody()));
    // Only SetCANConfig can answer 400, when a field value is refused before the device is asked.
    return {JsonResponse(answer.bad_request ? "HTTP/1.1 400 Bad Request\r\n" : kOk, answer.text)};
  }
  std::string json;
  // Each path matches at most one of these; json stays empty when none matches.
  if (IsPath(path, kStartRecordPath)) json = JsonStartRecord(controller);
  if (IsPath(path, kStopRecordPath)) json = JsonStopRecord(controller);
  if (IsPath(path, kGetDeviceStatusPath)) json = JsonGetDeviceStatus(controller);
  if (IsPath(path, kGetCANConfigPath)) json = JsonGetCANConfig(controller, store);
  return {JsonResponse(kOk, json)};
}

bool HandleHttp(CClientSocket& connection, IComm* store, const HttpAuth& auth) {
  bool authenticated = false;
  std::vector<std::string> sends =
      AnswerHttp(connection.http_text(), store, auth, connection.peer_address().sin_addr.s_addr, &authenticated);
  for (const std::string& send : sends) {
    // Sending stops at the first send that is not fully written; the result still reports the
    // password check.
    if (connection.SendAll(send.data(), send.size()) != static_cast<int64_t>(send.size())) break;
  }
  return authenticated;
}

}  // namespace comm
