// The HTTP service on the network service's port: a web browser loads the page files of the
// web folder ("jquery-ui-1.10.4.custom" in the program folder) and drives the JSON paths:
//
//   GET  /PELMAR/StartRecord, /PELMAR/StopRecord, /PELMAR/GetDeviceStatus, /PELMAR/GetCANConfig
//   POST /PELMAR/SetCANConfig   (form body: enable<i>=true|false&baudrate<i>=<kbit/s>)
//
// Paths are compared without regard to case; a query is ignored. A connection's request
// reader collects an HTTP request's text (CClientSocket::ReadRequest sets is_http); the
// connection's dispatcher then calls HandleHttp, which sends at most one answer and leaves the
// connection open for further HTTP or framed requests.
//
// Access:
// - With a password, every JSON path needs HTTP Basic authentication whose password the
//   service's verifier accepts (the user name is not looked at); 401 otherwise, and 429 while
//   the sender's address waits after wrong passwords (http_guess_limit.h). Page files
//   need none, so the browser can load the page and then ask for the password.
// - StartRecord, StopRecord and SetCANConfig are refused (403) when the request carries no
//   Host header or one that is not an IP literal, "localhost" or the recorder's own name, an
//   Origin header that does not name the same host and port as its Host header, or a
//   Sec-Fetch-Site header of "cross-site" or "same-site" (a GET from another page's image or
//   link carries no Origin, but browsers send this one).
// - Page files are confined to the web folder (web_files.h).
//
// Runs on the connection's thread and calls the store's controller directly.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class IComm;

namespace comm {

class CClientSocket;
class HttpGuessLimit;

// How the service guards its JSON paths.
struct HttpAuth {
  // Whether the service has a password; without one every request is served.
  bool password_set = false;
  // True when the given password is the service's (the framed protocol's verifier). With a
  // password set and no verifier, every JSON path is refused.
  std::function<bool(const std::string& password)> verify;
  // Wrong passwords by address (not owned; shared by the service's connections); null: no limit.
  HttpGuessLimit* guesses = nullptr;
  // The recorder's own host name. State changes are accepted only for a Host header naming it,
  // "localhost" or an IP literal, so a page under a name that someone resolves to the
  // recorder (DNS rebinding) cannot change anything.
  std::string own_name;
};

// The sends that answer the request text, in order (a page file: the head, then the file's
// bytes); empty when nothing is to be sent (no method recognised, HEAD, other methods).
// `peer`: the sender's IPv4 address in network order. `authenticated`, when given, is set when
// the request carried the service's password.
std::vector<std::string> AnswerHttp(std::string_view text, IComm* store, const HttpAuth& auth, uint32_t peer = 0,
                                    bool* authenticated = nullptr);

// Answers the HTTP text collected on the connection; true when the request carried the
// service's password.
bool HandleHttp(CClientSocket& connection, IComm* store, const HttpAuth& auth);

// The date line of every answer: the calendar time 0 in the C locale,
// "Data: Thu, 01 Jan 1970 00:00:00 GMT\r\n".
std::string FormatHttpDate();

}  // namespace comm
