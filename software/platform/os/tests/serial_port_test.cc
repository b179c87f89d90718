/*
 * Tests the serial-port layer, which maps COM names to host devices and serves the comm calls on
 * them. Each fixture test first writes serial_ports.json into a fresh temporary machine folder.
 * That table names the slave side of a new pseudo-terminal pair as COM9. The test then plays the
 * far end by reading and writing the master descriptor directly. Cases cover name mapping, open
 * refusals, exclusive opening, line settings, byte transparency, read timeouts, purging, a line
 * whose master is closed, and comm calls on handles that are not ports.
 */
#include "platform/os/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/base/file_util.h"
#include "platform/os/drives.h"
#include "platform/os/file.h"

namespace os {
namespace {

// Device-path form of COM9 that Open passes to CreateFile; the table entry behind it is the
// pseudo-terminal slave.
constexpr char kCom9[] = "\\\\.\\COM9";

// A machine folder whose table names the slave of a fresh pseudo-terminal pair as COM9; the
// test plays the far end on the master.
class SerialPortTest : public ::testing::Test {
 protected:
  // Order matters here. The machine folder must be set before the table is written into it, and
  // the master must be granted and unlocked before ptsname names a slave that can be opened. The
  // table keys are written as "com9" and "COM7" while the tests look up "COM9" and "com7", so
  // lookups are checked without regard to case. COM7 and COM5 map to bare names that resolve under
  // the machine folder.
  void SetUp() override {
    ASSERT_TRUE(machine_.CreateUniqueTempDir());
    SetMachineFolder(machine_.path());
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process, and O_CLOEXEC keeps it out of child processes.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    WriteTable(std::string("{\"com9\": \"") + ptsname(master_) + "\", \"COM7\": \"tty7\", \"COM5\": \"file\"}");
  }
  void TearDown() override {
    // Tests that close the master themselves set master_ to -1, so it is not closed a second time
    // here.
    if (master_ >= 0) close(master_);
    SetMachineFolder("");
  }
  // Replaces the whole table, so a test can call it again to override the one SetUp wrote.
  void WriteTable(const std::string& json) { std::ofstream(machine_.path() + "/serial_ports.json") << json; }
  void Send(const std::vector<uint8_t>& bytes) {
    // A short write fails the test, so later reads can rely on every byte having gone into the
    // master.
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Share mode 0 asks for exclusive access, so a second Open while one handle is live is refused.
  HANDLE Open() { return CreateFile(kCom9, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL); }
  // Sets the three read timeouts in milliseconds: the gap allowed between bytes, a per-byte
  // multiplier and a constant for the total.
  static void SetTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = multiplier;
    t.ReadTotalTimeoutConstant = constant;
    ASSERT_TRUE(SetCommTimeouts(port, &t));
  }
  // Waits (without a time limit of its own) until the port holds `count` unread bytes.
  static void AwaitQueued(HANDLE port, DWORD count) {
    COMSTAT status;
    do {
      std::this_thread::yield();
      // ClearCommError fills cbInQue with the count of received, unread bytes; the loop yields and
      // polls until that count is reached.
      ASSERT_TRUE(ClearCommError(port, nullptr, &status));
    } while (status.cbInQue < count);
  }

  // Temporary machine folder; the scoped type removes it when the fixture is destroyed.
  base::ScopedTempDir machine_;
  // -1 means no master descriptor is open.
  int master_ = -1;
};

// COM names the table does not list fall back to /dev/ttyS numbered one lower: COM1 gives ttyS0
// and COM12 gives ttyS11. The refused names cover a missing number, zero, a leading zero, 256,
// trailing characters, another prefix, path parts and a trailing space. An unparsable table is not
// fatal: COM9 then falls back to /dev/ttyS8.
TEST_F(SerialPortTest, PortNamesMapThroughTheMachineFolder) {
  EXPECT_EQ(SerialPortDevice("COM9"), ptsname(master_));
  EXPECT_EQ(SerialPortDevice("com7"), machine_.path() + "/tty7");
  EXPECT_EQ(SerialPortDevice("COM1"), "/dev/ttyS0");
  EXPECT_EQ(SerialPortDevice("COM12"), "/dev/ttyS11");
  for (const char* bad : {"", "COM", "COM0", "COM01", "COM256", "COM1x", "LPT1", "COM9/../x", "COM9 "}) {
    EXPECT_EQ(SerialPortDevice(bad), "") << bad;
  }
  WriteTable("not json");
  EXPECT_EQ(SerialPortDevice("COM9"), "/dev/ttyS8");
}

// Each refusal sets its own last error. COM7 names tty7 in the machine folder, which does not
// exist. Overlapped I/O is not offered. CREATE_ALWAYS is refused as a disposition. A path that
// goes on past the port name is a bad pathname.
TEST_F(SerialPortTest, OpenRefusals) {
  struct Case {
    const char* path;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"\\\\.\\COM7", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},  // no such device
      {"\\\\.\\COM9", OPEN_EXISTING, FILE_FLAG_OVERLAPPED, ERROR_NOT_SUPPORTED},
      {"\\\\.\\COM9", CREATE_ALWAYS, 0, ERROR_INVALID_PARAMETER},
      {"\\\\.\\COM9\\..\\x", OPEN_EXISTING, 0, ERROR_BAD_PATHNAME},  // not a port: a device path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CreateFile(c.path, GENERIC_READ, 0, c.disposition, c.flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Even with the file present, the error is ERROR_FILE_NOT_FOUND, the same as for a missing
  // device.
  std::ofstream(machine_.path() + "/file") << "x";  // a plain file is no serial line
  EXPECT_EQ(CreateFile("\\\\.\\COM5", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// While the first handle lives, a second open fails with ERROR_ACCESS_DENIED; once Reset closes
// it, opening succeeds again.
TEST_F(SerialPortTest, PortIsNotSharedUntilClosed) {
  ScopedHandle port(Open());
  ASSERT_TRUE(port.IsValid());
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  port.Reset(nullptr);
  ScopedHandle again(Open());
  EXPECT_TRUE(again.IsValid());
}

// After the round trip, fParity reads back as set while Parity stays NOPARITY and ByteSize stays
// 8, so the flag by itself picks no parity. The final read shows that none of the refused calls
// disturbed the accepted 9600 setting.
TEST_F(SerialPortTest, LineSettingsRoundTripAndBadOnesAreRefused) {
  ScopedHandle port(Open());
  ASSERT_TRUE(port.IsValid());
  DCB dcb;
  ASSERT_TRUE(GetCommState(port.get(), &dcb));
  dcb.BaudRate = CBR_9600;
  dcb.fParity = 1;
  dcb.StopBits = TWOSTOPBITS;
  ASSERT_TRUE(SetCommState(port.get(), &dcb));
  DCB read;
  ASSERT_TRUE(GetCommState(port.get(), &read));
  EXPECT_EQ(read.BaudRate, 9600u);
  EXPECT_EQ(read.ByteSize, 8);
  EXPECT_EQ(read.Parity, NOPARITY);
  EXPECT_EQ(read.fParity, 1u);
  EXPECT_EQ(read.StopBits, TWOSTOPBITS);
  EXPECT_EQ(read.fOutX, 0u);  // the raw line has no XON/XOFF

  // Values no line takes, and 7E, which a pseudo-terminal cannot do: refused, not faked.
  for (auto spoil : {+[](DCB& d) { d.BaudRate = 12345; }, +[](DCB& d) { d.ByteSize = 9; },
                     +[](DCB& d) { d.Parity = 3; }, +[](DCB& d) { d.StopBits = 1; },
                     +[](DCB& d) {
                       d.ByteSize = 7;
                       d.Parity = EVENPARITY;
                     }}) {
    // Each case starts from the state last read back, so only the one spoiled field differs from a
    // setting that was accepted.
    DCB bad = read;
    spoil(bad);
    EXPECT_FALSE(SetCommState(port.get(), &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  DCB after;
  ASSERT_TRUE(GetCommState(port.get(), &after));
  EXPECT_EQ(after.BaudRate, 9600u);
  EXPECT_EQ(after.Parity, NOPARITY);
  EXPECT_TRUE(SetupComm(port.get(), 1024, 1024));
}

// All 256 byte values go from the master to the slave and come back unchanged. In the other
// direction, carriage return, line feed and the XON and XOFF control bytes written to the port
// reach the master exactly as sent.
TEST_F(SerialPortTest, EveryByteValuePassesUnchanged) {
  ScopedHandle port(Open());
  ASSERT_TRUE(port.IsValid());
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  Send(all);
  // The bytes were sent before this read, so the blocking read returns as soon as all 256 are
  // there.
  SetTimeouts(port.get(), 0, 0, 0);  // wait for the whole count
  std::vector<uint8_t> got(256);
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(port.get(), got.data(), 256, &n, nullptr));
  EXPECT_EQ(n, 256u);
  EXPECT_EQ(got, all);

  const uint8_t out[] = {0x0D, 0x0A, 0x11, 0x13};
  ASSERT_TRUE(WriteFile(port.get(), out, 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  uint8_t back[4] = {};
  ASSERT_EQ(read(master_, back, 4), 4);
  EXPECT_EQ(0, memcmp(back, out, 4));
}

TEST_F(SerialPortTest, ReadsEndAtTheirTimeouts) {
  ScopedHandle port(Open());
  ASSERT_TRUE(port.IsValid());
  uint8_t buffer[64];
  // Starts at 99 so the first read must actually set it to 0 rather than leave it alone.
  DWORD n = 99;

  // Nothing arrives: the total ends the read with no bytes.
  SetTimeouts(port.get(), 10, 0, 20);
  // Interval 10 and total 20 with nothing sent: the 20 ms total ends the read.
  ASSERT_TRUE(ReadFile(port.get(), buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(n, 0u);

  // Fewer bytes than asked: the interval after the last byte ends it (the total would not).
  Send({1, 2, 3});
  SetTimeouts(port.get(), 10, 0, 60000);
  ASSERT_TRUE(ReadFile(port.get(), buffer, sizeof(buffer), &n, nullptr));
  // Three of the 64 requested bytes come back, ended by the 10 ms gap after the third byte.
  EXPECT_EQ(n, 3u);

  // Return at once with what is there.
  SetTimeouts(port.get(), MAXDWORD, 0, 0);
  ASSERT_TRUE(ReadFile(port.get(), buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(n, 0u);
  Send({4, 5});
  // Without this wait, the immediate read could run before both bytes reach the slave and return
  // fewer than 2.
  AwaitQueued(port.get(), 2);
  ASSERT_TRUE(ReadFile(port.get(), buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buffer[1], 5);
}

// errors starts at 7 so ClearCommError must write 0 into it. Purging with all four abort and clear
// flags empties the four received bytes, and a mask bit outside those four is refused.
TEST_F(SerialPortTest, PurgeDropsWhatWasReceived) {
  ScopedHandle port(Open());
  ASSERT_TRUE(port.IsValid());
  Send({1, 2, 3, 4});
  AwaitQueued(port.get(), 4);
  DWORD errors = 7;
  ASSERT_TRUE(ClearCommError(port.get(), &errors, nullptr));
  EXPECT_EQ(errors, 0u);  // a pseudo-terminal counts no line errors
  ASSERT_TRUE(PurgeComm(port.get(), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
  COMSTAT status;
  ASSERT_TRUE(ClearCommError(port.get(), nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);
  EXPECT_FALSE(PurgeComm(port.get(), 0x100));
}

TEST_F(SerialPortTest, LineWithoutItsFarEndReadsNothingUntilTheTimeout) {
  ScopedHandle port(Open());
  ASSERT_TRUE(port.IsValid());
  // master_ is set to -1 right after closing, so TearDown does not close it again.
  close(master_);
  master_ = -1;
  SetTimeouts(port.get(), 10, 0, 20);
  uint8_t buffer[8];
  DWORD n = 99;
  // With finite timeouts, a line that has lost its far end still reads successfully, with 0 bytes.
  EXPECT_TRUE(ReadFile(port.get(), buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(n, 0u);
  SetTimeouts(port.get(), 0, 0, 0);  // no time-out would wait forever: an error instead
  EXPECT_FALSE(ReadFile(port.get(), buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
}

// This test uses no fixture, so no machine folder or table is set. An event handle is rejected by
// GetCommState with ERROR_INVALID_HANDLE, and PurgeComm rejects a null handle.
TEST(SerialPortHandleTest, OtherHandlesAreNoPorts) {
  ScopedHandle event(CreateEvent(1, 0));
  DCB dcb;
  EXPECT_FALSE(GetCommState(event.get(), &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(PurgeComm(nullptr, PURGE_RXCLEAR));
}

}  // namespace
}  // namespace os
