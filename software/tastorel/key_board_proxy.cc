#include "tastorel/key_board_proxy.h"

#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/lazy_instance.h"
#include "platform/base/logging.h"
#include "platform/os/named_event.h"
#include "platform/os/program_folder.h"
#include "platform/xpath/xpath.h"

namespace tastorel {
namespace {

base::LazyInstance<KeyBoardProxy> g_key_board = LAZY_INSTANCE_INITIALIZER;

constexpr char kConfigFile[] = "app_config.xml";
constexpr char kPortNameKey[] = "/Config/ComService/name/text()";
constexpr char kStopEventName[] = "Torvane_Key_Board_Proxy";

// A lost line is reopened after these pauses, doubled from the first up to the last.
constexpr uint32_t kFirstReopenDelayMs = 250;
constexpr uint32_t kLongestReopenDelayMs = 4000;

// The configured name must be a port name and nothing else: the file comes with update
// packages, and a path here would open whatever it names.
bool IsPortName(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return false;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

KeyBoardProxy::KeyBoardProxy() : read_buffer_(new uint8_t[kReadBufferSize]) {}

KeyBoardProxy::~KeyBoardProxy() {
  Stop();
  port_.Close();
  if (stop_event_) os::CloseHandle(stop_event_);
}

KeyBoardProxy* KeyBoardProxy::GetInstance() { return g_key_board.Pointer(); }

bool KeyBoardProxy::Init() {
  const std::string path = os::ProgramFolderPath(kConfigFile);
  TiXmlDocument document;
  if (access(path.c_str(), F_OK) == 0 && document.LoadFile(path.c_str())) {
    if (const TiXmlElement* root = document.FirstChildElement()) {
      std::string name;
      if (xpath::EvaluateString(root, kPortNameKey, &name)) {
        if (!IsPortName(name)) {
          LOG(ERROR) << "key board: \"" << name << "\" in " << kConfigFile << " is no serial port name";
          return false;
        }
        port_name_ = "\\\\.\\" + name;
      }
    }
  }
  bit_rate_ = kBitRate;
  return port_.Open(port_name_, bit_rate_);
}

bool KeyBoardProxy::Start(IKeyboardNotify* notify, const std::string& reserved) {
  if (reader_.get_id() == std::this_thread::get_id()) return false;  // a notification cannot restart its reader
  Stop();  // the port is about to be reopened under a reader that still runs
  if (!Init()) return false;
  notify_ = notify;
  reserved_ = reserved;
  decoder_.set_notify(notify_);
  // The event exists before the reader, so a stop that comes first is not lost.
  if (stop_event_) os::CloseHandle(stop_event_);
  stop_event_ = os::CreateEvent(1, 0, kStopEventName);
  if (!stop_event_) return false;
  reading_ = true;
  reader_ = std::thread([this] {
    KeyBoardThreadProc();
    reading_ = false;
  });
  return true;
}

void KeyBoardProxy::Stop() {
  if (stop_event_) os::SetEvent(stop_event_);
  if (reader_.get_id() == std::this_thread::get_id()) return;  // from a notification: it ends after this read
  if (reader_.joinable()) reader_.join();
}

void KeyBoardProxy::KeyBoardThreadProc() {
  while (os::WaitForSingleObject(stop_event_, 0) == os::WAIT_TIMEOUT) ReadMessages();
}

void KeyBoardProxy::ReadMessages() {
  if (!port_.IsOpen()) {
    Reopen();
    return;
  }
  const int32_t read = port_.Read(read_buffer_.get(), kReadBufferSize);
  if (read < 0) {
    // The line has gone (an adapter pulled): its handle is dead for good, so it is closed and
    // the port opened again once it is back, said once each way.
    LOG(WARNING) << "key board: line " << port_name_ << " lost; reopening it until it is back";
    port_.Close();
    reopen_delay_ms_ = kFirstReopenDelayMs;
    decoder_.OnSilence();
    return;
  }
  if (read == 0) {
    decoder_.OnSilence();
    return;
  }
  decoder_.Feed(read_buffer_.get(), static_cast<size_t>(read));
}

void KeyBoardProxy::Reopen() {
  if (os::WaitForSingleObject(stop_event_, reopen_delay_ms_) != os::WAIT_TIMEOUT) return;
  if (port_.Open(port_name_, bit_rate_)) {
    LOG(INFO) << "key board: line " << port_name_ << " open again";
    return;
  }
  reopen_delay_ms_ = std::min(reopen_delay_ms_ * 2, kLongestReopenDelayMs);
}

}  // namespace tastorel
