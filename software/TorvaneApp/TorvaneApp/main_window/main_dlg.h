// MainDlg: the front panel's one main window (800x480, skin "skin.xml"): three pages in a tab
// layout, five soft keys showing the current page of the soft-key menu, and a status area. It
// turns the panel keys into page navigation and menu commands, opens the dialogs, and handles
// the application's messages addressed to it.
//
// Lifetime: start-up creates it with `new`; it deletes itself when its window is gone and no
// handler of it is still running (the window may be closed while one of its dialogs is open),
// and its destructor posts WM_QUIT, which ends the program's message loop.
//
// Threads: everything runs on the user-interface thread, except StartRecording, StopRecording
// and IsRecording, which the controller calls from the services' threads: the first two send
// a message to the window and run there (a call the window has not taken within 5 s, or a
// closing window, answers false and never runs; one it took is waited for), IsRecording reads
// an atomic flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/bridges/recording_control.h"
#include "TorvaneApp/TorvaneApp/config/app_config_document.h"
#include "TorvaneApp/TorvaneApp/dialogs/device_rt_info.h"
#include "TorvaneApp/TorvaneApp/dialogs/main_dlg_interface.h"
#include "TorvaneApp/TorvaneApp/main_window/menu_manager.h"
#include "TorvaneApp/TorvaneApp/main_window/observer_callback_list.h"
#include "TorvaneApp/TorvaneApp/main_window/page_host.h"
#include "TorvaneApp/TorvaneApp/main_window/procedure_calls.h"
#include "TorvaneApp/TorvaneApp/main_window/project_manager.h"
#include "TorvaneApp/TorvaneApp/system/network_adapter_info.h"
#include "TorvaneApp/TorvaneApp/window/window_impl_base_proxy.h"
#include "platform/skin/list.h"

class ChannelInfo;
class IComm;
class ProjectManagerInfo;
class PopupMessageDlg;
class TiXmlDocument;
namespace skin {
class CTabLayoutUI;
}

// What the main window starts, stops and waits for outside itself; tests record the calls.
class MainDlgServices {
 public:
  virtual ~MainDlgServices() = default;
  // The network service on the store wrapper; whether it started.
  virtual bool StartNetService(IComm* store, uint16_t port, const std::string& password);
  virtual void StopNetService();
  virtual bool StartUsbService(IComm* store);
  virtual void StopUsbService();
  // Stops the open project's index builders and opens a new project; whether one is open.
  virtual bool NewProject();
  // The recording engine.
  virtual bool StartRecordingEngine();
  virtual void RequestRecordingStop();
  virtual void WaitRecordingEnd();
  // Counts the front panel as a client of the store (1) or not (0).
  virtual void SetLocalClient(int count);
  // Network settings applies still running.
  virtual void WaitForNetworkApplies();
  // Forced shut-down of the system (nothing happens without the privilege).
  virtual void ShutdownSystem();
  // Hands the accepted software update to the update service (on the IO thread).
  virtual void UpdateSoftware();
};

// The battery level of a voltage by a table of thresholds (mV, for 100, 90, 80, 60, 40, 20, 10
// and 0 percent): the first threshold the voltage is strictly above gives its level, else 0.
int BatteryLevel(const int table[8], int millivolts);

class MainDlg : public WindowImplBaseProxy,
                public IMainDlg,
                public IPageHost,
                public IRecordingControl,
                public skin::IListCallbackUI {
 public:
  static constexpr int kPageSize = 5;
  static constexpr unsigned kNextRepeatTimer = 1001;
  static constexpr unsigned kPrevRepeatTimer = 1002;
  static constexpr unsigned kRecordTimer = 1003;
  static constexpr unsigned kStatusTimer = 1004;
  static constexpr unsigned kAnimationTimer = 1005;
  static constexpr unsigned kKeyRepeatMs = 250;
  static constexpr unsigned kRecordTimerMs = 1000;
  static constexpr unsigned kStatusTimerMs = 200;
  static constexpr unsigned kAnimationTimerMs = 400;
  // Messages the window sends itself so that remote start and stop run on its thread.
  static constexpr skin::UINT kStartRecordingMsg = os::WM_USER + 100;
  static constexpr skin::UINT kStopRecordingMsg = os::WM_USER + 101;
  static constexpr unsigned kProcedureTimeoutMs = 5000;

  // Pages of the tab layout.
  enum Page { kMainPage = 0, kChannelPage = 1, kProjectPage = 2 };

  // `services` null: the program's own.
  explicit MainDlg(std::unique_ptr<MainDlgServices> services = nullptr);
  ~MainDlg() override;

  std::string GetWindowClassName() const override { return "MainDlg"; }
  skin::LRESULT HandleMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam) override;

  // IMainDlg
  bool IsSoftKeyEnabled(int index) const override;
  bool IsStopping() const override { return stopping_.load(); }

  // IRecordingControl
  bool StartRecording() override;
  bool StopRecording() override;
  bool IsRecording() override { return start_requested_.load() != 0; }

  // Battery thresholds while charging and discharging (battery.xml, defaults for what is
  // missing); the levels never fall while charging nor rise while discharging.
  static constexpr int kChargeDefaults[8] = {8900, 8700, 8500, 8300, 8100, 7800, 7650, 7500};
  static constexpr int kDischargeDefaults[8] = {8100, 7900, 7650, 7400, 7200, 7000, 6800, 6600};
  int ChargeLevel(int millivolts);
  int DischargeLevel(int millivolts);
  int last_battery_level() const { return last_level_; }
  const int* charge_table() const { return charge_table_; }
  const int* discharge_table() const { return discharge_table_; }

  void ToggleRecording();
  bool IsDeviceRecording();
  // The rectangle of soft key `index` in the window; false outside 0..4 or without its button.
  bool GetSoftKeyRect(int index, skin::RECT* rect);
  // Closes the window: stops a recording and the services, waits for the recording engine.
  void Quit();
  // Runs soft key `index` (0..4) as its button's click does.
  void OnSoftKey(int index);

  // skin::IListCallbackUI: the project list's cells.
  std::string GetItemText(skin::CControlUI* control, int item, int column) override;

  // IPageHost
  int current_channel() const override { return current_channel_; }
  bool IsRecordingBusy() override;

  // State for the pages and tests.
  int current_page();
  const std::vector<MenuItem*>& visible_entries() const { return visible_; }
  MenuManager& menu() { return menu_; }
  bool network_sharing() const { return network_sharing_; }
  const PowerReadings& power_readings() const { return power_; }
  uint8_t wave_channel_count() const { return wave_channel_count_; }

 protected:
  std::string GetSkinFile() const override { return "skin.xml"; }
  skin::CControlUI* CreateControl(const std::string& name) override;
  void InitWindow() override;
  void Notify(skin::TNotifyUI& msg) override;
  skin::LRESULT HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                    bool& handled) override;
  skin::LRESULT OnClose(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  skin::LRESULT OnKeyDown(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  skin::LRESULT OnSysCommand(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  bool ResponseDefaultKeyEvent(skin::WPARAM wparam) override;
  void OnFinalMessage(skin::HWND window) override;

  void OnFunctionKeyUp(int key) override;
  void OnFunctionKeyDown(int key) override;
  void OnPrevKeyUp() override {}
  void OnNextKeyUp() override {}
  void OnPrevKeyDown() override {}
  void OnNextKeyDown() override {}
  void OnUpKeyUp() override;
  void OnDownKeyUp() override;
  void OnUpKeyDown() override;
  void OnDownKeyDown() override;
  void OnActivateKey() override;
  void OnCancelKey() override;
  void OnOkKey() override {}
  void OnTimer(unsigned timer_id) override;
  void OnDeviceNotify(unsigned flags) override;

 private:
  using BackCallbacks = ObserverCallbackList<MenuItem*>;

  void LoadSettings();
  void FindControls();
  void OnWindowInit();
  void ApplyInitConfiguration();
  void AdjustCursor();

  // Menu.
  void RefreshMenu();
  void UpdateEntryTexts();
  void HandOverBackCallbacks();
  void UpdateSoftKeys();
  void ShowSoftKeyPressed(int index, bool pressed);
  MenuItem* FindEntryBySlot(int slot) const;
  bool CanExecute(const std::string& id);
  void ExecuteCommand(const std::string& id);
  void ExecuteDialogCommand(const std::string& id, int index);
  void AddBackToMainPage();
  void AddBackToClientCount();
  void SetLocalClient(int count);

  // Pages and channels.
  void SelectPage(int page);
  void RefreshCurrentPage();
  void RefreshChannelPage();
  void ReloadChannelPage();
  void RefreshProjectPage();
  // The project page's confirmations and its list's selection (main_dlg_projects.cc).
  void ConfirmDeleteProject();
  void ConfirmDeleteAllProjects();
  void OnProjectSelected();
  void Previous();
  void Next();
  void StepChannel(bool up);
  void ToggleChannelEnable();
  bool IsChannelEnabled(int channel);

  // Recording (runs on the window's thread).
  bool DoStartRecording();
  bool DoStopRecording();
  bool RunProcedure(skin::UINT message);
  bool HasEnoughFreeSpace();
  void OnRecordStopped();
  void OnDiskFull();
  void ShowDeviceError(unsigned code);

  // Power and battery.
  void LoadBatteryTables();
  void OnPowerStatus(unsigned status, int system_mv, int battery_mv);
  void ShowBatteryImage(int level, bool charging);
  void OnBatteryLow();
  void OnBatteryEmpty();
  void OnPowerKey();
  void OnUpdateAccepted();
  void OnFpgaUpdated();
  void ShowStoppingBeforeShutdown(const char* text);
  // Idle: the action at once. A run still active: it is stopped, the wait shows `wait_text`
  // and the action stays pending until the run has ended.
  void ActAfterRun(bool* pending, const char* wait_text, void (MainDlgServices::*action)());
  void RunPendingActions();
  // Recording, or a stop still in progress: an action waits for the end of the run.
  bool IsRunActive();
  void AdjustBitRates();

  // Status area and sharing.
  void StartSharing();
  void ToggleSharing();
  void StopSharing();
  void ShowIpAddress();
  void ShowLinkIcon();
  void ShowSharingIcon();
  void ShowDeviceIcon();
  void AnimateDeviceIcon();
  void ShowClock();
  void ShowUsbDiskIcon(bool visible);
  void UpdateDiskCapacity(bool check_quota);
  bool GetDiskSpace(uint64_t* free_bytes, uint64_t* total_bytes);
  void ShowNotice(const std::string& text);
  // A pop-up message over this window.
  struct Popup {
    std::string title{};
    std::string tips1{};
    std::string tips2{};
    std::string message{};       // keys that answer it (rich text); empty: Esc closes it
    int count_down_seconds = 0;  // when above 0, it closes by itself after that many seconds
  };
  // Shows `popup` and returns how it was closed (1: OK); `*open`, when given, points at the dialog
  // while it is open.
  int ShowPopup(const Popup& popup, PopupMessageDlg** open = nullptr);

  // Named-control setters; a missing control is skipped with a check line.
  void SetText(const std::string& name, const std::string& text);
  void SetBkImage(const std::string& name, const std::string& image);
  void SetVisible(const std::string& name, bool visible);

  std::unique_ptr<MainDlgServices> services_;
  MenuManager menu_;
  std::vector<MenuItem*> visible_;
  AppConfigDocument app_config_;
  std::unique_ptr<TiXmlDocument> init_document_;
  std::string unread_init_file_;  // the start-up file and why it was not read; empty when it was
  skin::CControlUI* buttons_[6] = {};
  skin::CTabLayoutUI* tabs_ = nullptr;
  skin::CControlUI* main_page_info_ctrl_ = nullptr;
  ChannelInfo* channel_page_info_ctrl_ = nullptr;
  ProjectManagerInfo* project_manager_page_info_ctrl_ = nullptr;
  int current_channel_ = 0;
  uint8_t wave_channel_count_ = 4;
  uint64_t storage_size_ = 0;
  BackCallbacks back_callbacks_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closing_{false};
  // The window stack's pushes when Up or Down went down (their repeat's owner check).
  uint64_t repeat_pushes_ = 0;
  // Remote starts and stops on their way to the window's thread.
  const std::shared_ptr<ProcedureCalls> procedure_calls_ = std::make_shared<ProcedureCalls>();
  bool network_sharing_ = false;
  bool usb_running_ = false;
  ProjectInfoMap project_infos_;
  std::string project_count_text_;
  std::string total_size_text_;
  NetworkAdapterInfo network_info_;
  PowerReadings power_;
  bool disk_full_notice_open_ = false;
  uint32_t open_failure_reason_ = 0;
  std::atomic<int> start_requested_{0};
  int charge_table_[8];
  int discharge_table_[8];
  int last_level_ = -1;
  bool low_battery_warned_ = false;
  bool battery_empty_ = false;
  bool power_shutdown_pending_ = false;
  bool power_dialog_open_ = false;
  PopupMessageDlg* power_question_ = nullptr;  // the power key's question while it is open
  bool fpga_shutdown_pending_ = false;
  bool update_pending_ = false;
  unsigned record_ticks_ = 0;
  unsigned status_ticks_ = 0;
  int animation_frame_ = 1;
  // Handlers of this window on the stack (a modal dialog runs inside one); the object goes when
  // the window is gone and the last of them has returned.
  int handler_depth_ = 0;
  bool window_gone_ = false;
};
