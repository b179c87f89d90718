#include "communication/store/comm_local.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "communication/comm.h"
#include "communication/disk_link_target.h"
#include "communication/store/directory_document.h"
#include "communication/tests/host_files.h"
#include "communication/tests/net_test_support.h"
#include "communication/tests/test_doubles.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/os/drives.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace comm {
namespace {

namespace fs = std::filesystem;

using test_files::ReadHostFile;
using test_files::WriteHostFile;

// Every entry below a folder with its content (files) or a marker (folders, links).
std::map<std::string, std::string> Snapshot(const fs::path& top) {
  std::map<std::string, std::string> entries;
  // Symlinks are recorded with their target and are not followed, so a link out of the store
  // appears once and nothing is read through it.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (fs::is_symlink(fs::symlink_status(p))) {
      entries[p.string()] = "link->" + fs::read_symlink(p).string();
      it.disable_recursion_pending();
    } else if (fs::is_directory(p)) {
      entries[p.string()] = "<dir>";
    } else {
      entries[p.string()] = ReadHostFile(p);
    }
  }
  return entries;
}

// Splits the 64-bit offset into the low and high words that IFile takes, and passes no OVERLAPPED.
bool WriteAll(IFile* file, uint64_t offset, const std::string& data) {
  return file->Write(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                     static_cast<os::DWORD>(data.size()), data.data(), nullptr);
}

// Gives back marker strings in place of content when a step fails, so a failing test shows which
// step it was.
std::string ReadAll(IFile* file) {
  int64_t size = 0;
  if (!file->GetSize(&size)) return "<no size>";
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0 && !file->Read(0, 0, static_cast<os::DWORD>(size), data.data(), nullptr)) return "<no read>";
  return data;
}

// A store over two temporary data disks: D: (root and disk 0) and E: (disk 1), with a
// folder beside them that nothing may touch.
class CommLocalTest : public ::testing::Test {
 protected:
  // Drive X holds a file outside the store, and the tests check that it is left intact.
  void SetUp() override {
    machine_folder_ = std::make_unique<os::testing::TempMachineFolder>("comm_local_test");
    ASSERT_TRUE(machine_folder_->ok());
    machine_ = machine_folder_->path();
    ASSERT_FALSE(machine_folder_->AddDrive('D', "d").empty());
    ASSERT_FALSE(machine_folder_->AddDrive('E', "e").empty());
    ASSERT_FALSE(machine_folder_->AddDrive('X', "outside").empty());
    WriteHostFile(machine_ / "outside" / "secret.bin", "secret");

    store_ = CreateComm("file\\D:\\pelmar\\", 1);
    ASSERT_NE(nullptr, store_);
    // Disk 0 shares the store root on D: and disk 1 is E:; the empty entries leave disks 2 and 3
    // without a root.
    const std::string roots[4] = {"D:\\pelmar\\", "E:\\pelmar\\", "", ""};
    ASSERT_TRUE(store_->SetDisks(1, roots));
    store_->SetCANController(&controller_);
  }

  void TearDown() override {
    if (store_) store_->Release();
    machine_folder_.reset();
  }

  fs::path root() const { return machine_ / "d" / "pelmar"; }
  std::unique_ptr<os::testing::TempMachineFolder> machine_folder_;
  fs::path disk1() const { return machine_ / "e" / "pelmar"; }

  // The store's listing, parsed; kept until the next one.
  DirectoryDocument& Listing() {
    std::string text;
    EXPECT_TRUE(store_->GetDirectoryXML(text));
    // Each call replaces listing_, so a reference from an earlier Listing() dangles after the next
    // call; each test uses a result before it calls again.
    listing_ = std::make_unique<DirectoryDocument>();
    EXPECT_TRUE(listing_->LoadText(text)) << text;
    return *listing_;
  }
  static std::string Attribute(XmlNode node, const char* name) { return node.attribute(name).value(); }
  static XmlNode Child(XmlNode parent, const char* name) {
    for (XmlNode child = parent.first_child(); child; child = child.next_sibling()) {
      // Matches the Name attribute exactly; since the listing writes names in upper case, tests
      // look up "CAN0.FRAME" rather than "can0.frame".
      if (Attribute(child, "Name") == name) return child;
    }
    return XmlNode();
  }

  fs::path machine_;
  test_doubles::CANNotifyController controller_;
  IComm* store_ = nullptr;
  std::unique_ptr<DirectoryDocument> listing_;
};

TEST(CreateCommTest, StoreKindsAndRoots) {
  os::testing::TempMachineFolder machine_folder("create_comm_test");
  ASSERT_TRUE(machine_folder.ok());
  const fs::path machine = machine_folder.path();
  ASSERT_FALSE(machine_folder.AddDrive('D', "d").empty());

  EXPECT_EQ(nullptr, CreateComm("file\\", 1));
  EXPECT_EQ(nullptr, CreateComm("file", 1));
  EXPECT_EQ(nullptr, CreateComm("other\\D:\\x", 1));
  // When the second argument is 0, a missing root is refused and not created; with 1, as further
  // below, it is created along with its parents.
  EXPECT_EQ(nullptr, CreateComm("file\\D:\\missing\\", 0));
  EXPECT_FALSE(fs::exists(machine / "d" / "missing"));
  // A root that is not a drive folder would follow the current folder.
  EXPECT_EQ(nullptr, CreateComm("file\\relative\\pelmar\\", 1));
  EXPECT_EQ(nullptr, CreateComm("file\\Q:\\pelmar\\", 1));
  // A remote store that cannot connect is none (a port that refuses, whatever else runs here).
  net_test::ClosedLoopbackPort closed;
  ASSERT_NE(0, closed.port());
  EXPECT_EQ(nullptr, CreateComm("net\\127.0.0.1@" + std::to_string(closed.port()), 0));
  EXPECT_EQ(nullptr, CreateComm("usb\\0", 0));

  // The kind in any case; the root is taken in lower case and made with its parents.
  IComm* store = CreateComm("FILE\\D:\\Data\\Pelmar\\\\", 1);
  ASSERT_NE(nullptr, store);
  EXPECT_TRUE(fs::is_directory(machine / "d" / "data" / "pelmar"));
  // The doubled trailing separator collapses and the text is lowered, so "FILE\D:\Data\Pelmar\\"
  // becomes "d:\data\pelmar\".
  EXPECT_EQ("d:\\data\\pelmar\\", static_cast<CCommLocal*>(store)->root());
  EXPECT_TRUE(store->IsConnected());
  EXPECT_TRUE(store->Connect());
  store->Release();
  store = CreateComm("file\\d:\\data\\pelmar", 0);
  ASSERT_NE(nullptr, store);
  store->Release();
}

TEST_F(CommLocalTest, RecordingProjectOverTwoDataDisks) {
  controller_.SetChannelEnabled(0, true);
  controller_.SetChannelEnabled(2, true);
  // With channels 0 and 2 enabled and the controller recording, the next created directory becomes
  // the running project with ValidChannel "0,2,".
  controller_.SetRecording(true);
  ASSERT_TRUE(store_->CreateDirectory("CAN20131105093007"));
  EXPECT_TRUE(fs::is_directory(root() / "CAN20131105093007"));

  // Channel files in the project folder.
  IFile* frame = store_->OpenFile("CAN20131105093007\\can0.frame", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(WriteAll(frame, 0, std::string(80, 'f')));
  // Both offset words set to 0xFFFFFFFF mark an append: the 40 bytes land after the 80 already
  // written, giving the 120 bytes the listing reports.
  ASSERT_TRUE(frame->Write(0xFFFFFFFF, 0xFFFFFFFF, 40, std::string(40, 'g').data(), nullptr));
  EXPECT_EQ(std::string(80, 'f') + std::string(40, 'g'), ReadAll(frame));

  // Raw waveform files: links in the project, real files on disk 0 and disk 1.
  IFile* wave0 = store_->OpenFile("CAN20131105093007\\wave0.bin@disk0", os::CREATE_ALWAYS);
  IFile* wave1 = store_->OpenFile("CAN20131105093007/wave1.bin@disk1", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, wave0);
  ASSERT_NE(nullptr, wave1);
  ASSERT_TRUE(WriteAll(wave0, 0, "block-on-disk-0"));
  ASSERT_TRUE(WriteAll(wave1, 0, "block-on-disk-1!"));
  // The project holds a small text file that names the real file: the disk root, then the project
  // and entry joined by '_'. The data itself lives on that disk.
  EXPECT_EQ("D:\\pelmar\\CAN20131105093007_wave0.bin@disk0",
            ReadHostFile(root() / "CAN20131105093007" / "wave0.bin@disk0"));
  EXPECT_EQ("E:\\pelmar\\CAN20131105093007_wave1.bin@disk1",
            ReadHostFile(root() / "CAN20131105093007" / "wave1.bin@disk1"));
  EXPECT_EQ("block-on-disk-0", ReadHostFile(root() / "CAN20131105093007_wave0.bin@disk0"));
  EXPECT_EQ("block-on-disk-1!", ReadHostFile(disk1() / "CAN20131105093007_wave1.bin@disk1"));
  EXPECT_TRUE(store_->PathExists("CAN20131105093007"));
  EXPECT_TRUE(store_->PathExists("CAN20131105093007\\wave1.bin@disk1"));
  EXPECT_FALSE(store_->PathExists("CAN20131105093007\\can1.frame"));

  // The listing: the running project with its channels, sizes of the real files.
  DirectoryDocument& doc = Listing();
  XmlNode project = Child(doc.root(), "CAN20131105093007");
  ASSERT_TRUE(project);
  EXPECT_EQ("1", Attribute(project, "Running"));
  EXPECT_EQ("0,2,", Attribute(project, "ValidChannel"));
  EXPECT_EQ("120", Attribute(Child(project, "CAN0.FRAME"), "FileSize"));
  // A link entry is listed with the size of the data file it names on its disk (15 and 16 bytes),
  // not the size of its own text.
  EXPECT_EQ("15", Attribute(Child(project, "WAVE0.BIN@DISK0"), "FileSize"));
  EXPECT_EQ("16", Attribute(Child(project, "WAVE1.BIN@DISK1"), "FileSize"));
  EXPECT_NE("", Attribute(Child(project, "CAN0.FRAME"), "LastWriteTime"));
  // This lookup ignores letter case, unlike Child.
  EXPECT_TRUE(store_->IsDirectoryRunning("can20131105093007"));

  // The project that records is not deleted under the recording engine.
  auto before = Snapshot(machine_);
  EXPECT_FALSE(store_->DeleteDirectory("CAN20131105093007"));
  EXPECT_FALSE(store_->DeleteDirectory("can20131105093007"));
  // The equal snapshots show that the refused deletes touched nothing anywhere in the machine
  // folder.
  EXPECT_EQ(before, Snapshot(machine_));

  // Reopened after the recording, through the links.
  controller_.SetRecording(false);
  // CloseAllFiles gives up every file the store holds, so the link below is opened afresh.
  ASSERT_TRUE(store_->CloseAllFiles());
  IFile* again = store_->OpenFile("can20131105093007\\WAVE1.BIN@DISK1", os::OPEN_EXISTING);
  ASSERT_NE(nullptr, again);
  EXPECT_EQ("block-on-disk-1!", ReadAll(again));
  ASSERT_TRUE(store_->CloseFile(again));
  // The flag follows the controller at the next listing.
  EXPECT_TRUE(store_->IsDirectoryRunning("CAN20131105093007"));
  // The listing refreshes the running flag from the controller, which has stopped, so
  // IsDirectoryRunning turns false only after this call.
  EXPECT_EQ("0", Attribute(Child(Listing().root(), "CAN20131105093007"), "Running"));
  EXPECT_FALSE(store_->IsDirectoryRunning("CAN20131105093007"));

  // Deleting the project also removes its link targets on both disks, while the file outside the
  // store stays as it was.
  ASSERT_TRUE(store_->DeleteDirectory("CAN20131105093007"));
  EXPECT_FALSE(fs::exists(root() / "CAN20131105093007"));
  EXPECT_FALSE(fs::exists(root() / "CAN20131105093007_wave0.bin@disk0"));
  EXPECT_FALSE(fs::exists(disk1() / "CAN20131105093007_wave1.bin@disk1"));
  EXPECT_FALSE(Listing().FindDirectory("CAN20131105093007"));
  EXPECT_EQ("secret", ReadHostFile(machine_ / "outside" / "secret.bin"));
  // A project that is not there is deleted already.
  EXPECT_TRUE(store_->DeleteDirectory("CAN20131105093007"));
}

TEST_F(CommLocalTest, OneFileObjectPerPathCountedUntilTheLastClose) {
  ASSERT_TRUE(store_->CreateDirectory("P"));
  IFile* first = store_->OpenFile("P\\can1.time", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(WriteAll(first, 0, "kept"));
  // The same file in other letter case; an open file is not truncated again.
  IFile* second = store_->OpenFile("p\\CAN1.TIME", os::CREATE_ALWAYS);
  // Both names reach one object, and the store counts the two opens against it.
  EXPECT_EQ(first, second);
  EXPECT_EQ("kept", ReadAll(second));

  EXPECT_TRUE(store_->CloseFile(first));
  EXPECT_EQ("kept", ReadAll(second));  // still open
  EXPECT_TRUE(store_->CloseFile(second));
  // Each open is matched by one CloseFile; a third close finds no entry and fails, while nullptr
  // is accepted.
  EXPECT_FALSE(store_->CloseFile(second));  // not the store's any more
  EXPECT_TRUE(store_->CloseFile(nullptr));
  EXPECT_EQ(nullptr, store_->OpenFile("P\\missing.frame", os::OPEN_EXISTING));
  EXPECT_FALSE(store_->GetChannelStatistics(nullptr));
}

TEST_F(CommLocalTest, CloseAllFilesLeavesHeldObjectsFailingUntilGivenBack) {
  ASSERT_TRUE(store_->CreateDirectory("P"));
  IFile* held = store_->OpenFile("P\\can1.frame", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, held);
  ASSERT_EQ(held, store_->OpenFile("P\\can1.frame", os::OPEN_EXISTING));
  ASSERT_TRUE(WriteAll(held, 0, "data"));
  // CloseAllFiles closes the file even though two opens are still outstanding, yet the object
  // stays usable by its holder.
  EXPECT_TRUE(store_->CloseAllFiles());

  // A holder such as a running index builder gets failures, never a freed object.
  char buffer[4];
  EXPECT_FALSE(held->Read(0, 0, sizeof(buffer), buffer, nullptr));
  EXPECT_FALSE(held->Write(0, 0, 4, "more", nullptr));
  int64_t size = 7;
  EXPECT_FALSE(held->GetSize(&size));
  // GetSize clears *size before it fails, so the caller never keeps a stale value.
  EXPECT_EQ(0, size);
  EXPECT_EQ(os::INVALID_HANDLE_VALUE, held->GetHandle());
  // The path opens anew; the old object is no longer the store's.
  IFile* fresh = store_->OpenFile("P\\can1.frame", os::OPEN_EXISTING);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ("data", ReadAll(fresh));
  // The store no longer lists the held object, so closing it fails each time and leaves the fresh
  // object open.
  EXPECT_FALSE(store_->CloseFile(held));
  EXPECT_FALSE(store_->CloseFile(held));
  EXPECT_TRUE(store_->CloseFile(fresh));
}

TEST_F(CommLocalTest, WithoutDataDisksLinksArePlainFilesInTheProject) {
  // A root that is not a drive folder is refused, never made below the current folder.
  const fs::path cwd = fs::current_path();
  // Moving the current folder into the machine folder lets the test check that a relative root
  // would create nothing there; the folder is restored right after.
  fs::current_path(machine_);
  const std::string relative[4] = {"D:\\pelmar\\", "pelmar\\", "", ""};
  EXPECT_FALSE(store_->SetDisks(1, relative));
  EXPECT_FALSE(store_->GetDisksEnabled());
  EXPECT_FALSE(fs::exists(machine_ / "pelmar"));
  fs::current_path(cwd);

  const std::string one_disk[4] = {"D:\\pelmar\\", "", "", ""};
  // Given 0, SetDisks reports failure and data disks stay off; from then on, "@disk" names become
  // plain files in the project.
  EXPECT_FALSE(store_->SetDisks(0, one_disk));
  EXPECT_FALSE(store_->GetDisksEnabled());
  ASSERT_TRUE(store_->CreateDirectory("P"));
  IFile* wave = store_->OpenFile("P\\wave0.bin@disk0", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, wave);
  ASSERT_TRUE(WriteAll(wave, 0, "plain"));
  store_->CloseFile(wave);
  // With disks off, the "@disk0" suffix is dropped on disk: the data goes to wave0.bin, and
  // opening the "@disk0" name finds it again.
  EXPECT_EQ("plain", ReadHostFile(root() / "P" / "wave0.bin"));
  EXPECT_FALSE(fs::exists(root() / "P" / "wave0.bin@disk0"));
  IFile* read = store_->OpenFile("P\\wave0.bin@disk0", os::OPEN_EXISTING);
  ASSERT_NE(nullptr, read);
  EXPECT_EQ("plain", ReadAll(read));
}

TEST_F(CommLocalTest, HostileNamesAreRefusedWithNothingChangedOnDisk) {
  ASSERT_TRUE(store_->CreateDirectory("P"));
  IFile* frame = store_->OpenFile("P\\can0.frame", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(WriteAll(frame, 0, "frames"));
  store_->CloseFile(frame);
  // A project folder that leads out of the store, and links that name another file.
  fs::create_symlink(machine_ / "outside", root() / "Escape");
  fs::create_directories(root() / "Q");
  // These links name a file outside the store, a file of another project, and a target on disk 2,
  // which has no root.
  WriteHostFile(root() / "Q" / "wave0.bin@disk0", "X:\\secret.bin");
  WriteHostFile(root() / "Q" / "wave1.bin@disk1", "D:\\pelmar\\P\\can0.frame");
  WriteHostFile(root() / "Q" / "wave2.bin@disk2", "D:\\pelmar\\Q_wave2.bin@disk2");
  fs::create_symlink(machine_ / "outside" / "secret.bin", root() / "Q" / "sneaky.frame");
  const auto before = Snapshot(machine_);

  // Each of these names is refused by every call. They include empty, "." and ".." components,
  // rooted, drive, UNC and "\\?\" forms, a stream, an embedded NUL kept by the explicit length 14,
  // control characters, quotes, doubled or trailing separators, and the symlinked folder.
  const std::string names[] = {
      "",
      ".",
      "..",
      "..\\outside",
      "../outside",
      "P\\..",
      "P\\..\\..\\..\\outside\\secret.bin",
      "\\pelmar",
      "/etc",
      "C:\\Windows",
      "X:\\secret.bin",
      "d:P",
      "\\\\?\\D:\\pelmar\\P",
      "\\\\server\\share\\P",
      "P\\can0.frame:stream",
      std::string("P\0\\can0.frame", 14),
      "P\\can0\n.frame",
      "P\x1b",
      "P\\\"x\"",
      "P\\\\can0.frame",
      "P\\",
      "Escape",
      "Escape\\secret.bin",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_FALSE(store_->CreateDirectory(name));
    EXPECT_FALSE(store_->DeleteDirectory(name));
    EXPECT_FALSE(store_->PathExists(name));
    // All three dispositions are tried, so the refusal happens before any file is opened or
    // created.
    for (os::DWORD disposition : {os::CREATE_ALWAYS, os::OPEN_EXISTING, os::OPEN_ALWAYS}) {
      EXPECT_EQ(nullptr, store_->OpenFile(name, disposition));
    }
    EXPECT_EQ(nullptr, store_->CreateIndexBuilder(name, 0));
  }
  // Links are confirmed against the target their name gives, and a link to a data disk that
  // is not there fails.
  for (const char* link : {"Q\\wave0.bin@disk0", "Q\\wave1.bin@disk1", "Q\\wave2.bin@disk2"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(nullptr, store_->OpenFile(link, os::OPEN_EXISTING));
  }
  // A link on disk 2 or disk 3 cannot be created, since neither disk was given a root.
  EXPECT_EQ(nullptr, store_->OpenFile("Q\\wave2.bin@disk2", os::CREATE_ALWAYS));
  EXPECT_EQ(nullptr, store_->OpenFile("Q\\wave3.bin@disk3", os::CREATE_ALWAYS));
  // A symlinked file inside a project is refused even though its name is well formed.
  EXPECT_EQ(nullptr, store_->OpenFile("Q\\sneaky.frame", os::OPEN_EXISTING));
  EXPECT_EQ(before, Snapshot(machine_));

  // A fresh listing shows neither the way out nor what the redirected links name.
  IComm* fresh = CreateComm("file\\D:\\pelmar\\", 0);
  ASSERT_NE(nullptr, fresh);
  const std::string roots[4] = {"D:\\pelmar\\", "E:\\pelmar\\", "", ""};
  fresh->SetDisks(1, roots);
  std::string text;
  ASSERT_TRUE(fresh->GetDirectoryXML(text));
  fresh->Release();
  DirectoryDocument doc;
  ASSERT_TRUE(doc.LoadText(text));
  EXPECT_FALSE(doc.FindDirectory("ESCAPE"));
  XmlNode q = Child(doc.root(), "Q");
  ASSERT_TRUE(q);
  EXPECT_FALSE(Child(q, "SNEAKY.FRAME"));
  // A redirected link is listed with the size of its own text, the length of "X:\secret.bin",
  // never the size of what it names.
  EXPECT_EQ(std::to_string(std::string("X:\\secret.bin").size()), Attribute(Child(q, "WAVE0.BIN@DISK0"), "FileSize"));

  // Deleting a project with redirected links removes the links, never what they name.
  fs::remove(root() / "Q" / "sneaky.frame");
  ASSERT_TRUE(store_->DeleteDirectory("Q"));
  EXPECT_EQ("secret", ReadHostFile(machine_ / "outside" / "secret.bin"));
  EXPECT_EQ("frames", ReadHostFile(root() / "P" / "can0.frame"));
  // A project that holds a way out is left alone.
  fs::create_symlink(machine_ / "outside", root() / "P" / "sub");
  EXPECT_FALSE(store_->DeleteDirectory("P"));
  EXPECT_EQ("secret", ReadHostFile(machine_ / "outside" / "secret.bin"));
}

TEST_F(CommLocalTest, DeleteIsRefusedWhileTwoNetworkClientsAreConnected) {
  ASSERT_TRUE(store_->CreateDirectory("A"));
  ASSERT_TRUE(store_->CreateDirectory("B"));
  // SetRemoteClient counts connections. The two calls with 1 make two clients, and deletes are
  // refused. Each 0 takes one client away and the count stops at 0, so after the extra 0 a single
  // new client still allows deletes.
  store_->SetRemoteClient(1);
  store_->SetRemoteClient(1);
  EXPECT_FALSE(store_->DeleteDirectory("A"));
  store_->SetRemoteClient(0);
  EXPECT_TRUE(store_->DeleteDirectory("A"));
  store_->SetRemoteClient(0);
  store_->SetRemoteClient(0);  // never below 0
  store_->SetRemoteClient(1);
  EXPECT_TRUE(store_->DeleteDirectory("B"));
}

TEST_F(CommLocalTest, CreatedDirectoriesInTheListing) {
  ASSERT_TRUE(fs::create_directories(root() / "old" / "inner"));
  WriteHostFile(root() / "old" / "can0.frame", std::string(40, 'x'));
  WriteHostFile(root() / "old" / "config.xml", "<x/>");
  // This file sits two levels below the project and must not be listed.
  WriteHostFile(root() / "old" / "inner" / "can1.frame", "");
  controller_.SetRecording(true);
  DirectoryDocument& first = Listing();
  XmlNode old_project = Child(first.root(), "OLD");
  ASSERT_TRUE(old_project);
  EXPECT_TRUE(Child(old_project, "CAN0.FRAME"));
  EXPECT_FALSE(Child(old_project, "CONFIG.XML"));           // not a recording file
  EXPECT_FALSE(Child(old_project, "INNER").first_child());  // two levels only
  EXPECT_EQ("", Attribute(old_project, "Running"));

  controller_.SetChannelEnabled(1, true);
  ASSERT_TRUE(store_->CreateDirectory("NEW"));
  // Existing: success without any change.
  ASSERT_TRUE(store_->CreateDirectory("new"));
  ASSERT_TRUE(store_->CreateDirectory("old"));
  DirectoryDocument& second = Listing();
  XmlNode created = Child(second.root(), "NEW");
  ASSERT_TRUE(created);
  EXPECT_EQ("1", Attribute(created, "Running"));
  // ValidChannel follows the channels enabled when the directory was created, here only channel 1.
  EXPECT_EQ("1,", Attribute(created, "ValidChannel"));
  EXPECT_EQ("0", Attribute(Child(second.root(), "OLD"), "Running"));

  // The current project's growing files show up at every listing.
  IFile* file = store_->OpenFile("NEW\\can1.frame", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, file);
  ASSERT_TRUE(WriteAll(file, 0, std::string(40, 'r')));
  EXPECT_EQ("40", Attribute(Child(Child(Listing().root(), "NEW"), "CAN1.FRAME"), "FileSize"));
  // GetConfig is called once in all, when NEW is created; the listings do not ask the controller
  // again.
  EXPECT_EQ(1, controller_.CallCount("GetConfig"));
}

// The recording simulator fills only the records the selector names, as a device does.
TEST_F(CommLocalTest, CreatedProjectListsTheSimulatorsEnabledChannels) {
  CPelmarSimulate::Options options;
  options.ring_frames = 16;
  options.block_size = 4096;
  options.block_count = 1;
  CPelmarSimulate* simulator = new CPelmarSimulate(options);
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  config.can[0].enable = 1;
  config.can[2].enable = 1;
  // kConfigSelectAll makes the simulator take every part of this config, including the enabled
  // channels the store then reads.
  ASSERT_TRUE(simulator->SetConfig(config));
  store_->SetCANController(simulator);

  ASSERT_TRUE(store_->CreateDirectory("SIMULATED"));
  EXPECT_EQ("0,2,", Attribute(Child(Listing().root(), "SIMULATED"), "ValidChannel"));
  // The controller is taken off the store before the simulator is released, so the store keeps no
  // pointer to it.
  store_->SetCANController(nullptr);
  simulator->Release();
}

TEST_F(CommLocalTest, ThreadsShareFilesThroughTheStoreLock) {
  ASSERT_TRUE(store_->CreateDirectory("P"));
  constexpr int kThreads = 4;
  constexpr int kAppends = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      const std::string record(40, 'r');
      for (int i = 0; i < kAppends; ++i) {
        IFile* file = store_->OpenFile("P\\can0.frame", os::OPEN_ALWAYS);
        ASSERT_NE(nullptr, file);
        // Four threads each open, append and close the file 100 times. No append may overlap
        // another or be lost: 4 × 100 × 40 = 16000 bytes.
        EXPECT_TRUE(file->Write(0xFFFFFFFF, 0xFFFFFFFF, 40, record.data(), nullptr));
        EXPECT_TRUE(store_->CloseFile(file));
      }
    });
  }
  // A fifth thread lists and queries the store at the same time, competing with the writers for
  // the store lock.
  threads.emplace_back([this] {
    for (int i = 0; i < 20; ++i) {
      std::string text;
      EXPECT_TRUE(store_->GetDirectoryXML(text));
      store_->IsDirectoryRunning("P");
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(static_cast<uintmax_t>(kThreads * kAppends * 40), fs::file_size(root() / "P" / "can0.frame"));
}

TEST_F(CommLocalTest, DeleteByOtherLetterCaseKeepsTheListedElement) {
  fs::create_directories(root() / "OLD");
  ASSERT_TRUE(Listing().FindDirectory("OLD"));
  // The folder on disk is removed even though the name differs in letter case.
  ASSERT_TRUE(store_->DeleteDirectory("old"));
  EXPECT_FALSE(fs::exists(root() / "OLD"));
  // The element is looked up by its exact name only.
  EXPECT_TRUE(Listing().FindDirectory("OLD"));
}

TEST_F(CommLocalTest, DeletingTheStoreRootIsImpossible) {
  ASSERT_TRUE(store_->CreateDirectory("P"));
  // Empty, ".", a bare separator and "P\.." would all name the root, and each is refused.
  for (const char* name : {".", "", "\\", "P\\.."}) {
    EXPECT_FALSE(store_->DeleteDirectory(name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(root() / "P"));
}

// An index builder whose destruction needs the store from another thread, as a builder
// that stops its worker does.
class FakeBuilder : public IIndexBuild {
 public:
  FakeBuilder(IComm* store, std::atomic<int>* alive) : store_(store), alive_(alive) { ++*alive_; }
  ~FakeBuilder() override {
    // The destructor makes a store call on another thread and waits for it, so the test finishes
    // only if the store releases builders without holding its lock.
    std::thread worker([this] { store_->PathExists("P"); });
    worker.join();
    --*alive_;
  }
  double GetProgress() override { return 0; }
  os::BOOL SetFilter(const IndexFilter*) override { return 1; }
  os::BOOL GetFilter(IndexFilter*) override { return 1; }
  IFile* GetIdxFile() override { return nullptr; }
  IFile* GetHeadFile() override { return nullptr; }
  os::BOOL Start() override { return 1; }
  os::BOOL Stop() override { return 1; }

 private:
  IComm* store_;
  std::atomic<int>* alive_;
};

// Counts the fake builders alive: it is raised in the constructor and lowered at the end of the
// destructor.
std::atomic<int> g_builders_alive{0};
std::string g_last_prefix;

// Records the prefix the store passed, and gives nullptr for prefixes holding "nofiles" so the
// test can check how a factory failure is handled.
IIndexBuild* MakeFakeBuilder(IComm* store, const std::string&, const std::string& prefix, int) {
  g_last_prefix = prefix;
  if (prefix.find("nofiles") != std::string::npos) return nullptr;
  return new FakeBuilder(store, &g_builders_alive);
}

TEST_F(CommLocalTest, IndexBuildersOnePerChannelReleasedOutsideTheLock) {
  // The library's own factory comes back whatever happens here.
  struct FactoryRestorer {
    // Installs the fake factory and keeps the previous one, which the destructor puts back even
    // when an assertion returns early.
    LocalIndexBuilderFactory real = SetLocalIndexBuilderFactory(&MakeFakeBuilder);
    ~FactoryRestorer() { SetLocalIndexBuilderFactory(real); }
  } restorer;
  ASSERT_TRUE(store_->CreateDirectory("P"));
  IIndexBuild* builder = store_->CreateIndexBuilder("P\\can3.", 3);
  ASSERT_NE(nullptr, builder);
  EXPECT_EQ("P\\can3.", g_last_prefix);
  // The same prefix in other letter case gives back the same builder as a second reference, so
  // only one builder is alive.
  EXPECT_EQ(builder, store_->CreateIndexBuilder("p\\CAN3.", 3));
  EXPECT_EQ(1, g_builders_alive);

  for (auto [prefix, channel] : std::initializer_list<std::pair<const char*, int>>{
           {"P\\can3.", 2}, {"P\\can8.", 8}, {"P\\can3", 3}, {"P\\wave3.", 3}, {"P", 0}, {"P\\can-1.", -1}}) {
    EXPECT_EQ(nullptr, store_->CreateIndexBuilder(prefix, channel)) << prefix << " " << channel;
  }
  // When the factory gives nullptr, CreateIndexBuilder gives nullptr too.
  EXPECT_EQ(nullptr, store_->CreateIndexBuilder("nofiles\\can0.", 0));

  EXPECT_TRUE(store_->ReleaseIndexBuilder(builder));
  EXPECT_EQ(1, g_builders_alive);
  // The second release drops the last reference and destroys the builder; a third release finds
  // nothing, while nullptr is accepted.
  EXPECT_TRUE(store_->ReleaseIndexBuilder(builder));
  EXPECT_EQ(0, g_builders_alive);
  EXPECT_FALSE(store_->ReleaseIndexBuilder(builder));
  EXPECT_TRUE(store_->ReleaseIndexBuilder(nullptr));

  // Builders still given out when the store goes are ended with it.
  ASSERT_NE(nullptr, store_->CreateIndexBuilder("P\\can0.", 0));
  // Releasing the store destroys the builder still given out, with no release call for it.
  store_->Release();
  store_ = nullptr;
  EXPECT_EQ(0, g_builders_alive);
}

TEST_F(CommLocalTest, StoreWrapperForwardsAndNotifiesDeletes) {
  // The wrapper forwards calls to the store and posts one notification after a successful delete;
  // a refused delete posts nothing.
  test_doubles::CANCommLocalNotify wrapper(store_, &controller_);
  controller_.Update([](test_doubles::CANNotifyController::State& s) {
    s.recording = true;
    s.frame_counts[2] = 7;
    s.error_counts[2] = 1;
  });
  ASSERT_TRUE(wrapper.CreateDirectory("P"));
  ChannelStatistics statistics[8] = {};
  ASSERT_TRUE(wrapper.GetChannelStatistics(statistics));
  EXPECT_EQ(7u, statistics[2].frames);
  EXPECT_EQ(1u, statistics[2].error_frames);
  EXPECT_FALSE(wrapper.DeleteDirectory("P"));
  EXPECT_TRUE(wrapper.posted().empty());
  controller_.SetRecording(false);
  EXPECT_TRUE(wrapper.DeleteDirectory("P"));
  ASSERT_EQ(1u, wrapper.posted().size());
  EXPECT_EQ(std::make_pair(2029u, 4u), wrapper.posted()[0]);
}

TEST_F(CommLocalTest, LinkTargetsOfDifferentProjectsNeverMeet) {
  // Joined as they stand, "a" + "b_c.bin@disk1" and "a_b" + "c.bin@disk1" would name one file.
  ASSERT_TRUE(store_->CreateDirectory("a"));
  ASSERT_TRUE(store_->CreateDirectory("a_b"));
  IFile* first = store_->OpenFile("a\\b_c.bin@disk1", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(WriteAll(first, 0, "first"));
  store_->CloseFile(first);
  IFile* second = store_->OpenFile("a_b\\c.bin@disk1", os::CREATE_ALWAYS);
  ASSERT_NE(nullptr, second);
  ASSERT_TRUE(WriteAll(second, 0, "second"));
  store_->CloseFile(second);
  // A '_' inside a project or entry name is written as "%5F", so the joining '_' stays unique. "a"
  // with "b_c" gives "a_b%5Fc", while "a_b" with "c" gives "a%5Fb_c".
  EXPECT_EQ("E:\\pelmar\\a_b%5Fc.bin@disk1", ReadHostFile(root() / "a" / "b_c.bin@disk1"));
  EXPECT_EQ("E:\\pelmar\\a%5Fb_c.bin@disk1", ReadHostFile(root() / "a_b" / "c.bin@disk1"));
  EXPECT_EQ("first", ReadHostFile(disk1() / "a_b%5Fc.bin@disk1"));
  EXPECT_EQ("second", ReadHostFile(disk1() / "a%5Fb_c.bin@disk1"));
  // Deleting "a" removes only its own target, and the other project's file stays readable.
  EXPECT_TRUE(store_->DeleteDirectory("a"));
  EXPECT_FALSE(fs::exists(disk1() / "a_b%5Fc.bin@disk1"));
  IFile* kept = store_->OpenFile("a_b\\c.bin@disk1", os::OPEN_EXISTING);
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ("second", ReadAll(kept));
  store_->CloseFile(kept);

  // Names without "_" or "%" are what they always were.
  DiskLinkTargets plain = DiskLinkTargetNames("E:\\pelmar", "P", "wave1.bin@disk1");
  EXPECT_EQ("E:\\pelmar\\P_wave1.bin@disk1", plain.current);
  EXPECT_EQ("", plain.earlier);
  // '%' is escaped as "%25" too, so the project "50%_x" becomes "50%25%5Fx".
  EXPECT_EQ("E:\\pelmar\\50%25%5Fx_y%5Fw.bin@disk1",
            DiskLinkTargetNames("E:\\pelmar\\", "50%_x", "y_w.bin@disk1").current);
}

TEST_F(CommLocalTest, LinksWrittenBeforeTheEscapeStayReadable) {
  // Two earlier links that name one file: each reads it, and deleting one project leaves the
  // file to the other; once no other link names it, it goes with its project.
  for (const char* project : {"x", "x_y"}) fs::create_directories(root() / project);
  // Both links hold the plain, unescaped join, so both name x_y_z.bin@disk1 on disk 1.
  WriteHostFile(root() / "x" / "y_z.bin@disk1", "E:\\pelmar\\x_y_z.bin@disk1");
  WriteHostFile(root() / "x_y" / "z.bin@disk1", "E:\\pelmar\\x_y_z.bin@disk1");
  WriteHostFile(disk1() / "x_y_z.bin@disk1", "shared");
  for (const char* name : {"x\\y_z.bin@disk1", "x_y\\z.bin@disk1"}) {
    SCOPED_TRACE(name);
    IFile* file = store_->OpenFile(name, os::OPEN_EXISTING);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ("shared", ReadAll(file));
    store_->CloseFile(file);
  }
  std::string listing;
  ASSERT_TRUE(store_->GetDirectoryXML(listing));
  // The link's entry in the listing carries the shared file's 6 bytes.
  EXPECT_NE(std::string::npos, listing.find("FileSize=\"6\"")) << listing;
  EXPECT_TRUE(store_->DeleteDirectory("x"));
  // The file survives deleting x because x_y's link still names it; deleting x_y then removes it.
  EXPECT_TRUE(fs::exists(disk1() / "x_y_z.bin@disk1"));
  EXPECT_TRUE(store_->DeleteDirectory("x_y"));
  EXPECT_FALSE(fs::exists(disk1() / "x_y_z.bin@disk1"));
}

}  // namespace
}  // namespace comm
