/*
 * Tests the emulated file calls against a temporary machine folder with a fixed drive D: and a
 * removable F:. It covers create dispositions, share modes, case-insensitive names, confinement of
 * paths to their drive, overlapped and synchronous transfers, concurrent appends, read-only
 * attributes, the fault hook and directory listing. Each test drives the calls with host-style
 * paths and checks the effect on the host files through Host and ReadHost. The fixture clears the
 * fault hook and the machine folder after each test, so neither reaches the next.
 */
#include "platform/os/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/completion_port.h"
#include "platform/os/directory.h"
#include "platform/os/drives.h"
#include "platform/os/overlapped.h"
#include "platform/os/path.h"

namespace os {
namespace {

// A temporary machine folder with drive D: (fixed) and F: (removable).
class MachineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/os_file_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    root_ = templ;
    std::filesystem::create_directories(root_ + "/D");
    std::filesystem::create_directories(root_ + "/usb");
    SetMachineFolder(root_);
    ASSERT_TRUE(SetDrive('D', root_ + "/D", DriveKind::kFixed));
    // The letter is given in lower case here and used as F: later, so drive letters match without
    // regard to case.
    ASSERT_TRUE(SetDrive('f', root_ + "/usb", DriveKind::kRemovable));
  }
  void TearDown() override {
    SetFileFaultHookForTesting(nullptr);
    SetMachineFolder("");
    std::filesystem::remove_all(root_);
  }
  // Maps a path relative to the machine folder, such as D/f.bin, to its host path.
  std::string Host(const std::string& rel) { return root_ + "/" + rel; }
  std::string ReadHost(const std::string& rel) {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_;
};

using FileTest = MachineFolderTest;

HANDLE OpenOverlapped(const std::string& path, DWORD disposition) {
  // Both shares are granted so several handles can use one file, and FILE_FLAG_OVERLAPPED makes
  // transfers that carry an OVERLAPPED asynchronous.
  return CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
}

TEST_F(FileTest, DispositionsTable) {
  struct Case {
    const char* name;
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD error;
    size_t size_after;  // the file held 5 bytes when it existed
  };
  const Case cases[] = {
      {"create new, absent", false, CREATE_NEW, true, ERROR_SUCCESS, 0},
      {"create new, present", true, CREATE_NEW, false, ERROR_FILE_EXISTS, 5},
      {"create always, absent", false, CREATE_ALWAYS, true, ERROR_SUCCESS, 0},
      {"create always, present", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
      {"open existing, absent", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
      {"open existing, present", true, OPEN_EXISTING, true, ERROR_SUCCESS, 5},
      {"open always, absent", false, OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
      {"open always, present", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 5},
      {"truncate existing, absent", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
      {"truncate existing, present", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, 0},
  };
  // Each case starts fresh: the file is removed and, when the case needs it to exist, rewritten
  // with the 5 bytes 12345.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Host("D/f.bin"));
    if (c.exists) std::ofstream(Host("D/f.bin")) << "12345";
    HANDLE h = CreateFile("D:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition, 0);
    EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE);
    EXPECT_EQ(c.error, GetLastError());
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Size is checked only when a file exists afterwards. CREATE_ALWAYS on a present file opens
    // with ERROR_ALREADY_EXISTS yet truncates it to 0, while OPEN_ALWAYS reports the same error
    // and keeps the 5 bytes.
    if (c.opens || c.exists) {
      EXPECT_EQ(c.size_after, std::filesystem::file_size(Host("D/f.bin")));
    }
  }
  // A missing parent folder and an unmapped drive give different errors.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFile("D:\\missing\\f.bin", GENERIC_READ, 0, OPEN_EXISTING, 0));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFile("Q:\\f.bin", GENERIC_READ, 0, OPEN_ALWAYS, 0));
  EXPECT_EQ(ERROR_INVALID_DRIVE, GetLastError());
}

TEST_F(FileTest, ShareModesAreKeptAmongOpensAndGuardDelete) {
  ScopedHandle writer(CreateFile("D:\\a.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0));
  ASSERT_TRUE(writer.IsValid());
  // A second writer is refused by the first one's share mode; a reader that shares writing is not.
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFile("D:\\a.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  // This reader shares only reading, but the open writer holds write access, so it is refused too.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFile("D:\\a.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  ScopedHandle reader(CreateFile("D:\\a.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
  EXPECT_TRUE(reader.IsValid());
  // Neither handle shares deletion, so the delete fails while either is open. Once both are closed
  // it works, even spelled in another case.
  EXPECT_FALSE(DeleteFile("D:\\a.bin"));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  writer.Reset(nullptr);
  reader.Reset(nullptr);
  EXPECT_TRUE(DeleteFile("d:\\A.BIN"));
  EXPECT_FALSE(std::filesystem::exists(Host("D/a.bin")));
}

TEST_F(FileTest, ExistingNamesAreFoundWithoutRegardToCase) {
  ASSERT_TRUE(CreateDirectory("D:\\Pelmar"));
  ScopedHandle created(CreateFile("D:\\pelmar\\Can0.Frame", GENERIC_WRITE, 0, CREATE_NEW, 0));
  ASSERT_TRUE(created.IsValid());
  EXPECT_TRUE(std::filesystem::exists(Host("D/Pelmar/Can0.Frame")));  // creation keeps the case
  created.Reset(nullptr);
  ScopedHandle opened(CreateFile("d:/PELMAR/can0.frame", GENERIC_READ, 0, OPEN_EXISTING, 0));
  EXPECT_TRUE(opened.IsValid());
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributes("D:\\PELMAR\\CAN0.FRAME"));
  // An exact match wins over another case.
  std::ofstream(Host("D/Pelmar/can0.frame")) << "x";
  // With both can0.frame and Can0.Frame now present, each exact spelling maps to its own file,
  // while the folder Pelmar is still found from pelmar.
  EXPECT_EQ(Host("D/Pelmar/can0.frame"), ToHostPath("D:\\pelmar\\can0.frame").value());
  EXPECT_EQ(Host("D/Pelmar/Can0.Frame"), ToHostPath("D:\\pelmar\\Can0.Frame").value());
}

TEST_F(FileTest, PathsStayInsideTheirDrive) {
  // A .. at the drive root stays at the root, so D:\..\..\x ends at D/x. A . is dropped and ..
  // removes the previous component, so a\.\b\..\x ends at a/x.
  EXPECT_EQ(Host("D/x"), ToHostPath("D:\\..\\..\\x").value());
  EXPECT_EQ(Host("D/a/x"), ToHostPath("D:\\a\\.\\b\\..\\x").value());
  // The drive root maps to the host folder itself.
  EXPECT_EQ(Host("usb"), ToHostPath("F:\\").value());
  for (const char* bad : {"\\\\server\\share\\x", "\\\\?\\D:\\x", "D:\\a:b", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ToHostPath(bad));
  }
}

TEST_F(FileTest, OverlappedWritesAndReadsInFlightLandAtTheirOffsets) {
  ScopedHandle file(OpenOverlapped("D:\\o.bin", CREATE_ALWAYS));
  ASSERT_TRUE(file.IsValid());
  constexpr int kBlocks = 16;
  constexpr DWORD kBlock = 64 * 1024;
  std::vector<std::vector<char>> data(kBlocks, std::vector<char>(kBlock));
  std::vector<OVERLAPPED> ov(kBlocks);
  std::vector<ScopedHandle> events;
  // Writes are issued from the last block back, each with its own unset manual-reset event, to
  // show that each lands at its Offset and not in issue order: block 15 goes to 15 × 65536 =
  // 983040.
  for (int i = kBlocks - 1; i >= 0; --i) {  // issued last block first
    std::fill(data[i].begin(), data[i].end(), static_cast<char>('a' + i));
    events.emplace_back(CreateEvent(1, 0));
    ov[i].Offset = i * kBlock;
    ov[i].hEvent = events.back().get();
    // On this handle each write returns FALSE with ERROR_IO_PENDING, and the byte count is
    // collected later through GetOverlappedResult.
    EXPECT_FALSE(WriteFile(file.get(), data[i].data(), kBlock, nullptr, &ov[i]));
    EXPECT_EQ(ERROR_IO_PENDING, GetLastError());
  }
  for (int i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ov[i].hEvent, 10000));
    DWORD bytes = 0;
    ASSERT_TRUE(GetOverlappedResult(file.get(), &ov[i], &bytes, 0));
    EXPECT_EQ(kBlock, bytes);
  }
  // Reads in flight at once, completed through a port.
  ScopedHandle port(CreateIoCompletionPort(file.get(), nullptr, 42, 1));
  ASSERT_TRUE(port.IsValid());
  std::vector<std::vector<char>> back(kBlocks, std::vector<char>(kBlock));
  std::vector<OVERLAPPED> rov(kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    rov[i].Offset = i * kBlock;
    EXPECT_FALSE(ReadFile(file.get(), back[i].data(), kBlock, nullptr, &rov[i]));
    EXPECT_EQ(ERROR_IO_PENDING, GetLastError());
  }
  std::set<OVERLAPPED*> seen;
  for (int i = 0; i < kBlocks; ++i) {
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* done;
    ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 10000));
    EXPECT_EQ(42u, key);
    EXPECT_EQ(kBlock, bytes);
    seen.insert(done);
  }
  // Completions may come in any order; the set only checks that each of the 16 operations
  // completed once.
  EXPECT_EQ(static_cast<size_t>(kBlocks), seen.size());
  for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(data[i], back[i]) << i;

  // A read at the end completes with ERROR_HANDLE_EOF; a read across it is short.
  OVERLAPPED eof;
  // The file is 16 × 65536 = 1048576 bytes, so this read starts exactly at its end.
  eof.Offset = kBlocks * kBlock;
  char c;
  ReadFile(file.get(), &c, 1, nullptr, &eof);
  DWORD bytes = 1;
  EXPECT_FALSE(GetOverlappedResult(file.get(), &eof, &bytes, 1));
  EXPECT_EQ(ERROR_HANDLE_EOF, GetLastError());
  EXPECT_EQ(0u, bytes);
  OVERLAPPED across;
  // Starting 10 bytes before the end, a 100-byte read returns the 10 bytes that exist and
  // succeeds.
  across.Offset = kBlocks * kBlock - 10;
  ReadFile(file.get(), back[0].data(), 100, nullptr, &across);
  EXPECT_TRUE(GetOverlappedResult(file.get(), &across, &bytes, 1));
  EXPECT_EQ(10u, bytes);
}

TEST_F(FileTest, AppendsIssuedConcurrentlyNeverOverlap) {
  ScopedHandle file(OpenOverlapped("D:\\log.bin", CREATE_ALWAYS));
  ASSERT_TRUE(file.IsValid());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  constexpr DWORD kRecord = 4096;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::vector<char>> records(4, std::vector<char>(kRecord));
      std::vector<OVERLAPPED> ov(4);
      for (int i = 0; i < kPerThread; i += 4) {
        // Records go in batches of up to four in flight: 50 records give twelve batches of four
        // and a last one of two.
        int n = std::min(4, kPerThread - i);
        for (int k = 0; k < n; ++k) {  // several of this thread's appends in flight at once
          ov[k] = OVERLAPPED();
          // Offset and OffsetHigh both set to 0xFFFFFFFF ask for a write at the end of the file.
          // The call reserves the range and writes its offset back into Offset, which is a
          // multiple of 4096 because every record is 4096 bytes.
          ov[k].Offset = ov[k].OffsetHigh = 0xFFFFFFFF;
          // Tags t*64+i+k differ across threads because i+k stays below 50 while threads are 64
          // apart; for example, thread 3, record 49 gets 241.
          std::fill(records[k].begin(), records[k].end(), static_cast<char>(t * 64 + i + k));
          WriteFile(file.get(), records[k].data(), kRecord, nullptr, &ov[k]);
          EXPECT_EQ(0u, ov[k].Offset % kRecord);  // the reserved offset is handed back
        }
        for (int k = 0; k < n; ++k) {
          DWORD bytes;
          EXPECT_TRUE(GetOverlappedResult(file.get(), &ov[k], &bytes, 1));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  int64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  // 4 threads × 50 records × 4096 bytes = 819200 bytes, so no append overwrote another.
  ASSERT_EQ(kThreads * kPerThread * static_cast<int64_t>(kRecord), size);
  std::string content = ReadHost("D/log.bin");
  std::set<char> tags;
  for (int64_t r = 0; r < size / kRecord; ++r) {
    std::string_view rec(content.data() + r * kRecord, kRecord);
    // Each record is filled with one tag byte, so a record that mixes two tags was overwritten by
    // another append.
    EXPECT_EQ(std::string(kRecord, rec[0]), rec) << "record " << r << " is torn";
    tags.insert(rec[0]);
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), tags.size());
}

TEST_F(FileTest, SizeEndOfFileTimesAndSynchronousTransfers) {
  ScopedHandle file(CreateFile("D:\\s.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0));
  ASSERT_TRUE(file.IsValid());
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(file.get(), "hello world", 11, &n, nullptr));
  EXPECT_EQ(11u, n);
  int64_t pos = -1;
  ASSERT_TRUE(SetFilePointerEx(file.get(), 5, &pos, FILE_BEGIN));
  // With the pointer at 5, SetEndOfFile cuts the 11 bytes of hello world down to hello.
  ASSERT_TRUE(SetEndOfFile(file.get()));
  int64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(5, size);
  ASSERT_TRUE(SetFilePointerEx(file.get(), 0, nullptr, FILE_BEGIN));
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(file.get(), buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ("hello", std::string(buf, n));
  ASSERT_TRUE(ReadFile(file.get(), buf, sizeof(buf), &n, nullptr));  // at the end: nothing
  EXPECT_EQ(0u, n);
  EXPECT_TRUE(FlushFileBuffers(file.get()));
  FILETIME written;
  ASSERT_TRUE(GetFileTime(file.get(), nullptr, nullptr, &written));
  struct stat st;
  ASSERT_EQ(0, stat(Host("D/s.bin").c_str(), &st));
  // FILETIME counts 100 ns ticks from 1601, and the host mtime is converted to match: seconds ×
  // 10^7, plus nanoseconds / 100, plus 116444736000000000, the ticks from 1601 to 1970.
  EXPECT_EQ(static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100 + 116444736000000000ull,
            FileTimeToUint64(written));
}

TEST_F(FileTest, ReadOnlyFilesRefuseWritingAndDeleting) {
  std::ofstream(Host("D/ro.bin")) << "x";
  ASSERT_TRUE(SetFileAttributes("D:\\ro.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY, GetFileAttributes("D:\\ro.bin"));
  // The read-only attribute refuses opening for writing with ERROR_ACCESS_DENIED and refuses
  // deletion too, until the attribute is set back to normal.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFile("D:\\ro.bin", GENERIC_WRITE, 0, OPEN_EXISTING, 0));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(DeleteFile("D:\\ro.bin"));
  ASSERT_TRUE(SetFileAttributes("D:\\ro.bin", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFile("D:\\ro.bin"));
}

TEST_F(FileTest, FaultHookFailsTransfersWithItsError) {
  ScopedHandle file(OpenOverlapped("D:\\fault.bin", CREATE_ALWAYS));
  // The hook sees each transfer's path, whether it writes, and its offset. It returns the error to
  // fail the transfer with, and ERROR_SUCCESS lets it through; here only the write at offset 4
  // fails.
  SetFileFaultHookForTesting([](const std::string& path, bool write, int64_t offset, DWORD) {
    return write && offset == 4 && path.find("fault.bin") != std::string::npos ? ERROR_DISK_FULL : ERROR_SUCCESS;
  });
  OVERLAPPED ok, bad;
  bad.Offset = 4;
  WriteFile(file.get(), "abcd", 4, nullptr, &ok);
  WriteFile(file.get(), "efgh", 4, nullptr, &bad);
  DWORD bytes;
  EXPECT_TRUE(GetOverlappedResult(file.get(), &ok, &bytes, 1));
  EXPECT_FALSE(GetOverlappedResult(file.get(), &bad, &bytes, 1));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  // The failed write left nothing, so the host file holds only the four bytes written at offset 0.
  EXPECT_EQ("abcd", ReadHost("D/fault.bin"));
}

TEST_F(FileTest, ReadFileAtReadsInPlaceOnAnOverlappedHandle) {
  std::filesystem::create_directories(Host("D"));
  std::ofstream(Host("D/at.bin"), std::ios::binary) << "0123456789";
  ScopedHandle file(OpenOverlapped("D:\\at.bin", OPEN_EXISTING));
  ASSERT_TRUE(file.IsValid());
  char buffer[8] = {};
  DWORD bytes = 99;
  ASSERT_TRUE(ReadFileAt(file.get(), 3, buffer, 4, &bytes));
  EXPECT_EQ(4u, bytes);
  EXPECT_EQ("3456", std::string(buffer, 4));
  ASSERT_TRUE(ReadFileAt(file.get(), 8, buffer, 8, &bytes));
  EXPECT_EQ(2u, bytes);  // up to the end
  // Past the end, ReadFileAt succeeds with 0 bytes, unlike the overlapped read at the end, which
  // failed with ERROR_HANDLE_EOF.
  ASSERT_TRUE(ReadFileAt(file.get(), 20, buffer, 8, &bytes));
  EXPECT_EQ(0u, bytes);
  // The same fault hook as every transfer.
  SetFileFaultHookForTesting(
      [](const std::string&, bool write, int64_t, DWORD) { return write ? ERROR_SUCCESS : ERROR_READ_FAULT; });
  EXPECT_FALSE(ReadFileAt(file.get(), 0, buffer, 4, &bytes));
  EXPECT_EQ(ERROR_READ_FAULT, GetLastError());
}

TEST_F(FileTest, DirectoriesEnumerateCreateAndRemove) {
  ASSERT_TRUE(CreateDirectory("D:\\proj"));
  // Directory names compare without regard to case, so PROJ already exists; a missing parent gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(CreateDirectory("D:\\PROJ"));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_FALSE(CreateDirectory("D:\\no\\such"));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  std::ofstream(Host("D/proj/b.frame")) << "12";
  std::ofstream(Host("D/proj/A.widx")) << "1";
  ASSERT_TRUE(CreateDirectory("D:\\proj\\sub"));

  WIN32_FIND_DATA fd;
  HANDLE find = FindFirstFile("D:\\PROJ\\*.*", &fd);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  std::vector<std::string> names{fd.cFileName};
  while (FindNextFile(find, &fd)) {
    names.push_back(fd.cFileName);
    if (fd.cFileName == "b.frame") {
      EXPECT_EQ(2u, fd.nFileSizeLow);
    }
    if (fd.cFileName == "sub") {
      EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, fd.dwFileAttributes);
    }
  }
  // The last FindNextFile fails and leaves ERROR_NO_MORE_FILES.
  EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
  EXPECT_TRUE(FindClose(find));
  // The listing begins with . and .. and then holds the entries in the order checked here.
  EXPECT_EQ((std::vector<std::string>{".", "..", "A.widx", "b.frame", "sub"}), names);

  // The pattern matches without regard to case, so *.FRAME finds b.frame and nothing else.
  find = FindFirstFile("D:\\proj\\*.FRAME", &fd);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  EXPECT_EQ("b.frame", fd.cFileName);
  EXPECT_FALSE(FindNextFile(find, &fd));
  FindClose(find);
  // No match gives ERROR_FILE_NOT_FOUND, and a folder that does not exist gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFile("D:\\proj\\*.bin", &fd));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFile("D:\\none\\*.*", &fd));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());

  // A folder that still holds files cannot be removed; the empty sub-folder can, even named in
  // another case.
  EXPECT_FALSE(RemoveDirectory("D:\\proj"));
  EXPECT_EQ(ERROR_DIR_NOT_EMPTY, GetLastError());
  EXPECT_TRUE(RemoveDirectory("D:\\proj\\SUB"));
}

}  // namespace
}  // namespace os
