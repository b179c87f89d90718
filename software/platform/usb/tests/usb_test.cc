/*
 * Checks the host side of the USB layer: on a machine with no recorder, the libusb host opens
 * nothing. The in-process LinkModel moves bytes both ways only once a host is attached and the
 * device has written a reset to its link control. A model that starts as the loader takes a
 * firmware image once, then shows the recorder's product identifier.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/usb/link_model.h"
#include "platform/usb/usb_host.h"

namespace usb {
namespace {

TEST(LibusbHostTest, NoRecorderOnThisMachineIsAFailedOpen) {
  EXPECT_EQ(nullptr, GetLibusbHost()->Open(0));
  EXPECT_EQ(nullptr, GetLibusbHost()->Open(-1));
}

TEST(LinkModelTest, BytesCrossOnlyWhileTheLinkIsUp) {
  LinkModel link;
  EXPECT_EQ(nullptr, link.host()->Open(0)) << "nothing attached";
  link.Plug();
  std::unique_ptr<Device> device = link.host()->Open(0);
  ASSERT_NE(nullptr, device);
  EXPECT_EQ(kRecorderVendorId, device->vendor_id());
  EXPECT_EQ(std::vector<uint8_t>({0x00, 0x01, 0x81}), device->endpoints());
  EXPECT_EQ(1u, link.ReadRegister(kAttachedRegister));

  std::vector<uint8_t> bytes(24, 0x5A);
  size_t n = bytes.size();
  // Plugged in but the link control is still the idle default, so the out transfer is refused.
  EXPECT_FALSE(device->BulkTransfer(0x01, bytes.data(), &n, 200)) << "the device has not set the link up";
  link.WriteRegister(kLinkControlRegister, kLinkControlReset);
  EXPECT_EQ(kLinkStateConnected, link.ReadRegister(kLinkStateRegister));
  n = bytes.size();
  ASSERT_TRUE(device->BulkTransfer(0x01, bytes.data(), &n, 200));
  EXPECT_EQ(24u, SizeFromRegister(link.ReadRegister(kReadSizeRegister)));
  std::vector<uint8_t> got(32);
  // Asking for 32 when only 24 wait fails, and the next read still gets all 24 bytes.
  EXPECT_FALSE(link.DmaRead(got.data(), 32)) << "more than waits";
  ASSERT_TRUE(link.DmaRead(got.data(), 24));
  EXPECT_EQ(0, std::memcmp(got.data(), bytes.data(), 24));

  ASSERT_TRUE(link.DmaWrite(bytes.data(), 16));
  n = 8;
  ASSERT_TRUE(device->BulkTransfer(0x81, got.data(), &n, 200));
  EXPECT_EQ(8u, n);
  n = 16;
  // The device wrote 16 bytes and 8 were taken. Asking for 16 gets the remaining 8 and then false
  // when the 10 ms time-out passes, with `n` set to the 8 moved.
  EXPECT_FALSE(device->BulkTransfer(0x81, got.data(), &n, 10)) << "only 8 left: short at the time-out";
  EXPECT_EQ(8u, n);

  // An unplug drops what was in flight and takes the link down.
  ASSERT_TRUE(link.DmaWrite(bytes.data(), 16));
  link.Unplug();
  EXPECT_EQ(0u, link.bytes_towards_host());
  EXPECT_EQ(0u, link.ReadRegister(kLinkStateRegister));
}

TEST(LinkModelTest, FirmwareGoesOnlyToTheLoader) {
  LinkModel::Options options;
  options.product_id = kLoaderProductId;
  LinkModel loader(options);
  loader.Plug();
  std::unique_ptr<Device> device = loader.host()->Open(0);
  ASSERT_NE(nullptr, device);
  EXPECT_EQ(kLoaderProductId, device->product_id());
  ASSERT_TRUE(device->LoadRamFirmware({1, 2, 3}));
  EXPECT_EQ(kRecorderProductId, device->product_id());
  // The first load switched the product identifier to the recorder's, so a second load is refused.
  EXPECT_FALSE(device->LoadRamFirmware({1, 2, 3})) << "a running controller is not a loader";
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), loader.firmware());
}

}  // namespace
}  // namespace usb
