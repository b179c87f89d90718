#include "communication/net/http_service.h"

#include <fmt/printf.h>

#include <ctime>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>

#include "communication/comm.h"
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
  std::string_view value = TrimBlanks(*site);
  return !os::EqualsIgnoreAsciiCase(value, "cross-site") && !os::EqualsIgnoreAsciiCase(value, "same-site");
}

// False when the request carries an Origin that is not the host it was sent to.
bool SameOriginOrNone(const HttpRequest& request) {
  std::optional<std::string> origin = request.FindHeader("Origin");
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

bool Authorized(const HttpRequest& request, const HttpAuth& auth) {
  if (!auth.password_set) return true;
  if (!auth.verify) return false;
  std::optional<std::string> value = request.FindHeader("Authorization");
  if (!value) return false;
  std::optional<BasicCredentials> credentials = ParseBasicCredentials(*value);
  return credentials && auth.verify(credentials->password);
}

std::string JsonResponse(const char* status_line, const std::string& json) {
  return std::string(status_line) + FormatHttpDate() + "Content-type: application/json\r\n" +
         fmt::sprintf("Content-length: %d\r\n\r\n", json.size()) + json;
}

std::string Unauthorized() {
  return "HTTP/1.1 401 Unauthorized\r\n" + FormatHttpDate() + "WWW-Authenticate: Basic realm=\"PELMAR\"\r\n" +
         "Content-length: 0\r\n\r\n";
}

std::string CrossOriginRefused() {
  return JsonResponse("HTTP/1.1 403 Forbidden\r\n", JsonRefused("cross-origin request refused"));
}

constexpr char kOk[] = "HTTP/1.1 200 OK\r\n";

// The page file for a GET, when there is one.
std::optional<std::vector<std::string>> FileAnswer(const std::string& path) {
  std::optional<std::string> file = ResolveWebFile(os::ProgramFolderPath(kWebFolderName), path);
  if (!file) return std::nullopt;
  std::optional<std::string> content = ReadWebFile(*file);
  if (!content) return std::nullopt;
  std::vector<std::string> sends{std::string(kOk) + FormatHttpDate() +
                                 fmt::sprintf("Content-length: %d\r\n\r\n", content->size())};
  if (!content->empty()) sends.push_back(std::move(*content));
  return sends;
}

}  // namespace

std::string FormatHttpDate() {
  std::time_t zero = 0;
  std::tm calendar{};
  gmtime_r(&zero, &calendar);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::put_time(&calendar, "Data: %a, %d %b %Y %H:%M:%S GMT\r\n");
  return out.str();
}

std::vector<std::string> AnswerHttp(std::string_view text, IComm* store, const HttpAuth& auth) {
  HttpRequest request;
  if (!request.Parse(text)) return {};
  if (request.method() != HttpRequest::kGet && request.method() != HttpRequest::kPost) return {};
  std::string path = request.GetPath();
  if (request.method() == HttpRequest::kGet) {
    if (std::optional<std::vector<std::string>> file = FileAnswer(path)) return *file;
  }
  bool json_path = request.method() == HttpRequest::kGet ? IsGetJsonPath(path) : IsPath(path, kSetCANConfigPath);
  if (!json_path) return {JsonResponse(kOk, "")};
  // Not logged: a 401 is how every browser session learns that a password is needed.
  if (!Authorized(request, auth)) return {Unauthorized()};
  bool changes_state =
      IsPath(path, kStartRecordPath) || IsPath(path, kStopRecordPath) || IsPath(path, kSetCANConfigPath);
  if (changes_state && (!SameOriginOrNone(request) || !NotFromAnotherSite(request))) {
    LOG(WARNING) << "HTTP: " << path << " refused for a request from another origin";
    return {CrossOriginRefused()};
  }
  ICANController* controller = store ? store->GetCANController() : nullptr;
  if (IsPath(path, kSetCANConfigPath)) {
    JsonAnswer answer = JsonSetCANConfig(controller, ParseFormFields(request.GetBody()));
    return {JsonResponse(answer.bad_request ? "HTTP/1.1 400 Bad Request\r\n" : kOk, answer.text)};
  }
  std::string json;
  if (IsPath(path, kStartRecordPath)) json = JsonStartRecord(controller);
  if (IsPath(path, kStopRecordPath)) json = JsonStopRecord(controller);
  if (IsPath(path, kGetDeviceStatusPath)) json = JsonGetDeviceStatus(controller);
  if (IsPath(path, kGetCANConfigPath)) json = JsonGetCANConfig(controller, store);
  return {JsonResponse(kOk, json)};
}

void HandleHttp(CClientSocket& connection, IComm* store, const HttpAuth& auth) {
  for (const std::string& send : AnswerHttp(connection.http_text(), store, auth)) {
    if (connection.SendAll(send.data(), send.size()) != static_cast<int64_t>(send.size())) return;
  }
}

}  // namespace comm
