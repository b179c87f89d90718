// The main window's start over the real project proxy, store and recording engine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/bridges/torvane_project_proxy.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/main_window/tests/main_dlg_fixture.h"
#include "communication/comm.h"
#include "workfold/workfold.h"

namespace {

using main_dlg_testing::MainDlgTest;
using main_dlg_testing::ShowMainWindow;

// The program's own services but for an engine of the test's and a hook after the project
// was created, where a change from another thread may land.
class RealStartServices : public MainDlgServices {
 public:
  RealStartServices(TorvaneDataLoop* loop, std::function<void()> after_project)
      : loop_(loop), after_project_(std::move(after_project)) {}
  bool NewProject() override {
    const bool opened = MainDlgServices::NewProject();
    if (after_project_) after_project_();
    return opened;
  }
  bool StartRecordingEngine() override { return loop_->Start(GetDeviceObject(), ProjectGetCurrent()) != 0; }
  void RequestRecordingStop() override { loop_->RequestStop(); }
  void WaitRecordingEnd() override { loop_->WaitAndRelease(); }
  bool StartNetService(IComm*, uint16_t, const std::string&) override { return true; }
  void StopNetService() override {}
  bool StartUsbService(IComm*) override { return true; }
  void StopUsbService() override {}
  void SetLocalClient(int) override {}
  void WaitForNetworkApplies() override {}
  void ShutdownSystem() override {}
  void UpdateSoftware() override {}

 private:
  TorvaneDataLoop* loop_;
  std::function<void()> after_project_;
};

// A waveform change that lands between the project's creation and the start: the project's
// config.xml says what the engine records, not what the device held when the project was made.
TEST_F(MainDlgTest, TheProjectDescribesTheWaveformsTheRunRecords) {
  IComm* store = CreateComm("file\\D:\\pelmar\\", 1);
  ASSERT_NE(store, nullptr);
  const std::string roots[4] = {"D:\\pelmar\\", "D:\\pelmar\\", "", ""};
  ASSERT_TRUE(store->SetDisks(1, roots));
  store->SetCANController(&device_);
  ASSERT_TRUE(TorvaneProjectProxy::GetInstance()->Init(store));

  TorvaneDataLoop loop;
  auto change = [] {
    _PELMAR_CONFIG next{};
    next.selector = kConfigSelectAll;
    ASSERT_EQ(1, DeviceGetConfig(&next));
    next.wave[0].enable = 1;  // CH1 differential
    next.wave[0].wave_mode = 1;
    next.wave[2].enable = 0;
    ASSERT_EQ(1, DeviceSetConfig(next));
  };
  calls_.clear();
  dlg_ = new MainDlg(std::make_unique<RealStartServices>(&loop, change));
  hwnd_ = ShowMainWindow(dlg_);
  ASSERT_NE(hwnd_, nullptr);
  Then([&] {
    // After the window applied its configuration file: CH3 on both lines when the project is made.
    for (unsigned c = 0; c < 4; ++c) device_.config.can[c] = {1, 0, 500000, 0x1C00, 0, {}};
    device_.config.wave[2].enable = 1;
  });
  Soft(3);  // "device_run"
  Run();
  ASSERT_EQ(device_.starts, 1);
  ASSERT_TRUE(dlg_->IsRecording());

  // What the run records, and what the project's config.xml (read back from the file) says.
  std::shared_ptr<RecordingContext> run = loop.CurrentContext();
  ASSERT_TRUE(run);
  IProject* project = ProjectGetCurrent();
  ASSERT_EQ(project, run->project());
  const char* expected[4] = {"2", "0", "0", "0"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(std::to_string(run->channel(k).wave_value()), expected[k]) << "waveform channel " << k;
    std::string value;
    ASSERT_TRUE(project->GetConfig(k, "WaveMode", value)) << k;
    EXPECT_EQ(value, expected[k]) << "waveform channel " << k;
  }

  device_.status = 2;
  loop.RequestStop();
  loop.WaitAndRelease();
  skin::DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  TorvaneProjectProxy::GetInstance()->Reset();
  store->Release();
}

}  // namespace
