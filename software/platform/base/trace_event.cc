/*
 * Keeps one process-wide trace log: a set of enabled categories and a table of sinks keyed by id,
 * all under one lock. An event is filled in outside the lock, then, when its category or "*" is
 * enabled, handed to every sink in id order while the lock is held. ScopedTraceCapture adds a sink
 * that appends to a shared list and swaps in its own categories, removing the sink and restoring
 * the earlier set when it ends. ScopedTraceEvent emits a begin event and, when that one was
 * enabled, the matching end.
 */
#include "platform/base/trace_event.h"

#include <map>

#include "platform/base/lock.h"

namespace base::debug {

std::string TraceEvent::Arg(const std::string& arg_name) const {
  // The first argument with that name wins; empty when none matches.
  for (const TraceArg& a : args)
    if (a.name == arg_name) return a.value;
  return {};
}

struct TraceLog::State {
  mutable Lock mutex;
  // State below is protected by mutex.
  std::set<std::string> categories GUARDED_BY(mutex);
  std::map<int, Sink> sinks GUARDED_BY(mutex);
  // Ids start at 1 and only grow, so a removed sink's id is not handed out again.
  int next_id GUARDED_BY(mutex) = 1;
};

TraceLog::TraceLog() : state_(new State) {}

TraceLog* TraceLog::GetInstance() {
  // Created once and never deleted, so emitters can reach it at any point.
  static TraceLog* log = new TraceLog;
  return log;
}

void TraceLog::SetEnabledCategories(const std::set<std::string>& categories) {
  base::AutoLock lock(state_->mutex);
  state_->categories = categories;
}

std::set<std::string> TraceLog::GetEnabledCategories() const {
  base::AutoLock lock(state_->mutex);
  return state_->categories;
}

bool TraceLog::IsCategoryEnabled(const char* category) const {
  base::AutoLock lock(state_->mutex);
  if (state_->categories.empty()) return false;
  return state_->categories.count("*") || state_->categories.count(category);
}

int TraceLog::AddSink(Sink sink) {
  base::AutoLock lock(state_->mutex);
  int id = state_->next_id++;
  state_->sinks[id] = std::move(sink);
  return id;
}

void TraceLog::RemoveSink(int id) {
  base::AutoLock lock(state_->mutex);
  state_->sinks.erase(id);
}

void TraceLog::AddTraceEvent(char phase, const char* category, const char* name, uint64_t id,
                             std::vector<TraceArg> args) {
  // The event is filled in before the lock is taken; the category is checked again under the lock,
  // so a category disabled since the caller's check is not delivered.
  TraceEvent event;
  event.phase = phase;
  event.category = category;
  event.name = name;
  event.id = id;
  event.thread_id = PlatformThread::CurrentId();
  event.timestamp = TimeTicks::Now();
  event.args = std::move(args);
  base::AutoLock lock(state_->mutex);
  if (!state_->categories.count("*") && !state_->categories.count(category)) return;
  // Sinks run under the lock in id order; a sink that emits or adds or removes sinks would try to
  // take this lock again.
  for (auto& [sink_id, sink] : state_->sinks) sink(event);
}

struct ScopedTraceCapture::State {
  mutable Lock mutex;
  std::vector<TraceEvent> events GUARDED_BY(mutex);
};

ScopedTraceCapture::ScopedTraceCapture(const std::set<std::string>& categories) : state_(std::make_shared<State>()) {
  TraceLog* log = TraceLog::GetInstance();
  // The sink holds its own reference to the state, so the list it appends to stays valid for as
  // long as the log holds the sink.
  std::shared_ptr<State> state = state_;
  sink_id_ = log->AddSink([state](const TraceEvent& e) {
    base::AutoLock lock(state->mutex);
    state->events.push_back(e);
  });
  // The destructor puts these back, so captures that nest must end in reverse order to restore the
  // right set.
  previous_ = log->GetEnabledCategories();
  log->SetEnabledCategories(categories);
}

ScopedTraceCapture::~ScopedTraceCapture() {
  TraceLog* log = TraceLog::GetInstance();
  // Removing the sink first means no event emitted after this point lands in the record.
  log->RemoveSink(sink_id_);
  log->SetEnabledCategories(previous_);
}

// A copy taken under the lock, so it can be read while other threads still emit.
std::vector<TraceEvent> ScopedTraceCapture::events() const {
  base::AutoLock lock(state_->mutex);
  return state_->events;
}

std::vector<TraceEvent> ScopedTraceCapture::Find(const std::string& name, const std::string& category) const {
  std::vector<TraceEvent> out;
  // An empty category matches any.
  for (const TraceEvent& e : events())
    if (e.name == name && (category.empty() || e.category == category)) out.push_back(e);
  return out;
}

ScopedTraceEvent::ScopedTraceEvent(const char* category, const char* name)
    : category_(category), name_(name), enabled_(TRACE_EVENT_CATEGORY_ENABLED(category)) {
  if (enabled_) TraceLog::GetInstance()->AddTraceEvent(TraceEvent::PHASE_BEGIN, category_, name_, 0, {});
}

ScopedTraceEvent::~ScopedTraceEvent() {
  if (enabled_) TraceLog::GetInstance()->AddTraceEvent(TraceEvent::PHASE_END, category_, name_, 0, {});
}

}  // namespace base::debug
