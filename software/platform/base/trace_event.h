// Trace events: a no-op unless a category is enabled, then delivered to the installed sinks.
//
// Production installs no sink and enables nothing, so the macros cost one check. Tests use a
// `ScopedTraceCapture` that enables categories and records what the code emits (names,
// arguments, object snapshots). Any thread may emit; sinks are called under the trace lock, in
// emission order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/platform_thread.h"
#include "platform/base/time.h"

namespace base::debug {

struct TraceArg {
  std::string name;
  std::string value;
  bool is_json = false;  // the value is trace-format data (a JSON text), not a quoted string
};

struct TraceEvent {
  enum Phase : char {
    PHASE_BEGIN = 'B',
    PHASE_END = 'E',
    PHASE_INSTANT = 'I',
    PHASE_CREATE_OBJECT = 'N',
    PHASE_SNAPSHOT_OBJECT = 'O',
    PHASE_DELETE_OBJECT = 'D',
    // One operation across threads and time, tied together by `id`; a step carries the
    // argument "step" with the step's name.
    PHASE_ASYNC_BEGIN = 'S',
    PHASE_ASYNC_STEP = 'T',
    PHASE_ASYNC_END = 'F',
  };
  char phase;
  std::string category;
  std::string name;
  uint64_t id = 0;
  PlatformThreadId thread_id = 0;
  TimeTicks timestamp;
  std::vector<TraceArg> args;

  // The value of argument `name`, or empty.
  std::string Arg(const std::string& name) const;
};

class TraceLog {
 public:
  static TraceLog* GetInstance();

  // "*" enables every category.
  void SetEnabledCategories(const std::set<std::string>& categories);
  std::set<std::string> GetEnabledCategories() const;
  bool IsCategoryEnabled(const char* category) const;

  using Sink = std::function<void(const TraceEvent&)>;
  int AddSink(Sink sink);
  void RemoveSink(int id);

  // Emits when the category is enabled.
  void AddTraceEvent(char phase, const char* category, const char* name, uint64_t id, std::vector<TraceArg> args);

 private:
  TraceLog();
  struct State;
  State* state_;
};

// Enables categories and records every event emitted while it lives (earlier categories are
// restored at its end).
class ScopedTraceCapture {
 public:
  explicit ScopedTraceCapture(const std::set<std::string>& categories);
  ~ScopedTraceCapture();
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

  std::vector<TraceEvent> events() const;
  // Events with that name (and category, when given).
  std::vector<TraceEvent> Find(const std::string& name, const std::string& category = "") const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  int sink_id_;
  std::set<std::string> previous_;
};

// Ends a begin event when it goes out of scope.
class ScopedTraceEvent {
 public:
  ScopedTraceEvent(const char* category, const char* name);
  ~ScopedTraceEvent();
  ScopedTraceEvent(const ScopedTraceEvent&) = delete;
  ScopedTraceEvent& operator=(const ScopedTraceEvent&) = delete;

 private:
  const char* category_;
  const char* name_;
  bool enabled_;
};

// The id of an asynchronous or object event: an address or an integer.
template <typename T>
uint64_t TraceId(T* id) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id));
}
inline uint64_t TraceId(uint64_t id) { return id; }

}  // namespace base::debug

#define TRACE_EVENT_CATEGORY_ENABLED(category) (::base::debug::TraceLog::GetInstance()->IsCategoryEnabled(category))

#define TRACE_EVENT_CONCAT_INNER(a, b) a##b
#define TRACE_EVENT_CONCAT(a, b) TRACE_EVENT_CONCAT_INNER(a, b)

// A begin event now and the matching end event at the end of the scope.
#define TRACE_EVENT0(category, name) \
  ::base::debug::ScopedTraceEvent TRACE_EVENT_CONCAT(trace_event_scope_, __LINE__)(category, name)

#define TRACE_EVENT_ADD(phase, category, name, id, ...)                                                \
  do {                                                                                                 \
    if (TRACE_EVENT_CATEGORY_ENABLED(category))                                                        \
      ::base::debug::TraceLog::GetInstance()->AddTraceEvent(phase, category, name, id, {__VA_ARGS__}); \
  } while (0)

#define TRACE_EVENT_INSTANT0(category, name) \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_INSTANT, category, name, 0)
// Argument values are texts.
#define TRACE_EVENT_INSTANT1(category, name, arg_name, arg_value) \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_INSTANT, category, name, 0, {arg_name, arg_value, false})
#define TRACE_EVENT_INSTANT2(category, name, a_name, a_value, b_name, b_value)                           \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_INSTANT, category, name, 0, {a_name, a_value, false}, \
                  {b_name, b_value, false})

#define TRACE_EVENT_OBJECT_CREATED_WITH_ID(category, name, id)                    \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_CREATE_OBJECT, category, name, \
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id)))
#define TRACE_EVENT_OBJECT_DELETED_WITH_ID(category, name, id)                    \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_DELETE_OBJECT, category, name, \
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id)))
// `snapshot` is a JSON text, recorded as trace-format data under the argument "snapshot".
#define TRACE_EVENT_OBJECT_SNAPSHOT_WITH_ID(category, name, id, snapshot)           \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_SNAPSHOT_OBJECT, category, name, \
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id)), {"snapshot", snapshot, true})

// An operation that begins, steps and ends, possibly on different threads; `id` (an address or an
// integer) ties the events of one operation together.
#define TRACE_EVENT_ASYNC_BEGIN0(category, name, id) \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_ASYNC_BEGIN, category, name, ::base::debug::TraceId(id))
#define TRACE_EVENT_ASYNC_STEP0(category, name, id, step)                                                  \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_ASYNC_STEP, category, name, ::base::debug::TraceId(id), \
                  {"step", step, false})
#define TRACE_EVENT_ASYNC_END0(category, name, id) \
  TRACE_EVENT_ADD(::base::debug::TraceEvent::PHASE_ASYNC_END, category, name, ::base::debug::TraceId(id))
