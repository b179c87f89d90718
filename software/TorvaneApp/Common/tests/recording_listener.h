// Either end of the application's channel as a test sees it: a listener that records every
// command, data message and channel event for the test thread to wait on.
#pragma once

#include <string>

#include "TorvaneApp/Common/torvane_ipc_listener.h"
#include "platform/ipc/tests/ipc_test_support.h"

class RecordingTorvaneListener : public TorvaneListener {
 public:
  explicit RecordingTorvaneListener(ipc_test::Recorder* recorder) : recorder_(recorder) {}
  bool OnCommand(uint32_t command) override {
    recorder_->Add("command " + std::to_string(command));
    return true;
  }
  bool OnData(uint32_t type, const std::string& text) override {
    recorder_->Add("data " + std::to_string(type) + " " + text);
    return true;
  }
  void OnChannelConnected(int32_t) override { recorder_->Add("connected"); }
  void OnChannelError() override { recorder_->Add("error"); }

 private:
  ipc_test::Recorder* recorder_;
};
