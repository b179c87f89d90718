/*
 * Turns Win32 event-log calls into syslog messages. A registered source is a handle to an
 * EventSource, and each ReportEvent sends its joined text to syslog under the source's name and
 * appends an entry to every live capture. All shared state sits in one LogState behind one lock,
 * where each capture registers its own list by id.
 */
#include "platform/os/event_log.h"

#include <syslog.h>

#include <map>
#include <memory>
#include <set>

#include "platform/base/lock.h"

namespace os {
namespace {

class EventSource : public KernelObject {
 public:
  explicit EventSource(std::string name) : name(std::move(name)) {}
  const std::string name;
};

struct LogState {
  base::Lock mu;
  // A set keeps each string in place while other names are added, so a pointer handed to openlog
  // stays valid for the life of the process.
  std::set<std::string> idents GUARDED_BY(mu);                        // syslog keeps the pointer it is given
  std::map<int, std::vector<EventLogEntry>> captures GUARDED_BY(mu);  // by capture id
  int next_id GUARDED_BY(mu) = 1;
};

LogState& State() {
  static LogState* state = new LogState;  // outlives static destructors of callers
  return *state;
}

// Error and warning map to their syslog levels; success, information and any other type go out as
// LOG_INFO.
int Priority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

}  // namespace

HANDLE RegisterEventSource(const char* server_name, const char* source_name) {
  if ((server_name != nullptr && *server_name != '\0') || source_name == nullptr || *source_name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return RegisterHandle(std::make_shared<EventSource>(source_name));
}

BOOL DeregisterEventSource(HANDLE event_log) {
  // A handle of another kind is refused instead of being closed.
  if (!LookupHandleAs<EventSource>(event_log)) return 0;
  return CloseHandle(event_log);
}

BOOL ReportEvent(HANDLE event_log, WORD type, WORD /*category*/, DWORD event_id, const void* /*user_sid*/,
                 WORD num_strings, DWORD /*data_size*/, const char** strings, const void* /*raw_data*/) {
  auto source = LookupHandleAs<EventSource>(event_log);
  if (!source) return 0;
  std::string text;
  // A null strings array gives empty text; a null entry adds nothing but still gets its separating
  // blank.
  for (WORD i = 0; i < num_strings && strings != nullptr; ++i) {
    if (i > 0) text += ' ';
    if (strings[i] != nullptr) text += strings[i];
  }
  base::AutoLock lock(State().mu);
  const char* ident = State().idents.insert(source->name).first->c_str();
  // The ident is set again for every report while the lock is held, so a concurrent report from
  // another source cannot switch it before this message is sent.
  openlog(ident, LOG_PID, LOG_DAEMON);
  // The text is data, never a format.
  syslog(Priority(type), "%s", text.c_str());
  for (auto& [id, entries] : State().captures) entries.push_back({source->name, type, event_id, text});
  return 1;
}

ScopedEventLogCapture::ScopedEventLogCapture() {
  base::AutoLock lock(State().mu);
  id_ = State().next_id++;
  // Creates an empty list under this id, so every report from now on is collected into it.
  State().captures[id_];
}

ScopedEventLogCapture::~ScopedEventLogCapture() {
  base::AutoLock lock(State().mu);
  State().captures.erase(id_);
}

std::vector<EventLogEntry> ScopedEventLogCapture::entries() const {
  base::AutoLock lock(State().mu);
  // Returns a copy, so callers can read it while other threads keep reporting.
  return State().captures[id_];
}

std::vector<std::string> ScopedEventLogCapture::texts() const {
  std::vector<std::string> out;
  for (const EventLogEntry& entry : entries()) out.push_back(entry.text);
  return out;
}

size_t ScopedEventLogCapture::Count(std::string_view text) const {
  size_t n = 0;
  for (const EventLogEntry& entry : entries()) n += entry.text == text ? 1 : 0;
  return n;
}

}  // namespace os
