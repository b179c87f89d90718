/*
 * Keeps a registry of services in a JSON file in the machine folder, starts a service as a child
 * process, and sends controls to a running service over a Unix socket per service. On the manager
 * side, CreateService and DeleteService rewrite the file under an flock. StartService launches the
 * image with the service name and arguments in the environment, then sends interrogate requests
 * until the child answers. On the service side, StartServiceCtrlDispatcher runs in the child: it
 * finds its table entry by that environment name, opens the socket and runs the service main on a
 * second thread. Its own thread serves socket requests, SIGTERM and queued PostServiceControl
 * calls until main returns. Handlers and the last reported status live in one StatusObject per
 * name, which both paths share.
 */
#include "platform/os/service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "platform/base/json.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "platform/os/device_broadcast.h"
#include "platform/os/drives.h"
#include "platform/os/process.h"
#include "platform/os/settings.h"

namespace os {
namespace {

constexpr char kDatabaseFile[] = "services.json";
constexpr char kSocketFolder[] = "services";
// The environment a started service finds.
constexpr char kServiceNameEnv[] = "TORVANE_SERVICE_NAME";
constexpr char kServiceArgsEnv[] = "TORVANE_SERVICE_ARGS";
// Separates the arguments within kServiceArgsEnv; an argument that contains this character is
// split in two.
constexpr char kArgSeparator = '\x1f';
// How long StartService waits for the dispatcher of the new process.
constexpr base::TimeDelta kStartTimeout = base::TimeDelta::FromSeconds(30);
// Used as both the send and the receive time-out on control sockets, so a peer that stops
// responding fails the exchange after 5 s.
constexpr int kSocketTimeoutSeconds = 5;

// Carries only the access mask; CreateService checks SC_MANAGER_CREATE_SERVICE against it.
class ManagerObject : public KernelObject {
 public:
  explicit ManagerObject(DWORD access) : access(access) {}
  const DWORD access;
};

// Holds the name and access mask. LookupService checks the right each call needs, and the
// registration itself is read from the file again each time.
class ServiceObject : public KernelObject {
 public:
  ServiceObject(std::string name, DWORD access) : name(std::move(name)), access(access) {}
  const std::string name;
  const DWORD access;
};

// One per service name in this process, found through Services().status_handles. The status reads
// as stopped until SetServiceStatus is called.
class StatusObject : public KernelObject {
 public:
  explicit StatusObject(std::string name) : name(std::move(name)) {}
  const std::string name;
  base::Lock mu;
  LPHANDLER_FUNCTION_EX handler GUARDED_BY(mu) = nullptr;
  void* context GUARDED_BY(mu) = nullptr;
  SERVICE_STATUS status GUARDED_BY(mu){SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
};

struct ServiceState {
  base::Lock mu;
  std::map<std::string, HANDLE> status_handles GUARDED_BY(mu);  // by service name
  // Holds only the most recent child per name; StartService replaces the entry.
  std::map<std::string, HANDLE> started GUARDED_BY(mu);         // process handles of the children StartService started
};

ServiceState& Services() {
  static ServiceState* state = new ServiceState;  // outlives static destructors of callers
  return *state;
}

// The name also becomes a JSON key and part of the socket path. Allowing only letters, digits,
// '.', '_' and '-', with no leading dot, keeps it a single plain path component; for example,
// "a/b" and ".x" are refused.
bool IsValidServiceName(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  if (n == 0 || n > 64 || name[0] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The database under its file lock: read whole, changed by `change`, written back whole
// (through a temporary file) when `change` says so.
template <typename Change>
bool UpdateDatabase(Change change) {
  const std::string folder = GetMachineFolder();
  const std::string path = folder + "/" + kDatabaseFile;
  // The lock lives on a side file that the rename below never replaces, so every process locks the
  // same inode.
  const int lock_fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  ::flock(lock_fd, LOCK_EX);
  std::unique_ptr<base::Value> table = ReadMachineTable(kDatabaseFile);
  base::DictionaryValue* services = nullptr;
  std::unique_ptr<base::DictionaryValue> fresh;
  // A missing file, or one that is not a JSON object, starts from an empty object, which the next
  // successful change writes out.
  if (!table || !table->GetAsDictionary(&services)) {
    fresh = std::make_unique<base::DictionaryValue>();
    services = fresh.get();
  }
  // When change returns false, the update is abandoned without writing anything.
  bool ok = change(services);
  if (ok) {
    std::string json;
    base::JSONWriter::WriteWithOptions(services, base::JSONWriter::OPTIONS_PRETTY_PRINT, &json);
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The data is written to a temporary file, synced and then renamed over the old one, so
    // readers see either the old file or the new one whole.
    bool written = fd >= 0 && ::write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size());
    if (fd >= 0) {
      written = ::fsync(fd) == 0 && written;
      ::close(fd);
    }
    // On failure the temporary file is removed and the database stays as it was.
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      SetLastError(ERROR_WRITE_FAULT);
      ok = false;
    }
  }
  ::flock(lock_fd, LOCK_UN);
  ::close(lock_fd);
  return ok;
}

// The registration of `name` as stored, or false.
bool ReadConfig(const std::string& name, ServiceConfig* config) {
  // Reads without the lock and relies on the whole-file rename in UpdateDatabase.
  std::unique_ptr<base::Value> table = ReadMachineTable(kDatabaseFile);
  const base::DictionaryValue* services = nullptr;
  const base::DictionaryValue* entry = nullptr;
  if (!table || !table->GetAsDictionary(&services) || !services->GetDictionary(name, &entry)) return false;
  int number = 0;
  // Fields that are absent leave the values already in config unchanged.
  entry->GetString("display_name", &config->display_name);
  entry->GetString("image_path", &config->image_path);
  entry->GetString("account", &config->account);
  if (entry->GetInteger("service_type", &number)) config->service_type = static_cast<DWORD>(number);
  if (entry->GetInteger("start_type", &number)) config->start_type = static_cast<DWORD>(number);
  if (entry->GetInteger("error_control", &number)) config->error_control = static_cast<DWORD>(number);
  return true;
}

// `"path with blanks" arg arg`, or `path arg arg`: the argument vector (no shell, no escapes).
std::vector<std::string> SplitImagePath(const std::string& image) {
  // For example, `"/opt/my svc/run" -x  y` gives {"/opt/my svc/run", "-x", "y"}. A quote counts
  // only at the start of a word, and an unclosed quote gives an empty vector.
  std::vector<std::string> argv;
  size_t at = 0;
  while (at < image.size()) {
    if (image[at] == ' ' || image[at] == '\t') {
      ++at;
      continue;
    }
    if (image[at] == '"') {
      const size_t end = image.find('"', at + 1);
      if (end == std::string::npos) return {};
      argv.push_back(image.substr(at + 1, end - at - 1));
      at = end + 1;
      continue;
    }
    size_t end = image.find_first_of(" \t", at);
    if (end == std::string::npos) end = image.size();
    argv.push_back(image.substr(at, end - at));
    at = end;
  }
  return argv;
}

std::shared_ptr<ServiceObject> LookupService(SC_HANDLE handle, DWORD needed) {
  auto service = LookupHandleAs<ServiceObject>(handle);
  // The handle must hold every bit of needed, not just one of them.
  if (service && (service->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return service;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed the connection, and a receive time-out also returns -1;
    // both fail the read.
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SetSocketTimeouts(int fd) {
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path must fit together with its NUL; a longer one is refused rather than truncated.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// One request to the running service `name`; false with ERROR_SERVICE_NOT_ACTIVE when no
// dispatcher answers.
bool Exchange(const std::string& name, DWORD control, DWORD event_type, const std::vector<uint8_t>& data,
              SERVICE_STATUS* status) {
  sockaddr_un address;
  if (!FillAddress(ServiceControlSocketPath(name), &address)) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  SetSocketTimeouts(fd);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) {
    const ServiceControlRequest request{control, event_type, static_cast<DWORD>(data.size())};
    SERVICE_STATUS answer{};
    ok = WriteAll(fd, &request, sizeof request) && (data.empty() || WriteAll(fd, data.data(), data.size())) &&
         ReadAll(fd, &answer, sizeof answer);
    if (ok && status != nullptr) *status = answer;
  }
  ::close(fd);
  if (!ok) SetLastError(ERROR_SERVICE_NOT_ACTIVE);
  return ok;
}

std::shared_ptr<StatusObject> StatusFor(SERVICE_STATUS_HANDLE handle) { return LookupHandleAs<StatusObject>(handle); }

// The handler and context are copied under the lock and the handler runs without it, so the
// handler can call SetServiceStatus, which takes the same lock. With no handler registered yet,
// the result is ERROR_CALL_NOT_IMPLEMENTED.
DWORD CallHandler(StatusObject& record, DWORD control, DWORD event_type, void* data) {
  LPHANDLER_FUNCTION_EX handler;
  void* context;
  {
    base::AutoLock lock(record.mu);
    handler = record.handler;
    context = record.context;
  }
  if (handler == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  return handler(control, event_type, data, context);
}

// The dispatcher that serves this process, while StartServiceCtrlDispatcher runs.
struct QueuedControl {
  // Holding the record by shared_ptr keeps it alive until the queued control is handled.
  std::shared_ptr<StatusObject> record;
  DWORD control;
  DWORD event_type;
  std::vector<uint8_t> data;
};

// Lives on the stack of StartServiceCtrlDispatcher; g_dispatcher points to it only while that call
// runs.
struct Dispatcher {
  base::Lock mu;
  std::deque<QueuedControl> queue GUARDED_BY(mu);
  int wake_fd = -1;  // eventfd: queued controls or the service's end
};

base::Lock g_dispatcher_mu;
Dispatcher* g_dispatcher GUARDED_BY(g_dispatcher_mu) = nullptr;

void Wake(int fd) {
  const uint64_t one = 1;
  // Adds 1 to the eventfd counter; the write is retried only on EINTR.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// A device notice record must say its own size and, for an interface, end its name.
bool IsSoundRecord(const std::vector<uint8_t>& data) {
  if (data.size() < sizeof(DEV_BROADCAST_HDR)) return false;
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, data.data(), sizeof header);
  // The size in the header must equal the exact number of bytes received.
  if (header.dbch_size != data.size()) return false;
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return true;
  // An interface record must be at least the size of its struct, have an even length and end with
  // two zero bytes. Other device types pass on the size check alone.
  return data.size() >= sizeof(DEV_BROADCAST_DEVICEINTERFACE) && data.size() % 2 == 0 && data[data.size() - 1] == 0 &&
         data[data.size() - 2] == 0;
}

// Serves one connection of the control socket.
void ServeConnection(int fd, StatusObject& record) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // Only the same effective user or root may send controls; anyone else is logged and closed
  // without an answer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != geteuid() && peer.uid != 0)) {
    LOG(WARNING) << "Service " << record.name << ": control from user " << peer.uid << " refused";
    return;
  }
  SetSocketTimeouts(fd);
  ServiceControlRequest request;
  // data_size is checked against the limit before anything is allocated; an oversized request gets
  // no answer.
  if (!ReadAll(fd, &request, sizeof request) || request.data_size > kMaxServiceControlData) return;
  std::vector<uint8_t> data(request.data_size);
  if (!data.empty() && !ReadAll(fd, data.data(), data.size())) return;
  // Socket peers can send device notices directly, so the record is checked here too, not only in
  // SendServiceDeviceNotice.
  if (request.control == SERVICE_CONTROL_DEVICEEVENT) {
    if (IsSoundRecord(data)) {
      CallHandler(record, request.control, request.event_type, data.data());
    } else {
      LOG(WARNING) << "Service " << record.name << ": malformed device notice refused";
    }
  } else if (request.control != SERVICE_CONTROL_INTERROGATE) {
    CallHandler(record, request.control, request.event_type, data.empty() ? nullptr : data.data());
  }
  // The answer is the status after the handler ran, so a caller sees, for example, a stop-pending
  // status that the stop handler set.
  SERVICE_STATUS status;
  {
    base::AutoLock lock(record.mu);
    status = record.status;
  }
  WriteAll(fd, &status, sizeof status);
}

int OpenControlSocket(const std::string& name) {
  const std::string folder = GetMachineFolder() + "/" + kSocketFolder;
  ::mkdir(folder.c_str(), 0700);
  struct stat info;
  // The mkdir result is not relied on. lstat then confirms a real directory, not a symlink, owned
  // by this user.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    LOG(ERROR) << "Service " << name << ": the folder " << folder << " is missing or not ours";
    return -1;
  }
  const std::string path = ServiceControlSocketPath(name);
  sockaddr_un address;
  if (!FillAddress(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  // A 0177 mask gives the socket mode 0600 from the moment it is created.
  const mode_t old_mask = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 8) != 0) {
    LOG(ERROR) << "Service " << name << ": no control socket at " << path << ": " << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// For example, "Spooler" gives the machine folder followed by "/services/Spooler.ctl".
std::string ServiceControlSocketPath(const std::string& name) {
  return GetMachineFolder() + "/" + kSocketFolder + "/" + name + ".ctl";
}

SC_HANDLE OpenSCManager(const char* machine_name, const char* /*database_name*/, DWORD access) {
  if (machine_name != nullptr && *machine_name != '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);  // only the local machine
    return nullptr;
  }
  // Every non-null access is accepted; CreateService alone checks the mask later.
  return RegisterHandle(std::make_shared<ManagerObject>(access));
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* service_name, const char* display_name, DWORD access,
                        DWORD service_type, DWORD start_type, DWORD error_control, const char* binary_path_name,
                        const char* /*load_order_group*/, DWORD* tag_id, const char* /*dependencies*/,
                        const char* service_start_name, const char* /*password*/) {
  auto scm = LookupHandleAs<ManagerObject>(manager);
  if (!scm) return nullptr;
  if ((scm->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The image must split into at least one word.
  if (!IsValidServiceName(service_name) || binary_path_name == nullptr || SplitImagePath(binary_path_name).empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string name = service_name;
  bool exists = false;
  // exists tells a duplicate apart from a write failure: both return null, but only a duplicate
  // sets ERROR_SERVICE_EXISTS.
  const bool created = UpdateDatabase([&](base::DictionaryValue* services) {
    if (services->HasKey(name)) {
      exists = true;
      return false;
    }
    auto entry = std::make_unique<base::DictionaryValue>();
    entry->SetString("display_name", display_name != nullptr ? display_name : name);
    entry->SetString("image_path", binary_path_name);
    entry->SetInteger("service_type", static_cast<int>(service_type));
    entry->SetInteger("start_type", static_cast<int>(start_type));
    entry->SetInteger("error_control", static_cast<int>(error_control));
    entry->SetString("account", service_start_name != nullptr ? service_start_name : "LocalSystem");
    services->Set(name, std::move(entry));
    return true;
  });
  if (exists) SetLastError(ERROR_SERVICE_EXISTS);
  if (!created) return nullptr;
  if (tag_id != nullptr) *tag_id = 0;
  return RegisterHandle(std::make_shared<ServiceObject>(name, access));
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* service_name, DWORD access) {
  if (!LookupHandleAs<ManagerObject>(manager)) return nullptr;
  ServiceConfig config;
  // The service must be registered at open; the requested access is stored without a check against
  // the manager.
  if (service_name == nullptr || !ReadConfig(service_name, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return RegisterHandle(std::make_shared<ServiceObject>(service_name, access));
}

bool QueryServiceConfig(SC_HANDLE service, ServiceConfig* config) {
  auto object = LookupService(service, SERVICE_QUERY_CONFIG);
  if (!object || config == nullptr) return false;
  if (!ReadConfig(object->name, config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return false;
  }
  return true;
}

BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv) {
  auto object = LookupService(service, SERVICE_START);
  if (!object) return 0;
  ServiceConfig config;
  if (!ReadConfig(object->name, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return 0;
  }
  // A dispatcher that already answers means the service is running.
  if (Exchange(object->name, SERVICE_CONTROL_INTERROGATE, 0, {}, nullptr)) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return 0;
  }
  std::vector<std::string> command = SplitImagePath(config.image_path);
  if (command.empty()) {
    SetLastError(ERROR_BAD_PATHNAME);
    return 0;
  }
  std::string args;
  // A null argv is ignored and null entries become empty strings. For example, {"-a", "b"} is
  // joined as "-a", the separator, then "b".
  for (DWORD i = 0; i < argc && argv != nullptr; ++i) {
    if (i > 0) args += kArgSeparator;
    args += argv[i] != nullptr ? argv[i] : "";
  }
  base::LaunchOptions options;
  options.environment = {std::string(kServiceNameEnv) + "=" + object->name, std::string(kServiceArgsEnv) + "=" + args,
                         std::string(kMachineFolderEnv) + "=" + GetMachineFolder()};
  const HANDLE started = LaunchProcess(command, options);
  if (started == nullptr) return 0;
  {
    base::AutoLock lock(Services().mu);
    HANDLE& slot = Services().started[object->name];
    if (slot != nullptr) CloseHandle(slot);  // an earlier child runs on and is reaped by its watcher
    slot = started;
  }
  // Like the real manager: the call returns once the new process's dispatcher answers.
  const base::TimeTicks deadline = base::TimeTicks::Now() + kStartTimeout;
  base::TimeDelta pause = base::TimeDelta::FromMilliseconds(1);
  // Polls with back-off: 1, 2, 4 and so on up to 50 ms between attempts. It gives up when the
  // child has exited, when a later StartService has replaced the entry, or after 30 s.
  for (;;) {
    if (Exchange(object->name, SERVICE_CONTROL_INTERROGATE, 0, {}, nullptr)) return 1;
    base::AutoLock lock(Services().mu);
    auto it = Services().started.find(object->name);
    if (it == Services().started.end() || it->second != started || WaitForSingleObject(started, 0) != WAIT_TIMEOUT ||
        base::TimeTicks::Now() >= deadline) {
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      return 0;
    }
    base::PlatformThread::Sleep(pause);
    pause = std::min(pause * 2, base::TimeDelta::FromMilliseconds(50));
  }
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  // A stop needs SERVICE_STOP; every other control needs SERVICE_INTERROGATE.
  DWORD needed = SERVICE_INTERROGATE;
  if (control == SERVICE_CONTROL_STOP) needed = SERVICE_STOP;
  auto object = LookupService(service, needed);
  if (!object) return 0;
  if (control == SERVICE_CONTROL_DEVICEEVENT) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only through SendServiceDeviceNotice
    return 0;
  }
  return Exchange(object->name, control, 0, {}, status) ? 1 : 0;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  auto object = LookupService(service, SERVICE_QUERY_STATUS);
  if (!object || status == nullptr) return 0;
  // A service that is not running is reported as success with a stopped status.
  if (!Exchange(object->name, SERVICE_CONTROL_INTERROGATE, 0, {}, status))
    *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  return 1;
}

BOOL SendServiceDeviceNotice(SC_HANDLE service, DWORD event_type, const std::vector<uint8_t>& record) {
  auto object = LookupService(service, SERVICE_INTERROGATE);
  if (!object) return 0;
  // Uses the same size limit that ServeConnection enforces, so an accepted notice is never dropped
  // at the other end for its size.
  if (!IsSoundRecord(record) || record.size() > kMaxServiceControlData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Exchange(object->name, SERVICE_CONTROL_DEVICEEVENT, event_type, record, nullptr) ? 1 : 0;
}

BOOL DeleteService(SC_HANDLE service) {
  auto object = LookupService(service, DELETE);
  if (!object) return 0;
  bool missing = false;
  const bool deleted = UpdateDatabase([&](base::DictionaryValue* services) {
    if (!services->HasKey(object->name)) {
      missing = true;
      return false;
    }
    return services->Remove(object->name, nullptr);
  });
  if (missing) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return deleted ? 1 : 0;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  // Only manager and service handles are accepted, so this call cannot close other kinds of
  // handle.
  if (!LookupHandleAs<ManagerObject>(handle) && !LookupHandleAs<ServiceObject>(handle)) return 0;
  return CloseHandle(handle);
}

// Waits for the child this process started last under the name. It returns false when there is
// none, on time-out, or when the exit code cannot be read.
bool WaitForServiceProcess(SC_HANDLE service, base::TimeDelta timeout, int* exit_code) {
  auto object = LookupHandleAs<ServiceObject>(service);
  if (!object) return false;
  HANDLE child;
  {
    base::AutoLock lock(Services().mu);
    auto it = Services().started.find(object->name);
    if (it == Services().started.end()) return false;
    child = it->second;
  }
  const DWORD timeout_ms =
      timeout.is_max() ? INFINITE : static_cast<DWORD>(std::min<int64_t>(timeout.InMilliseconds(), INFINITE - 1));
  DWORD code = 0;
  if (WaitForSingleObject(child, timeout_ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(child, &code)) return false;
  if (exit_code != nullptr) *exit_code = static_cast<int>(code);
  return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(const char* service_name, LPHANDLER_FUNCTION_EX handler,
                                                   void* context) {
  if (!IsValidServiceName(service_name) || handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  base::AutoLock lock(Services().mu);
  // One record per name: calling again replaces the handler and context but keeps the handle and
  // the status. Services().mu is taken before record->mu.
  HANDLE& handle = Services().status_handles[service_name];
  if (handle == nullptr) handle = RegisterHandle(std::make_shared<StatusObject>(service_name));
  auto record = StatusFor(handle);
  base::AutoLock record_lock(record->mu);
  record->handler = handler;
  record->context = context;
  return handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  auto record = StatusFor(handle);
  if (!record || status == nullptr) {
    // A null status sets ERROR_INVALID_PARAMETER only when the handle itself is valid.
    if (record) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  base::AutoLock lock(record->mu);
  record->status = *status;
  return 1;
}

BOOL GetRecordedServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  auto record = StatusFor(handle);
  if (!record || status == nullptr) return 0;
  base::AutoLock lock(record->mu);
  *status = record->status;
  return 1;
}

// While a dispatcher runs, the control is queued and NO_ERROR is returned without the handler's
// result. Otherwise the handler runs on the caller's thread and its result is returned. The data
// is copied, so the caller's buffer need not outlive the call.
DWORD PostServiceControl(SERVICE_STATUS_HANDLE handle, DWORD control, DWORD event_type, const void* data,
                         DWORD data_size) {
  auto record = StatusFor(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  std::vector<uint8_t> bytes;
  if (data != nullptr && data_size > 0) {
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes.assign(begin, begin + data_size);
  }
  {
    base::AutoLock lock(g_dispatcher_mu);
    if (g_dispatcher != nullptr) {
      {
        base::AutoLock queue_lock(g_dispatcher->mu);
        g_dispatcher->queue.push_back({record, control, event_type, std::move(bytes)});
      }
      // The wake happens under g_dispatcher_mu, so the dispatcher cannot be cleared and its
      // eventfd closed in between.
      Wake(g_dispatcher->wake_fd);
      return NO_ERROR;
    }
  }
  return CallHandler(*record, control, event_type, bytes.empty() ? nullptr : bytes.data());
}

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
  const char* started_as = ::getenv(kServiceNameEnv);
  const SERVICE_TABLE_ENTRY* entry = nullptr;
  // The table ends at the first entry with a null name, and the last matching entry wins. Without
  // the environment name set by StartService, nothing matches.
  for (const SERVICE_TABLE_ENTRY* e = table; started_as != nullptr && e != nullptr && e->lpServiceName != nullptr;
       ++e) {
    if (std::strcmp(e->lpServiceName, started_as) == 0 && e->lpServiceProc != nullptr) entry = e;
  }
  if (entry == nullptr) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return 0;
  }
  const std::string name = entry->lpServiceName;
  {
    base::AutoLock lock(g_dispatcher_mu);
    // Only one dispatcher may run per process.
    if (g_dispatcher != nullptr) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return 0;
    }
  }
  // The status record exists before the service registers its handler, so early controls
  // find it (and are answered from its recorded state).
  {
    base::AutoLock lock(Services().mu);
    HANDLE& handle = Services().status_handles[name];
    if (handle == nullptr) handle = RegisterHandle(std::make_shared<StatusObject>(name));
  }
  std::shared_ptr<StatusObject> record;
  {
    base::AutoLock lock(Services().mu);
    record = StatusFor(Services().status_handles[name]);
  }

  // SIGTERM is a stop: blocked here (and so in the service's thread) and read from a signalfd.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old_mask;
  // Blocked before the service thread is created, so that thread inherits the mask and SIGTERM is
  // taken only through the signalfd.
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);
  const int signal_fd = ::signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
  const int listen_fd = OpenControlSocket(name);
  Dispatcher dispatcher;
  dispatcher.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd < 0 || listen_fd < 0 || dispatcher.wake_fd < 0) {
    if (signal_fd >= 0) ::close(signal_fd);
    if (listen_fd >= 0) ::close(listen_fd);
    if (dispatcher.wake_fd >= 0) ::close(dispatcher.wake_fd);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return 0;
  }
  {
    base::AutoLock lock(g_dispatcher_mu);
    g_dispatcher = &dispatcher;
  }

  // args[0] is the service name. For example, an environment value of "a", separator, separator,
  // "b" gives {name, "a", "", "b"}; an empty value adds nothing.
  std::vector<std::string> args{name};
  if (const char* extra = ::getenv(kServiceArgsEnv); extra != nullptr && *extra != '\0') {
    std::string text = extra;
    size_t at = 0;
    for (;;) {
      const size_t end = text.find(kArgSeparator, at);
      args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  std::atomic<bool> main_returned{false};
  // The thread captures locals by reference; the join below keeps them alive until it ends.
  std::thread service_thread([&] {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    entry->lpServiceProc(static_cast<DWORD>(args.size()), argv.data());
    // The flag is set before the wake, so the loop sees it as soon as poll returns.
    main_returned = true;
    Wake(dispatcher.wake_fd);
  });

  // A single thread runs every handler call. Each round handles queued controls, then SIGTERM,
  // then one socket connection, served synchronously.
  while (!main_returned) {
    pollfd fds[3] = {{listen_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}, {dispatcher.wake_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      LOG(ERROR) << "Service " << name << ": poll failed: " << std::strerror(errno);
      break;
    }
    if (fds[2].revents & POLLIN) {
      uint64_t count;
      // Draining the counter merges several wakes into one pass that empties the queue.
      while (::read(dispatcher.wake_fd, &count, sizeof count) > 0) {
      }
      // Each control is popped under the lock and handled without it, so a handler may post
      // further controls.
      for (;;) {
        QueuedControl control;
        {
          base::AutoLock lock(dispatcher.mu);
          if (dispatcher.queue.empty()) break;
          control = std::move(dispatcher.queue.front());
          dispatcher.queue.pop_front();
        }
        CallHandler(*control.record, control.control, control.event_type,
                    control.data.empty() ? nullptr : control.data.data());
      }
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        LOG(INFO) << "Service " << name << ": SIGTERM taken as a stop";
        // Each SIGTERM read becomes one stop control for the registered handler.
        CallHandler(*record, SERVICE_CONTROL_STOP, 0, nullptr);
      }
    }
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ServeConnection(fd, *record);
        ::close(fd);
      }
    }
  }
  // The socket goes first, so nobody sees a service that no longer serves.
  ::unlink(ServiceControlSocketPath(name).c_str());
  ::close(listen_fd);
  // After a poll failure this waits for the service main to return by itself.
  service_thread.join();
  {
    base::AutoLock lock(g_dispatcher_mu);
    // Cleared before wake_fd is closed, so any later PostServiceControl calls the handler
    // directly.
    g_dispatcher = nullptr;
  }
  ::close(dispatcher.wake_fd);
  ::close(signal_fd);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return 1;
}

}  // namespace os
