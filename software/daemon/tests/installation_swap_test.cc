#include "daemon/installation_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/file_util.h"

namespace {

namespace sfs = std::filesystem;

// Whether anything was opened under the watch since the last call.
bool OpenedSinceLastLook(int watch) {
  alignas(inotify_event) char events[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool opened = false;
  while (::read(watch, events, sizeof events) > 0) opened = true;
  return opened;
}

// The staged tree belongs to the console user while the root service flushes it: that user may
// swap a folder of it for a link to any other folder, over and over, and put devices or FIFOs in
// it. The walk opens only the tree's own regular files and folders.
TEST(InstallationSwapTest, TheFlushWalkOpensNothingButTheTreesOwnFilesAndFolders) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const sfs::path staged = sfs::path(dir.path()) / "bin.new", outside = sfs::path(dir.path()) / "outside";
  sfs::create_directories(staged / "plugins");
  sfs::create_directories(outside);
  std::ofstream(staged / "plugins" / "x.so") << "plugin";
  std::ofstream(staged / "readme.txt") << "readme";
  std::ofstream(outside / "x.so") << "another user's file";
  ASSERT_EQ(0, ::mkfifo((staged / "fifo").c_str(), 0666));
  ASSERT_EQ(0, ::symlink(outside.c_str(), (staged / "link").c_str()));

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_LE(0, watch);
  // A watched folder reports the opens of itself and of what is in it.
  ASSERT_LE(0, ::inotify_add_watch(watch, outside.c_str(), IN_OPEN));
  const int fifo_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_LE(0, fifo_watch);
  ASSERT_LE(0, ::inotify_add_watch(fifo_watch, (staged / "fifo").c_str(), IN_OPEN));
  EXPECT_TRUE(SyncTree(staged.string()));
  EXPECT_FALSE(OpenedSinceLastLook(fifo_watch)) << "the FIFO was opened";
  EXPECT_FALSE(OpenedSinceLastLook(watch)) << "the link was followed";

  std::atomic<bool> stop{false};
  std::thread exchanger([&] {
    const std::string folder = (staged / "plugins").string(), link = (staged / "link").string();
    while (!stop) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  // Bounded in count and time; about a fifth of the walks met a swap between two lookups.
  int walks = 0, reaching_outside = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (walks < 5000 && std::chrono::steady_clock::now() < until) {
    SyncTree(staged.string());
    ++walks;
    if (OpenedSinceLastLook(watch)) ++reaching_outside;
  }
  stop = true;
  exchanger.join();
  EXPECT_EQ(0, reaching_outside) << "walks that opened the outside folder or its file, of " << walks;
  ::close(watch);
  ::close(fifo_watch);
}

}  // namespace
