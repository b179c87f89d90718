/*
 * Opens "\\.\COMn" names as host serial lines and implements the Win32 comm calls on them with
 * termios, ioctl and poll. CreateSerialPort finds the device through SerialPortDevice, which uses
 * the machine-folder table or falls back to /dev/ttyS(n-1). It then claims the device's dev/inode
 * pair in a process-wide set, puts the line in raw non-blocking mode, and registers a
 * SerialPortObject whose release drops that claim. ReadPort and WritePort turn the port's
 * COMMTIMEOUTS into deadlines and loop over non-blocking read or write, waiting in poll between
 * attempts. The settings calls look the object up by handle and map DCB fields to and from termios
 * flags.
 */
#include "platform/os/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "platform/base/lock.h"
#include "platform/os/drives.h"
#include "platform/os/internal/errno_error.h"
#include "platform/os/settings.h"

namespace os {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";  // "\\.\"
constexpr char kTableFile[] = "serial_ports.json";

using Clock = std::chrono::steady_clock;

// The only bit rates SetCommState accepts. Both lookups scan this table linearly, so each rate and
// each speed constant must appear in it once.
constexpr std::pair<DWORD, speed_t> kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Only an exact match counts. For example, 9600 gives B9600, while 14400 gives nullopt, which
// SetCommState reports as ERROR_INVALID_PARAMETER.
std::optional<speed_t> SpeedFor(DWORD rate) {
  for (const auto& [bits, speed] : kSpeeds) {
    if (bits == rate) return speed;
  }
  return std::nullopt;
}

// Gives 0 for a line speed that is not in the table, so GetCommState then reports BaudRate 0.
DWORD RateFor(speed_t speed) {
  for (const auto& [bits, s] : kSpeeds) {
    if (s == speed) return bits;
  }
  return 0;
}

// Folds only ASCII A to Z, so other bytes must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The port number of "COMn" (1 to 255, no leading zero), or 0.
int PortNumber(std::string_view name) {
  // A length of 4 to 6 allows one to three digits. Refusing a leading zero keeps "COM01" from
  // naming the same port as "COM1".
  if (name.size() < 4 || name.size() > 6 || !EqualsIgnoringCase(name.substr(0, 3), "COM") || name[3] == '0') return 0;
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // Traces: "COM255" gives 255; "com256" computes 256, which is over the limit, so it gives 0;
  // "COM9x" stops at 'x' and gives 0.
  return n <= 255 ? n : 0;
}

// The entry of the machine folder's table for `name`, or nullopt.
std::optional<std::string> TableEntry(std::string_view name) {
  // The table file is read again on every call, so edits take effect at the next open.
  std::unique_ptr<base::Value> table = ReadMachineTable(kTableFile);
  const base::DictionaryValue* ports = nullptr;
  if (!table || !table->GetAsDictionary(&ports)) return std::nullopt;
  for (base::DictionaryValue::Iterator it(*ports); !it.IsAtEnd(); it.Advance()) {
    std::string device;
    // Entries whose value is not a non-empty string are skipped rather than ending the search; the
    // first matching key that has a usable value wins.
    if (!EqualsIgnoringCase(it.key(), name) || !it.value().GetAsString(&device) || device.empty()) continue;
    // For example, "/dev/pts/4" is used as it is, while "ports/a" becomes the machine folder
    // followed by "/ports/a".
    return device[0] == '/' ? device : GetMachineFolder() + "/" + device;
  }
  return std::nullopt;
}

// Identifies the device node rather than the path, so a symlink and its target count as one port.
// The defaulted comparison gives std::set its ordering.
struct DeviceId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const DeviceId&) const = default;
};

// The ports this process has open (they are not shared).
base::Lock g_open_mu;
std::set<DeviceId>& OpenPorts() EXCLUSIVE_LOCKS_REQUIRED(g_open_mu) {
  // Allocated once and never freed, so Release still finds the set while other static objects are
  // being destroyed.
  static auto* ports = new std::set<DeviceId>;
  return *ports;
}

// Owns the fd. Closing the handle runs Release, which drops the exclusive claim so the port can be
// opened again. The fd itself is closed only in the destructor, once the last shared reference
// goes.
class SerialPortObject : public KernelObject {
 public:
  SerialPortObject(int fd, DeviceId id, DWORD access) : fd_(fd), id_(id), access_(access) {
    serial_icounter_struct counts{};
    // The counters are read once at open, so the first TakeErrors reports only errors that came
    // after the open. Without driver support counts_ stays empty.
    if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) counts_ = counts;
  }
  ~SerialPortObject() override {
    // Release returns early once released_ is set, so running it after OnHandleClosed has no
    // further effect.
    Release();
    close(fd_);
  }
  void OnHandleClosed() override { Release(); }

  int fd() const { return fd_; }
  bool can_read() const { return (access_ & 0x80000000) != 0; }   // GENERIC_READ
  bool can_write() const { return (access_ & 0x40000000) != 0; }  // GENERIC_WRITE

  COMMTIMEOUTS timeouts() {
    // The timeouts are returned as a copy under mu_, so a transfer works from one consistent set
    // while another thread changes them.
    base::AutoLock lock(mu_);
    return timeouts_;
  }
  void set_timeouts(const COMMTIMEOUTS& timeouts) {
    base::AutoLock lock(mu_);
    timeouts_ = timeouts;
  }
  void set_queues(DWORD in, DWORD out) {
    base::AutoLock lock(mu_);
    in_queue_ = in;
    out_queue_ = out;
  }

  // The line errors counted since the last call.
  DWORD TakeErrors() {
    serial_icounter_struct now{};
    if (ioctl(fd_, TIOCGICOUNT, &now) != 0) return 0;  // the driver counts none
    base::AutoLock lock(mu_);
    DWORD errors = 0;
    // When the baseline could not be taken earlier, this call only records one and reports no
    // errors.
    if (counts_) {
      // Each counter that moved sets its bit, whatever the size of the step. For example, frame
      // going from 3 to 5 with the others unchanged gives only CE_FRAME.
      if (now.frame != counts_->frame) errors |= CE_FRAME;
      if (now.parity != counts_->parity) errors |= CE_RXPARITY;
      if (now.overrun != counts_->overrun) errors |= CE_OVERRUN;
      if (now.buf_overrun != counts_->buf_overrun) errors |= CE_RXOVER;
      if (now.brk != counts_->brk) errors |= CE_BREAK;
    }
    // Moving the baseline forward means each error is reported by one call only.
    counts_ = now;
    return errors;
  }

 private:
  void Release() {
    // Both released_ and the open set are guarded by g_open_mu. TIOCNXCL undoes the TIOCEXCL that
    // the open set.
    base::AutoLock lock(g_open_mu);
    if (released_) return;
    released_ = true;
    ioctl(fd_, TIOCNXCL);
    OpenPorts().erase(id_);
  }

  const int fd_;
  const DeviceId id_;
  const DWORD access_;
  bool released_ GUARDED_BY(g_open_mu) = false;
  base::Lock mu_;
  COMMTIMEOUTS timeouts_ GUARDED_BY(mu_);
  DWORD in_queue_ GUARDED_BY(mu_) = 4096;
  DWORD out_queue_ GUARDED_BY(mu_) = 4096;
  std::optional<serial_icounter_struct> counts_ GUARDED_BY(mu_);
};

std::shared_ptr<SerialPortObject> LookupPort(HANDLE port) { return LookupHandleAs<SerialPortObject>(port); }

int MillisecondsUntil(Clock::time_point deadline) {
  // Rounds up, so a deadline 0.2 ms away waits 1 ms rather than polling with 0 in a tight loop.
  // The result is capped at 2^30 so it fits poll's int argument.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// Waits for `events` on the port, at most until `deadline` (none: no limit). The poll result
// bits, 0 on a time-out, -1 on an error.
int WaitFor(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // After EINTR the remaining time is recomputed from the deadline, so signals do not lengthen
    // the wait.
    int r = poll(&p, 1, deadline ? MillisecondsUntil(*deadline) : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    return r == 0 ? 0 : p.revents;
  }
}

// Poll with no descriptors serves as a sleep. It loops because poll can return early on a signal.
void SleepUntil(Clock::time_point deadline) {
  while (MillisecondsUntil(deadline) > 0) poll(nullptr, 0, MillisecondsUntil(deadline));
}

// Returns 1 with *bytes below length when a time-out ends the read. It returns 0 only when read or
// poll fails, or on a hang-up with no deadline.
BOOL ReadPort(SerialPortObject& port, uint8_t* buffer, DWORD length, DWORD* bytes) {
  const COMMTIMEOUTS t = port.timeouts();
  const auto start = Clock::now();
  // This is the mode that returns at once with whatever is there.
  const bool at_once =
      t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  // For example, {MAXDWORD, MAXDWORD, 500} waits up to 500 ms for data, then returns with whatever
  // the first successful read delivered.
  const bool first_byte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                          t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
  std::optional<Clock::time_point> total;
  if (first_byte) {
    total = start + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
  } else if (!at_once) {
    // For example, multiplier 10, constant 100 and length 50 give 600 ms. The 64-bit product
    // cannot wrap even with MAXDWORD. When all fields are zero, total stays empty and the read
    // waits for every byte.
    uint64_t ms = uint64_t{t.ReadTotalTimeoutMultiplier} * length + t.ReadTotalTimeoutConstant;
    if (ms > 0) total = start + std::chrono::milliseconds(ms);
  }
  const bool use_interval = !first_byte && t.ReadIntervalTimeout > 0 && t.ReadIntervalTimeout != MAXDWORD;

  DWORD got = 0;
  Clock::time_point last_byte{};
  bool hangup_seen = false;  // poll reported a hang-up; the next empty read confirms it
  while (got < length) {
    ssize_t n = read(port.fd(), buffer + got, length - got);
    if (n > 0) {
      got += static_cast<DWORD>(n);
      last_byte = Clock::now();
      // In first-byte mode the read returns after the first read that delivers data.
      if (first_byte) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // 0 is "nothing yet" on a raw line; EIO is a line whose other end has gone.
    if (n < 0 && errno != EAGAIN && errno != EIO) {
      SetLastError(ERROR_READ_FAULT);
      return 0;
    }
    const bool hung_up = hangup_seen || (n < 0 && errno == EIO);
    if (at_once) break;
    std::optional<Clock::time_point> deadline = total;
    // The interval is counted from the last byte received, and the earlier of the interval end and
    // the total ends the read. For example, with a 20 ms interval and a 600 ms total, a 20 ms gap
    // after a byte ends it.
    if (use_interval && got > 0) {
      auto interval_end = last_byte + std::chrono::milliseconds(t.ReadIntervalTimeout);
      if (!deadline || interval_end < *deadline) deadline = interval_end;
    }
    // This check comes before the poll, so an expired deadline ends the loop instead of polling
    // with a zero wait.
    if (deadline && Clock::now() >= *deadline) break;
    if (hung_up) {
      // A line without its far end (a pseudo-terminal whose master closed) stays quiet until
      // the deadline instead of waking the reader again and again.
      if (!deadline) {
        // With no deadline a hung-up line would never deliver bytes or end the wait, so the read
        // fails instead.
        SetLastError(ERROR_READ_FAULT);
        return 0;
      }
      SleepUntil(*deadline);
      break;
    }
    int ready = WaitFor(port.fd(), POLLIN, deadline);
    if (ready < 0) {
      SetLastError(ERROR_READ_FAULT);
      return 0;
    }
    // A time-out is not an error: the call succeeds with the bytes gathered so far.
    if (ready == 0) break;
    // A hang-up makes poll return at once with nothing to read. Remembering it sends the next
    // empty read into the hung-up branch instead of spinning.
    if (ready & (POLLHUP | POLLERR)) hangup_seen = true;
  }
  *bytes = got;
  return 1;
}

BOOL WritePort(SerialPortObject& port, const uint8_t* data, DWORD length, DWORD* bytes) {
  const COMMTIMEOUTS t = port.timeouts();
  // One total deadline covers the whole write; when both write fields are 0 there is no limit.
  uint64_t ms = uint64_t{t.WriteTotalTimeoutMultiplier} * length + t.WriteTotalTimeoutConstant;
  std::optional<Clock::time_point> deadline;
  if (ms > 0) deadline = Clock::now() + std::chrono::milliseconds(ms);
  DWORD done = 0;
  while (done < length) {
    ssize_t n = write(port.fd(), data + done, length - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      SetLastError(ERROR_WRITE_FAULT);
      return 0;
    }
    if (deadline && Clock::now() >= *deadline) break;
    int ready = WaitFor(port.fd(), POLLOUT, deadline);
    // A hang-up or error while waiting to write fails the call, unlike a read, which only sleeps
    // out its deadline.
    if (ready < 0 || (ready & (POLLERR | POLLHUP))) {
      SetLastError(ERROR_WRITE_FAULT);
      return 0;
    }
    // A time-out returns 1 with the partial count in *bytes.
    if (ready == 0) break;
  }
  *bytes = done;
  return 1;
}

}  // namespace

// For example, "COM1" with no table entry gives "/dev/ttyS0", and "COM0" gives "".
std::string SerialPortDevice(std::string_view name) {
  int n = PortNumber(name);
  if (n == 0) return "";
  if (auto device = TableEntry(name)) return *device;
  return "/dev/ttyS" + std::to_string(n - 1);
}

BOOL GetCommState(HANDLE port, DCB* dcb) {
  auto object = LookupPort(port);
  if (!object) return 0;
  termios tio{};
  // A null dcb is checked before tcgetattr runs, and both cases give the same error.
  if (dcb == nullptr || tcgetattr(object->fd(), &tio) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *dcb = DCB();
  dcb->BaudRate = RateFor(cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      dcb->ByteSize = 5;
      break;
    case CS6:
      dcb->ByteSize = 6;
      break;
    case CS7:
      dcb->ByteSize = 7;
      break;
    // CSIZE holds only these four sizes, so the default case is CS8.
    default:
      dcb->ByteSize = 8;
  }
  dcb->Parity = !(tio.c_cflag & PARENB) ? NOPARITY : (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  dcb->fParity = (tio.c_iflag & INPCK) ? 1 : 0;
  dcb->StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  dcb->fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
  dcb->fOutX = (tio.c_iflag & IXON) ? 1 : 0;
  dcb->fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
  return 1;
}

BOOL SetCommState(HANDLE port, const DCB* dcb) {
  auto object = LookupPort(port);
  if (!object) return 0;
  termios tio{};
  // A null dcb yields nullopt here, so the check below short-circuits before any field is read.
  std::optional<speed_t> speed = dcb != nullptr ? SpeedFor(dcb->BaudRate) : std::nullopt;
  if (!speed || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > EVENPARITY ||
      (dcb->StopBits != ONESTOPBIT && dcb->StopBits != TWOSTOPBITS) || tcgetattr(object->fd(), &tio) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check above keeps the index ByteSize - 5 within 0 to 3.
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[dcb->ByteSize - 5];
  // Clearing every bit the DCB controls means only what the DCB asks for ends up set. Other flags,
  // such as raw mode and CLOCAL|CREAD from the open, are left alone.
  tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
  if (dcb->Parity != NOPARITY) tio.c_cflag |= PARENB;
  if (dcb->Parity == ODDPARITY) tio.c_cflag |= PARODD;
  if (dcb->StopBits == TWOSTOPBITS) tio.c_cflag |= CSTOPB;
  if (dcb->fOutxCtsFlow) tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~(INPCK | IXON | IXOFF);
  if (dcb->fParity) tio.c_iflag |= INPCK;
  if (dcb->fOutX) tio.c_iflag |= IXON;
  if (dcb->fInX) tio.c_iflag |= IXOFF;
  cfsetispeed(&tio, *speed);
  cfsetospeed(&tio, *speed);
  termios old{}, now{};
  // The settings in force are saved first so they can be restored if the change does not hold.
  tcgetattr(object->fd(), &old);
  // A driver may ignore what its line cannot do (a pseudo-terminal is always 8N1): refuse
  // that instead of reporting a setting that is not in force.
  constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CSTOPB;
  // Reading the settings back is what catches a driver that accepted tcsetattr but kept its own
  // size, parity, stop bits or speed.
  if (tcsetattr(object->fd(), TCSANOW, &tio) != 0 || tcgetattr(object->fd(), &now) != 0 ||
      (now.c_cflag & kLine) != (tio.c_cflag & kLine) || cfgetospeed(&now) != *speed) {
    tcsetattr(object->fd(), TCSANOW, &old);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

BOOL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue) {
  auto object = LookupPort(port);
  if (!object) return 0;
  // A zero size is refused; the checked sizes are only stored in the object.
  if (in_queue == 0 || out_queue == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  object->set_queues(in_queue, out_queue);
  return 1;
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  auto object = LookupPort(port);
  if (!object) return 0;
  if (timeouts == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *timeouts = object->timeouts();
  return 1;
}

BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  auto object = LookupPort(port);
  if (!object) return 0;
  if (timeouts == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  object->set_timeouts(*timeouts);
  return 1;
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
  auto object = LookupPort(port);
  if (!object) return 0;
  // Any unknown bit refuses the whole call before anything is flushed.
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool in = flags & PURGE_RXCLEAR, out = flags & PURGE_TXCLEAR;
  // The abort flags alone flush nothing and the call succeeds.
  if ((in || out) && tcflush(object->fd(), in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) {
  auto object = LookupPort(port);
  if (!object) return 0;
  // A line whose device has gone (an adapter pulled, a pseudo-terminal's master closed) hangs
  // up with nothing left to read: its handle fails, as a removed port's does.
  pollfd p{object->fd(), POLLIN, 0};
  int waiting = 0;
  // The call fails only when the line has hung up and no bytes remain. Bytes still queued are
  // reported normally so they can be read first.
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
      (ioctl(object->fd(), FIONREAD, &waiting) != 0 || waiting == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Counting runs even when errors is null, so the counts are consumed either way.
  DWORD found = object->TakeErrors();
  if (errors != nullptr) *errors = found;
  if (status != nullptr) {
    int in = 0, out = 0;
    // A queue size the driver cannot report is given as 0.
    if (ioctl(object->fd(), FIONREAD, &in) != 0) in = 0;
    if (ioctl(object->fd(), TIOCOUTQ, &out) != 0) out = 0;
    status->cbInQue = static_cast<DWORD>(in);
    status->cbOutQue = static_cast<DWORD>(out);
  }
  return 1;
}

namespace internal {

bool IsSerialPortPath(std::string_view path) {
  // For example, "\\.\COM3" is a port path; "\\.\COM0" and the prefix alone are not.
  return path.size() > 4 && path.substr(0, 4) == kDevicePrefix && PortNumber(path.substr(4)) != 0;
}

HANDLE CreateSerialPort(std::string_view path, DWORD desired_access, DWORD /*share_mode*/, DWORD disposition,
                        DWORD flags_and_attributes) {
  constexpr DWORD kOverlapped = 0x40000000;  // FILE_FLAG_OVERLAPPED
  constexpr DWORD kOpenExisting = 3;
  // Only the OPEN_EXISTING disposition is accepted.
  if (disposition != kOpenExisting) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (flags_and_attributes & kOverlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // Drops the four-character device prefix, leaving "COMn".
  const std::string device = SerialPortDevice(path.substr(4));
  // The same write bit that can_write tests gives read-write; any other access opens the line
  // read-only.
  const int mode = (desired_access & 0x40000000) ? O_RDWR : O_RDONLY;
  // O_NONBLOCK lets the transfers pace themselves with poll instead of blocking in read or write.
  // O_NOCTTY keeps the line from becoming the process's controlling terminal.
  int fd = open(device.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A port in use elsewhere (EBUSY) is refused as a port in use here.
    SetLastError(errno == EBUSY ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  termios tio{};
  // Together these checks confirm the path is a terminal device whose settings can be read.
  if (fstat(fd, &st) != 0 || !isatty(fd) || tcgetattr(fd, &tio) != 0) {
    close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);  // not a serial line
    return INVALID_HANDLE_VALUE;
  }
  const DeviceId id{st.st_dev, st.st_ino};
  {
    base::AutoLock lock(g_open_mu);
    // The claim is made before the object exists; a pair already in the set refuses the open.
    if (!OpenPorts().insert(id).second) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  // Creating the object right after the claim means every later failure gives the claim back
  // through the object's destructor.
  auto object = std::make_shared<SerialPortObject>(fd, id, desired_access);
  ioctl(fd, TIOCEXCL);  // other processes too, where the driver allows
  // Raw mode with VMIN and VTIME at 0 makes an empty read return 0 at once, which ReadPort treats
  // as "nothing yet". CLOCAL ignores modem control lines and CREAD turns the receiver on.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;  // the object releases the port
  }
  HANDLE handle = RegisterHandle(std::move(object));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

int SerialPortTransfer(bool write, HANDLE port, void* buffer, DWORD length, DWORD* bytes) {
  // The last error is saved around the lookup, so a handle that is not a port returns -1 with the
  // caller's last error unchanged.
  DWORD saved = GetLastError();
  auto object = std::dynamic_pointer_cast<SerialPortObject>(LookupHandle(port));
  SetLastError(saved);
  if (!object) return -1;
  DWORD done = 0;
  // *bytes is zeroed before any check, so every failure reports 0 bytes.
  if (bytes != nullptr) *bytes = 0;
  if (write ? !object->can_write() : !object->can_read()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (buffer == nullptr && length > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BOOL ok = write ? WritePort(*object, static_cast<const uint8_t*>(buffer), length, &done)
                  : ReadPort(*object, static_cast<uint8_t*>(buffer), length, &done);
  if (bytes != nullptr) *bytes = done;
  return ok;
}

}  // namespace internal
}  // namespace os
