// Scaffolding for tests of channels: a temporary machine folder, IO threads to run channels
// on, a listener that records what it is told, for the test thread to wait on, and a child
// process running a given program file, for the checks of who a peer is.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "platform/ipc/ipc_listener.h"
#include "platform/ipc/ipc_message.h"
#include "platform/os/drives.h"

namespace ipc_test {

// A machine folder of its own for the life of the object.
class ScopedMachineFolder {
 public:
  ScopedMachineFolder() {
    char tmpl[] = "/tmp/ipc_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
    os::SetMachineFolder(path_);
  }
  ~ScopedMachineFolder() {
    os::SetMachineFolder("");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A thread with an IO loop; RunOn runs a function there and waits for it.
class IOThread : public base::Thread {
 public:
  explicit IOThread(const std::string& name) : base::Thread(name) {
    Options options;
    options.message_loop_type = base::MessageLoop::TYPE_IO;
    EXPECT_TRUE(StartWithOptions(options));
  }
  ~IOThread() override { Stop(); }
  void RunOn(std::function<void()> fn) {
    base::WaitableEvent done(false, false);
    EXPECT_TRUE(task_runner()->PostTask(FROM_HERE, [&] {
      fn();
      done.Signal();
    }));
    done.Wait();
  }
};

// What a channel's listener heard, for a test thread to wait on. Any thread.
class Recorder {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    cv_.notify_all();
  }
  // Waits (10 s at most: a failure guard, not a timing) until `event` has been heard.
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& e : events_)
        if (e == event) return true;
      return false;
    });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A child process that runs `program` (with the argument "30": a copy of sleep waits so long)
// from the time the object is made, once it runs that file, until the object goes; as `user`
// when one is given (the test runs as root then).
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& program, std::optional<uid_t> user = std::nullopt) : pid_(::fork()) {
    if (pid_ == 0) {
      if (user && (::setresgid(*user, *user, *user) != 0 || ::setresuid(*user, *user, *user) != 0)) ::_exit(126);
      ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) {
      ADD_FAILURE() << "no child for " << program;
      return;
    }
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(program, ec);
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    for (int i = 0; i < 1000; ++i) {  // 10 s at most: a failure guard
      if (std::filesystem::read_symlink(exe, ec) == real) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << program << " did not start";
  }
  ~RunningProgram() {
    if (pid_ < 0) return;  // a kill of -1 would reach every process
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace ipc_test
