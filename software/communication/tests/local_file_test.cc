/*
 * Exercises CFileLocal, which wraps an overlapped os::HANDLE together with a pointer to the
 * store's RecursiveLock, against a real file in a fresh temporary folder. Each test writes and
 * reads through the wrapper, then checks the bytes on disk with a plain std::ifstream, so what is
 * asserted is what reached the file. The os fault hook lets a test block or fail single transfers,
 * and TearDown clears it before the file is deleted.
 */
#include "communication/store/local_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/file.h"

namespace comm {
namespace {

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a literal.
    char templ[] = "/tmp/local_file_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    folder_ = templ;
    file_ = Open("f.bin");
    ASSERT_NE(nullptr, file_);
  }
  void TearDown() override {
    // Cleared first: a hook such as the one in the overlapped-write test captures that test's
    // locals by reference, and they no longer exist here.
    os::SetFileFaultHookForTesting(nullptr);
    delete file_;
    std::filesystem::remove_all(folder_);
  }
  CFileLocal* Open(const std::string& name) {
    // OPEN_ALWAYS creates f.bin on the first call and reopens it otherwise; read and write sharing
    // lets Content read the file while this handle stays open.
    os::HANDLE h = os::CreateFile(folder_ + "/" + name, os::GENERIC_READ | os::GENERIC_WRITE,
                                  os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_ALWAYS,
                                  os::FILE_FLAG_OVERLAPPED | os::FILE_ATTRIBUTE_NORMAL);
    // Every wrapper made here shares store_lock_; a failed open gives nullptr, which SetUp asserts
    // against.
    return h == os::INVALID_HANDLE_VALUE ? nullptr : new CFileLocal(&store_lock_, h);
  }
  std::string Content() {
    std::ifstream in(folder_ + "/f.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int64_t Size() {
    int64_t size = -1;
    EXPECT_TRUE(file_->GetSize(&size));
    return size;
  }

  std::string folder_;
  base::RecursiveLock store_lock_;
  CFileLocal* file_ = nullptr;
};

TEST_F(LocalFileTest, ZeroLengthWriteSucceedsWithoutTouchingAnything) {
  EXPECT_TRUE(file_->Write(0, 0, 0, nullptr, nullptr));
  EXPECT_EQ(0, Size());
  // A wrapper over INVALID_HANDLE_VALUE: a zero-length write still reports success without using
  // the handle, a one-byte write fails, and a failed GetSize writes 0 over the caller's 7 rather
  // than leaving it.
  CFileLocal closed(&store_lock_, os::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(closed.Write(5, 0, 0, "x", nullptr));
  EXPECT_FALSE(closed.Write(5, 0, 1, "x", nullptr));
  int64_t size = 7;
  EXPECT_FALSE(closed.GetSize(&size));
  EXPECT_EQ(0, size);
}

TEST_F(LocalFileTest, OffsetsAppendsAndSize) {
  // Both offset words all ones mean append: "abc" lands at 0 and "def" at 3, then "XY" at offset 1
  // overwrites "bc", giving "aXYdef".
  ASSERT_TRUE(file_->Write(kAppendOffsetWord, kAppendOffsetWord, 3, "abc", nullptr));
  ASSERT_TRUE(file_->Write(kAppendOffsetWord, kAppendOffsetWord, 3, "def", nullptr));
  ASSERT_TRUE(file_->Write(1, 0, 2, "XY", nullptr));
  EXPECT_EQ("aXYdef", Content());
  // Only one word all ones: a plain (here impossible) offset, not an append.
  EXPECT_FALSE(file_->Write(0, kAppendOffsetWord, 1, "z", nullptr));
  EXPECT_EQ("aXYdef", Content());

  char buf[8] = {};
  EXPECT_TRUE(file_->Read(2, 0, 4, buf, nullptr));
  EXPECT_EQ("Ydef", std::string(buf, 4));
  EXPECT_FALSE(file_->Read(4, 0, 4, buf, nullptr));  // fewer bytes than asked
  EXPECT_FALSE(file_->Read(6, 0, 1, buf, nullptr));  // at the end
  EXPECT_FALSE(file_->Read(kAppendOffsetWord, kAppendOffsetWord, 1, buf, nullptr));

  ASSERT_TRUE(file_->SetSize(10, 0));
  EXPECT_EQ(10, Size());
  ASSERT_TRUE(file_->SetSize(0, 0));
  EXPECT_EQ(0, Size());
}

TEST_F(LocalFileTest, CallerOverlappedWriteReturnsBeforeAnyByteIsWritten) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  // Every write blocks here until release is set, so the checks below run while no byte has been
  // written yet.
  os::SetFileFaultHookForTesting([&](const std::string&, bool write, int64_t, os::DWORD) {
    if (write) {
      entered = true;
      released.wait();
    }
    return os::ERROR_SUCCESS;
  });
  os::ScopedHandle event(os::CreateEvent(1, 0));
  os::OVERLAPPED ov;
  ov.hEvent = event.get();
  ASSERT_TRUE(file_->Write(kAppendOffsetWord, kAppendOffsetWord, 4, "data", &ov));
  // The append takes its offset, 0 in the empty file, before returning and reports it in the
  // caller's OVERLAPPED, although the size is still 0.
  EXPECT_EQ(0u, ov.Offset);  // the reserved offset
  EXPECT_EQ(0, Size());
  EXPECT_FALSE(os::HasOverlappedIoCompleted(&ov));
  release.set_value();
  os::DWORD bytes = 0;
  // The last argument waits for the transfer to finish, which setting release has allowed.
  ASSERT_TRUE(os::GetOverlappedResult(file_->GetHandle(), &ov, &bytes, 1));
  EXPECT_EQ(4u, bytes);
  EXPECT_EQ(os::WAIT_OBJECT_0, os::WaitForSingleObject(event.get(), 0));
  EXPECT_EQ("data", Content());
  EXPECT_TRUE(entered);
}

TEST_F(LocalFileTest, AppendsFromManyThreadsNeverOverlap) {
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  constexpr os::DWORD kRecord = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i += 2) {
        // One append with the caller's OVERLAPPED still in flight while the next one waits.
        std::vector<char> a(kRecord, static_cast<char>(t * 50 + i));
        std::vector<char> b(kRecord, static_cast<char>(t * 50 + i + 1));
        os::OVERLAPPED ov;
        ASSERT_TRUE(file_->Write(kAppendOffsetWord, kAppendOffsetWord, kRecord, a.data(), &ov));
        ASSERT_TRUE(file_->Write(kAppendOffsetWord, kAppendOffsetWord, kRecord, b.data(), nullptr));
        os::DWORD bytes;
        ASSERT_TRUE(os::GetOverlappedResult(file_->GetHandle(), &ov, &bytes, 1));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string content = Content();
  // 4 threads × 40 records × 1000 bytes gives 160000 bytes, so no append was lost.
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach * kRecord), content.size());
  std::set<char> tags;
  for (size_t r = 0; r < content.size() / kRecord; ++r) {
    std::string_view rec(content.data() + r * kRecord, kRecord);
    // Each slot must be one byte repeated; two appends landing on overlapping ranges would mix two
    // tags in one slot.
    ASSERT_EQ(std::string(kRecord, rec[0]), rec) << "record " << r;
    tags.insert(rec[0]);
  }
  // Tags t*50+i cover 0-39, 50-89, 100-139 and 150-189, 160 distinct values, so every record
  // landed exactly once.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), tags.size());
}

TEST_F(LocalFileTest, FailedTransfersReportZero) {
  os::SetFileFaultHookForTesting([](const std::string&, bool write, int64_t, os::DWORD) {
    return write ? os::ERROR_DISK_FULL : os::ERROR_SUCCESS;
  });
  EXPECT_FALSE(file_->Write(0, 0, 3, "abc", nullptr));
  os::OVERLAPPED ov;
  ASSERT_TRUE(file_->Write(0, 0, 3, "abc", &ov));  // issued; the failure comes with the result
  os::DWORD bytes;
  EXPECT_FALSE(os::GetOverlappedResult(file_->GetHandle(), &ov, &bytes, 1));
  // The hook's error code comes back through GetLastError once the overlapped result fails.
  EXPECT_EQ(os::ERROR_DISK_FULL, os::GetLastError());
  EXPECT_EQ("", Content());
}

}  // namespace
}  // namespace comm
