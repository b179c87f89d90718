/*
 * Tests drive space, removable-drive detection and the mouse count against a fake machine. Each
 * test gets a fresh temporary machine folder with drive E mapped to a subfolder as a fixed drive.
 * TearDown clears the fake raw input list before removing the folder, so no test sees another's
 * devices.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TorvaneApp/TorvaneApp/system/drive_info.h"
#include "TorvaneApp/TorvaneApp/system/pnp_device_status.h"
#include "platform/os/drives.h"
#include "platform/os/raw_input.h"

namespace {

namespace fs = std::filesystem;

class DriveStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/drive_status_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    machine_ = templ;
    fs::create_directories(machine_ / "e");
    fs::create_directories(machine_ / "u");
    os::SetMachineFolder(machine_.string());
    ASSERT_TRUE(os::SetDrive('E', (machine_ / "e").string(), os::DriveKind::kFixed));
  }
  void TearDown() override {
    os::ResetRawInputDevicesForTesting();
    fs::remove_all(machine_);
  }
  fs::path machine_;
};

TEST_F(DriveStatusTest, SpaceOfTheRootAndRemovableDrives) {
  // The free space is given first and the total second, as the expectations below show.
  ASSERT_TRUE(os::SetDiskSpaceForTesting('E', 7000, 9000));
  uint64_t total = 0, free = 0;
  ASSERT_TRUE(GetDriveSpace("E:\\pelmar\\project\\", &total, &free));
  EXPECT_EQ(9000u, total);
  EXPECT_EQ(7000u, free);
  EXPECT_FALSE(GetDriveSpace("Q:\\pelmar\\", &total, &free));
  EXPECT_FALSE(GetDriveSpace("E:\\", nullptr, &free));

  EXPECT_FALSE(HasRemovableDrive());
  // Mapping U as removable flips the answer, and removing it flips it back.
  ASSERT_TRUE(os::SetDrive('U', (machine_ / "u").string(), os::DriveKind::kRemovable));
  EXPECT_TRUE(HasRemovableDrive());
  ASSERT_TRUE(os::RemoveDrive('U'));
  EXPECT_FALSE(HasRemovableDrive());
}

TEST_F(DriveStatusTest, MiceThatAUserPluggedIn) {
  // One plugged-in mouse, one root-enumerated mouse named in lower case, and a keyboard: only the
  // first counts, so the result is 1.
  os::SetRawInputDevicesForTesting(std::vector<os::RawInputDevice>{
      {os::RIM_TYPEMOUSE, "\\\\?\\/sys/devices/pci0000:00/usb1/1-1/input/input5"},
      {os::RIM_TYPEMOUSE, "\\\\?\\root#/sys/devices/virtual/input/input9"},
      {os::RIM_TYPEKEYBOARD, "\\\\?\\/sys/devices/platform/i8042/serio0/input/input1"}});
  EXPECT_EQ(1, CountMice());
  // With no fake device list set, CountMice answers 0.
  os::SetRawInputDevicesForTesting(std::nullopt);
  EXPECT_EQ(0, CountMice());
}

}  // namespace
