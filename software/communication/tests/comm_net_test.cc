/*
 * Exercises the network store client end to end over loopback. CreateComm and CreateNetComm turn a
 * "net\host@port" specification into a store whose files, index builders and CAN controller are
 * reached through a service. The first fixture serves a temporary local store with a simulated
 * device, and its tests check the bytes that land on disk. The second fixture serves a FakeStore,
 * whose call log and open reference count show exactly which requests went out and when. A
 * ScriptedServer thread answers raw requests with malformed, partial, silent or endless replies,
 * to check that failed calls leave caller buffers untouched and that the next call connects again.
 */
#include "communication/store/comm_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/channel_files.h"
#include "communication/commands.h"
#include "communication/index_builder_factory.h"
#include "communication/net/net_service_impl.h"
#include "communication/tests/host_files.h"
#include "communication/tests/net_test_support.h"
#include "communication/tests/test_doubles.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/socket.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace comm {
namespace {

namespace fs = std::filesystem;
using namespace protocol;
using test_doubles::FakeStore;
using test_files::ReadHostFile;

using net_test::Eventually;
using net_test::Loopback;
using net_test::ServicePtr;
using net_test::ShortWaits;
using net_test::StartService;

using net_test::StorePtr;
using net_test::TempLocalStore;

// Builds the client specification for the loopback service; CommNetSpecTest below checks that
// malformed forms of it are refused.
std::string Spec(uint16_t port) { return "net\\127.0.0.1@" + std::to_string(port); }

// Up to twenty seconds: a loaded machine builds slowly.
constexpr int kBuildTries = 2000;

// Deterministic test bytes: the same size and seed always give the same content, so a file written
// through the store can be compared with what is read back or found on disk. Each byte is the low
// eight bits of a state mixed by three shift-xor steps; size 0 gives an empty vector.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// ---- Against the real service and the local store, with the recording simulator ----

class CommNetTest : public ::testing::Test {
 protected:
  // Builds the chain from the disk outward: temporary store, then the simulated device attached as
  // its controller, then a service over the store, then the client connected to the service's
  // port. A failing assert stops SetUp part way, which is why TearDown checks device_ before
  // releasing it.
  void SetUp() override {
    temp_ = std::make_unique<TempLocalStore>("comm_net_test");
    local_ = temp_->store();
    ASSERT_NE(nullptr, local_);
    CPelmarSimulate::Options options;
    options.ring_frames = 1024;
    options.block_size = 64 * 1024;
    options.block_count = 2;
    device_ = new CPelmarSimulate(options);
    local_->SetCANController(device_);
    service_ = StartService(local_);
    ASSERT_TRUE(service_);
    remote_.reset(CreateComm(Spec(service_->port()), 0));
    ASSERT_TRUE(remote_);
  }
  // Undoes SetUp in reverse: the client goes before the service it talks to, and the service
  // before the store directory it serves. The device is given back last through its own Release
  // call rather than deleted.
  void TearDown() override {
    remote_.reset();
    service_.reset();
    temp_.reset();
    if (device_) device_->Release();
  }
  fs::path root() const { return temp_->root(); }

  std::unique_ptr<TempLocalStore> temp_;
  IComm* local_ = nullptr;
  // Tests that swap the store's controller put this one back before they end.
  CPelmarSimulate* device_ = nullptr;
  ServicePtr service_;
  StorePtr remote_;
};

// Writes, sizes and reads back files of several sizes through the remote store, then compares the
// host copy, so both the wire path and the data reaching disk are covered.
TEST_F(CommNetTest, FilesOfEverySizeRoundTrip) {
  ASSERT_TRUE(remote_->CreateDirectory("P"));
  struct Case {
    const char* file;
    size_t size;
  };
  // Empty, one byte, past a power of two, and more than one request carries.
  for (Case c : {Case{"empty.bin", 0}, Case{"one.bin", 1}, Case{"mib.bin", (1u << 20) + 1},
                 Case{"large.bin", kRemoteTransferChunk + 3}}) {
    // Each case's seed is its size, so the four files differ in content as well as length; the
    // largest needs more than one transfer of kRemoteTransferChunk bytes.
    SCOPED_TRACE(c.file);
    const std::string name = std::string("P\\") + c.file;
    const std::vector<uint8_t> bytes = Pattern(c.size, static_cast<uint32_t>(c.size));
    IFile* file = remote_->OpenFile(name, os::CREATE_ALWAYS);
    ASSERT_NE(nullptr, file);
    // A remote file has no operating-system handle to hand out.
    EXPECT_EQ(os::INVALID_HANDLE_VALUE, file->GetHandle());
    ASSERT_TRUE(file->Write(0, 0, static_cast<os::DWORD>(bytes.size()), bytes.data(), nullptr));
    int64_t size = -1;
    ASSERT_TRUE(file->GetSize(&size));
    EXPECT_EQ(static_cast<int64_t>(c.size), size);
    // One byte longer than the file and filled with 0xEE, so a read that copied past the asked
    // length would change the last byte.
    std::vector<uint8_t> back(c.size + 1, 0xEE);
    ASSERT_TRUE(file->Read(0, 0, static_cast<os::DWORD>(c.size), back.data(), nullptr));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    EXPECT_EQ(0xEE, back[c.size]) << "nothing past the length asked";
    EXPECT_TRUE(remote_->CloseFile(file));
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == ReadHostFile(root() / "P" / c.file));
  }

  // Appends, a size change, and a read past the end that fails with the count it got.
  IFile* file = remote_->OpenFile("P\\one.bin", os::OPEN_EXISTING);
  ASSERT_NE(nullptr, file);
  // one.bin holds one byte; the write at kAppendOffsetWord appends "abc", giving four bytes, and
  // SetSize(3) cuts it to the first byte plus "ab". Reading 8 bytes from offset 1 then finds only
  // "ab": the call fails and OVERLAPPED::InternalHigh carries the 2 bytes it got.
  ASSERT_TRUE(file->Write(kAppendOffsetWord, kAppendOffsetWord, 3, "abc", nullptr));
  ASSERT_TRUE(file->SetSize(3, 0));
  char three[8] = {};
  os::OVERLAPPED overlapped;
  EXPECT_FALSE(file->Read(1, 0, 8, three, &overlapped));
  EXPECT_EQ(2u, overlapped.InternalHigh);
  EXPECT_EQ(0, std::memcmp(three, "ab", 2));
  EXPECT_TRUE(remote_->CloseFile(file));
}

// IsDirectoryRunning answers from the listing the client fetched last, not by asking. Before any
// listing it says no, and after the local store marks REC it still says no until GetDirectoryXML
// runs on the remote.
TEST_F(CommNetTest, ListingAndRunningMarkComeFromTheLastListing) {
  EXPECT_FALSE(remote_->IsDirectoryRunning("REC")) << "no listing yet";
  std::string text;
  // The local listing only shows that the store answers; its text is cleared before the remote
  // listing reuses the string.
  ASSERT_TRUE(local_->GetDirectoryXML(text));
  // The recording engine's view: the front-panel application's controller says it records.
  test_doubles::CANNotifyController recorder;
  recorder.SetRecording(true);
  local_->SetCANController(&recorder);
  ASSERT_TRUE(local_->CreateDirectory("REC"));  // the recorder's own project, marked while it records
  EXPECT_FALSE(remote_->IsDirectoryRunning("REC"));
  text.clear();
  ASSERT_TRUE(remote_->GetDirectoryXML(text));
  EXPECT_NE(std::string::npos, text.find("REC")) << text;
  // The lookup ignores case: the listing shows REC and the question asks about rec.
  EXPECT_TRUE(remote_->IsDirectoryRunning("rec")) << text;
  EXPECT_FALSE(remote_->IsDirectoryRunning("OTHER"));
  EXPECT_FALSE(remote_->PathExists("REC"));
  // Puts the fixture's device back before recorder goes out of scope, so the local store never
  // holds a pointer to a destroyed controller.
  local_->SetCANController(device_);
}

// Writes a frame file by hand, builds its index on the service side, and reads the resulting head
// file back through the remote builder.
TEST_F(CommNetTest, IndexIsBuiltOnTheRecorderAndReadThroughTheStore) {
  fs::create_directories(root() / "proj");
  // 3000 frames, 100000 apart in time stamp, cycling through the five identifiers 0x100 to 0x104,
  // so the index should hold five groups of 600.
  std::vector<_CAN_RECORD> frames(3000);
  for (size_t n = 0; n < frames.size(); ++n) {
    frames[n].time_stamp = n * 100000;
    frames[n].body.dlc = 8;
    frames[n].body.identifier = 0x100 + static_cast<uint32_t>(n % 5);
  }
  std::ofstream(root() / "proj" / "can0.frame", std::ios::binary)
      .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 40));
  // Created empty; the builder is given the shared prefix "proj\\can0." rather than one file name.
  std::ofstream(root() / "proj" / "can0.time", std::ios::binary).flush();

  IIndexBuild* builder = remote_->CreateIndexBuilder("proj\\can0.", 0);
  ASSERT_NE(nullptr, builder);
  // Asking again for the same prefix returns the same builder with one more reference, which the
  // release on the next line takes back, leaving one.
  EXPECT_EQ(builder, remote_->CreateIndexBuilder("proj\\can0.", 0));
  EXPECT_TRUE(remote_->ReleaseIndexBuilder(builder));
  IndexFilter filter{0, 0x7FF, nullptr};
  ASSERT_TRUE(builder->SetFilter(&filter));
  ASSERT_TRUE(builder->Start());
  // Start returns before the build ends, so progress is polled until it reports exactly 100.
  ASSERT_TRUE(Eventually([&] { return builder->GetProgress() == 100.0; }, kBuildTries));
  IndexFilter out{};
  ASSERT_TRUE(builder->GetFilter(&out));
  EXPECT_EQ(0u, out.enable);
  EXPECT_EQ(0x7FFu, out.size);
  EXPECT_EQ(nullptr, out.data);

  // The head file as the PC reads it: one group per identifier, every frame counted.
  IFile* head = builder->GetHeadFile();
  ASSERT_NE(nullptr, head);
  int64_t size = 0;
  ASSERT_TRUE(head->GetSize(&size));
  // Five identifiers give exactly five head records and nothing more.
  ASSERT_EQ(5 * static_cast<int64_t>(sizeof(IFrameIndexHead)), size);
  std::vector<IFrameIndexHead> heads(5);
  ASSERT_TRUE(head->Read(0, 0, static_cast<os::DWORD>(size), heads.data(), nullptr));
  uint64_t counted = 0;
  for (const IFrameIndexHead& h : heads) counted += h.count();
  EXPECT_EQ(frames.size(), counted);
  // The bytes read through the remote head file match the head file the build left on disk.
  EXPECT_EQ(ReadHostFile(root() / "proj" / "can0.head"),
            std::string(reinterpret_cast<const char*>(heads.data()), static_cast<size_t>(size)));
  // This release drops the last reference, so the count for the prefix falls to 0 and a further
  // release is refused.
  EXPECT_TRUE(remote_->ReleaseIndexBuilder(builder));
  EXPECT_EQ(0u, static_cast<CCommRemote*>(remote_.get())->BuilderReferences("proj\\can0."));
  EXPECT_FALSE(remote_->ReleaseIndexBuilder(builder)) << "no longer the store's";
}

// Drives the simulated device through the remote controller and compares the results with what the
// device reports directly.
TEST_F(CommNetTest, ControllerDrivesTheSimulatedDevice) {
  ICANController* controller = remote_->GetCANController();
  ASSERT_NE(nullptr, controller);
  // The store keeps one controller object and returns it on each call.
  EXPECT_EQ(controller, remote_->GetCANController());

  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  config.can[1].enable = 1;
  config.can[1].baud_rate = 500000;
  config.can[1].btr = 0x1C01;
  ASSERT_TRUE(controller->SetConfig(config));
  _PELMAR_CONFIG back{};
  ASSERT_TRUE(controller->GetConfig(back));
  const uint32_t enable = back.can[1].enable, rate = back.can[1].baud_rate;  // packed fields
  EXPECT_EQ(1u, enable);
  EXPECT_EQ(500000u, rate);
  _DEVICE_INFO expected{}, info{};
  ASSERT_TRUE(device_->GetPlateward(expected));
  // Filled with 0xAB first, so a call that returned true without writing would fail the
  // comparison.
  std::memset(&info, 0xAB, sizeof(info));
  ASSERT_TRUE(controller->GetPlateward(info));
  EXPECT_EQ(0, std::memcmp(&expected, &info, sizeof(info)));

  unsigned status = 0;
  ASSERT_TRUE(controller->GetDeviceStatus(status));
  EXPECT_TRUE(status & kDeviceStatusIdle);
  ASSERT_TRUE(controller->StartRecord());
  ASSERT_TRUE(controller->GetDeviceStatus(status));
  EXPECT_TRUE(status & kDeviceStatusRecording);
  // Recording shows only in the status word; IsRecording through the remote controller stays 0
  // while the device records.
  EXPECT_EQ(0, controller->IsRecording()) << "a PC learns the state from the status";
  EXPECT_EQ(0, controller->GetPendingFrameCount(1));
  ASSERT_TRUE(controller->StopRecord());
  ASSERT_TRUE(controller->GetDeviceStatus(status));
  EXPECT_TRUE(status & kDeviceStatusIdle);

  // No service answers the record reads: 0 and the outputs as they were.
  std::vector<_CAN_RECORD> records(3);
  // With nothing on the service side answering record reads, the call returns 0 and leaves the
  // vector at its three entries and the counters at 7.
  EXPECT_EQ(0, controller->ReadChannelFrames(1, 10, 0, &records));
  EXPECT_EQ(3u, records.size());
  uint64_t frames = 7, errors = 7;
  EXPECT_EQ(0, controller->GetFrameCounts(1, &frames, &errors));
  EXPECT_EQ(7u, frames);
}

// A service given a password refuses CreateNetComm with the wrong one and serves the right one
// fully.
TEST_F(CommNetTest, PasswordIsAskedOnlyOfStoresThatHaveOne) {
  ServicePtr guarded = StartService(local_, "s3cret");
  ASSERT_TRUE(guarded);
  const std::string spec = Spec(guarded->port());
  EXPECT_EQ(nullptr, CreateNetComm(spec, "wrong"));
  StorePtr store(CreateNetComm(spec, "s3cret"));
  ASSERT_TRUE(store);
  std::string text;
  EXPECT_TRUE(store->GetDirectoryXML(text));
  EXPECT_TRUE(store->CreateDirectory("AUTH"));
  // Without one the connection is made, and the service answers nothing but failures.
  StorePtr open(CreateComm(spec, 0));
  ASSERT_TRUE(open);
  // A client made by CreateComm carries no password: it connects, but its request fails and
  // nothing appears on disk.
  EXPECT_FALSE(open->CreateDirectory("OPEN"));
  EXPECT_FALSE(fs::exists(root() / "OPEN"));
}

// Each spec is wrong in one way: nothing after the prefix, a port that is not a number, one above
// what a uint16_t port holds, a negative one, no host, or another prefix.
TEST(CommNetSpecTest, MalformedSpecificationsMakeNoStore) {
  for (const char* spec : {"net\\", "net\\127.0.0.1@port", "net\\127.0.0.1@70000", "net\\127.0.0.1@-1", "net\\@2000",
                           "tcp\\127.0.0.1@2000"}) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(nullptr, CreateComm(spec, 0));
  }
  // An empty port is the default one, not a fault: it fares as port 2000 does, whether or not
  // something on this machine listens there.
  StorePtr empty_port(CreateComm("net\\127.0.0.1@", 0));
  // Compares only whether each store was made, since a listener on port 2000 may or may not exist
  // here; either way the empty port must fare the same.
  StorePtr default_port(CreateComm("net\\127.0.0.1@2000", 0));
  EXPECT_EQ(empty_port == nullptr, default_port == nullptr);
}

// ---- Files and their references, against the store double ----

class CommNetFakeStoreTest : public ::testing::Test {
 protected:
  // The service serves the FakeStore directly, so its log records each call the client makes, and
  // open_references counts the files and builders it still holds open.
  void SetUp() override {
    service_ = StartService(&store_);
    ASSERT_TRUE(service_);
    remote_.reset(CreateComm(Spec(service_->port()), 0));
    ASSERT_TRUE(remote_);
  }
  void TearDown() override {
    remote_.reset();
    service_.reset();
  }
  // Counts log lines that begin with call: rfind from position 0 matches only a prefix, so
  // "OpenFile" also counts lines with a name and disposition after it.
  int Count(const std::string& call) {
    int n = 0;
    for (const std::string& line : store_.log()) n += line.rfind(call, 0) == 0;
    return n;
  }

  FakeStore store_;
  ServicePtr service_;
  StorePtr remote_;
};

// Opens one file twice under different letter case, and checks that the client shares one object
// and defers both the remote open and the remote close.
TEST_F(CommNetFakeStoreTest, OneRemoteOpenPerNameAndOneCloseOnTheLastRelease) {
  IFile* first = remote_->OpenFile("P\\Data.bin", os::OPEN_ALWAYS);
  IFile* second = remote_->OpenFile("p\\DATA.BIN", os::OPEN_ALWAYS);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, second);
  // The reference lookup ignores case: both spellings count against one name.
  EXPECT_EQ(2u, static_cast<CCommRemote*>(remote_.get())->FileReferences("P\\data.bin"));
  // OpenFile only makes the local object; the request reaches the store on first use, here
  // GetSize.
  EXPECT_EQ(0, Count("OpenFile")) << "opened by the first operation";
  int64_t size = -1;
  EXPECT_TRUE(first->GetSize(&size));
  EXPECT_TRUE(second->GetSize(&size));
  // Two GetSize calls but one remote open: the second handle reuses it.
  EXPECT_EQ(1, Count("OpenFile"));
  EXPECT_TRUE(remote_->CloseFile(first));
  // The first close only drops a reference; the remote close waits for the last holder.
  EXPECT_EQ(0, Count("CloseFile"));
  EXPECT_TRUE(remote_->CloseFile(second));
  EXPECT_EQ(1, Count("CloseFile"));

  // Closed before any use: nothing goes out.
  const size_t before = store_.log().size();
  IFile* unused = remote_->OpenFile("P\\unused.bin", os::OPEN_ALWAYS);
  EXPECT_TRUE(remote_->CloseFile(unused));
  // A file never used was never opened remotely, so closing it sends nothing and the log length
  // stays the same.
  EXPECT_EQ(before, store_.log().size());
  EXPECT_FALSE(remote_->CloseFile(nullptr));
}

// CloseAllFiles closes the remote opens held for files but leaves the builder's, and the file
// objects stay usable.
TEST_F(CommNetFakeStoreTest, CloseAllFilesKeepsWhatALiveBuilderAndCallersHold) {
  IIndexBuild* builder = remote_->CreateIndexBuilder("P\\can0.", 0);
  ASSERT_NE(nullptr, builder);
  IFile* held = remote_->OpenFile("P\\held.bin", os::OPEN_ALWAYS);
  // Opened before CloseAllFiles, first used after it.
  IFile* early = remote_->OpenFile("P\\early.bin", os::OPEN_ALWAYS);
  int64_t size = -1;
  ASSERT_TRUE(held->GetSize(&size));
  EXPECT_TRUE(remote_->CloseAllFiles());
  // held was opened remotely by GetSize and is now closed there, early was never opened remotely,
  // so only the builder keeps its open.
  EXPECT_EQ(1, store_.open_references()) << "the builder alone";

  // The objects live on and still reach the appliance; a new open is a new object.
  EXPECT_TRUE(builder->GetHeadFile()->GetSize(&size));
  EXPECT_TRUE(held->GetSize(&size));
  EXPECT_TRUE(early->GetSize(&size));
  IFile* fresh = remote_->OpenFile("P\\held.bin", os::OPEN_ALWAYS);
  // After CloseAllFiles the name no longer maps to the old object, so a new open makes a new one
  // while held lives on.
  EXPECT_NE(held, fresh);
  EXPECT_TRUE(remote_->CloseFile(fresh));

  // What was opened again there is closed there by the last holder.
  EXPECT_TRUE(remote_->ReleaseIndexBuilder(builder));
  EXPECT_TRUE(remote_->CloseFile(held));
  EXPECT_TRUE(remote_->CloseFile(early));
  // Both the old and the new object for held.bin are gone, and every remote open made again
  // through them has been closed.
  EXPECT_EQ(0u, static_cast<CCommRemote*>(remote_.get())->FileReferences("P\\held.bin"));
  EXPECT_EQ(0, store_.open_references());
}

// A dropped connection is made anew by the next call, and the files and builders the store
// hands out are opened and asked for again on it.
TEST_F(CommNetFakeStoreTest, ANewConnectionOpensFilesAndBuildersAgain) {
  // The cast reaches socket(), so the connection can be cut under the store without sending any
  // request.
  CCommNet* store = static_cast<CCommNet*>(remote_.get());
  IIndexBuild* builder = remote_->CreateIndexBuilder("P\\can2.", 2);
  IFile* file = remote_->OpenFile("P\\a.bin", os::CREATE_ALWAYS);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_TRUE(file->Write(0, 0, sizeof(bytes), bytes, nullptr));
  // Closing the client's socket directly looks to the service like a dropped connection.
  store->socket().Close();
  EXPECT_FALSE(remote_->IsConnected());
  // The old connection's files and builder go back when the service sees it gone.
  ASSERT_TRUE(Eventually([&] { return store_.open_references() == 0; }));

  // A call on the builder reconnects and asks the service for the builder again; the progress
  // value itself is not checked.
  builder->GetProgress();
  int64_t size = -1;
  EXPECT_TRUE(file->GetSize(&size));
  EXPECT_EQ(3, size) << "opened again as an existing file, not made anew";
  EXPECT_TRUE(remote_->IsConnected());
  // Names reach the store lowercased. The builder is asked for twice, once per connection, while
  // disposition 3 appears once: the reopen asked for an existing file and so kept the three bytes,
  // and the first open went out with another disposition.
  EXPECT_EQ(2, Count("CreateIndexBuilder p\\can2. 2"));
  EXPECT_EQ(1, Count("OpenFile p\\a.bin 3"));

  EXPECT_TRUE(remote_->ReleaseIndexBuilder(builder));
  EXPECT_TRUE(remote_->CloseFile(file));
  EXPECT_EQ(0, store_.open_references());
}

// A store whose files exist only from a moment on, as those of a project that starts recording.
class LateFilesStore : public FakeStore {
 public:
  // Refuses every open with nullptr until exist is set, logging each refusal; afterwards it defers
  // to FakeStore.
  IFile* OpenFile(const std::string& name, os::DWORD disposition) override {
    if (!exist) {
      Log("OpenFile " + name + " refused");
      return nullptr;
    }
    return FakeStore::OpenFile(name, disposition);
  }
  std::atomic<bool> exist{false};
};

// Each file's first use fails while the store refuses opens; the client must keep nothing open
// remotely and try the open again on the next use.
TEST(CommNetLateFilesTest, FilesPolledBeforeTheyExistAreNotLeftOpenOnTheAppliance) {
  LateFilesStore store;
  ServicePtr service = StartService(&store);
  ASSERT_TRUE(service);
  StorePtr remote(CreateComm(Spec(service->port()), 0));
  ASSERT_TRUE(remote);
  std::vector<IFile*> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(remote->OpenFile("P\\can" + std::to_string(i) + ".frame", os::OPEN_EXISTING));
  int64_t size = 0;
  // With OPEN_EXISTING against a refusing store, each deferred open fails, so GetSize fails.
  for (IFile* file : files) EXPECT_FALSE(file->GetSize(&size));
  store.exist = true;
  // The same objects now succeed: a failed remote open was not remembered, and the next use opened
  // the file anew.
  for (IFile* file : files) EXPECT_TRUE(file->GetSize(&size));
  for (IFile* file : files) EXPECT_TRUE(remote->CloseFile(file));
  EXPECT_EQ(0, store.open_references());
  // A file opened once it exists is held until it is closed.
  IFile* next = remote->OpenFile("P\\can7.frame", os::OPEN_EXISTING);
  EXPECT_TRUE(next->GetSize(&size));
  EXPECT_EQ(1, store.open_references());
  EXPECT_TRUE(remote->CloseFile(next));
  EXPECT_EQ(0, store.open_references());
}

// ---- Against a scripted peer, for what the real service never does ----

// Accepts connections on a loopback port and answers each request with what the script gives
// for it (raw bytes; nothing to stay silent, a close to drop the connection).
class ScriptedServer {
 public:
  struct Answer {
    Answer() = default;
    Answer(std::vector<uint8_t> bytes, bool close_after, std::function<bool(int fd)> keep_sending = {})
        : bytes(std::move(bytes)), close_after(close_after), keep_sending(std::move(keep_sending)) {}
    std::vector<uint8_t> bytes;
    // Checked only after keep_sending has stopped, so a trickling answer can still end in a close.
    bool close_after = false;
    // Goes on sending on the connection until it returns false or the server stops.
    std::function<bool(int fd)> keep_sending;
  };
  using Script = std::function<Answer(const Message& request, const std::vector<uint8_t>& payload)>;

  // Listens on a loopback port picked by the system, with a backlog of 4, and starts the serving
  // thread at once, so port() is ready when the constructor returns.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = os::ListenTcp(Loopback(), 0, 4);
    port_ = os::LocalPort(listener_);
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ must be set before join, because the thread returns only after one of its polling loops
  // sees it.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  // Counts requests whose header and payload were read in full; it rises before the script runs.
  int requests() const { return requests_; }

  // A reply with the given command, sequence and payload, its header well formed.
  static std::vector<uint8_t> Reply(uint32_t command, uint32_t sequence, const std::vector<uint8_t>& payload) {
    // The span FinishReply returns covers the header only, so the payload is appended after it to
    // form the whole reply.
    MessageBuffer buffer(64);
    buffer.BeginMessage();
    std::span<const uint8_t> message = buffer.FinishReply(command, sequence, payload);
    std::vector<uint8_t> bytes(message.begin(), message.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  }
  // The payload of a read reply: result 1 and `data`.
  static std::vector<uint8_t> ReadPayload(const std::vector<uint8_t>& data) {
    // Writes the fields after an empty header, then drops kMessageHeaderSize bytes, leaving only
    // the payload for Reply to wrap.
    MessageBuffer buffer(64);
    buffer.BeginMessage();
    buffer.AppendU32Field(1);
    buffer.AppendDataField(data);
    return std::vector<uint8_t>(buffer.data() + kMessageHeaderSize, buffer.data() + buffer.size());
  }

 private:
  // Serves one connection at a time: a client that connects again is accepted only after Serve
  // returns for the previous one. The 20 ms poll lets the loop see stop_.
  void Run() {
    while (!stop_) {
      if (os::WaitForEvents(listener_, POLLIN, 20) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Serve(fd);
      close(fd);
    }
  }
  // Returns false on stop, when the peer closes (recv gives 0) or on an error; a poll timeout just
  // loops again.
  bool ReadExactly(int fd, uint8_t* to, size_t n) {
    for (size_t got = 0; got < n;) {
      if (stop_) return false;
      if (os::WaitForEvents(fd, POLLIN, 20) <= 0) continue;
      ssize_t m = recv(fd, to + got, n - got, 0);
      if (m <= 0) return false;
      got += static_cast<size_t>(m);
    }
    return true;
  }
  // Reads request after request until a short read, a header CheckHeader rejects, or an answer
  // with close_after; Run then closes the socket.
  void Serve(int fd) {
    for (;;) {
      uint8_t head[kMessageHeaderSize];
      if (!ReadExactly(fd, head, sizeof(head))) return;
      MessageHeader header;
      if (CheckHeader(head, sizeof(head), kDefaultMaxPayloadLength, &header) != HeaderStatus::kOk) return;
      // CheckHeader has already bounded header.length by kDefaultMaxPayloadLength before the
      // buffer is sized.
      std::vector<uint8_t> payload(header.length);
      if (!ReadExactly(fd, payload.data(), payload.size())) return;
      ++requests_;
      Answer answer = script_({header.command, header.sequence, header.length, payload.data()}, payload);
      // Empty bytes send nothing, which is how a script stays silent; MSG_NOSIGNAL keeps a send to
      // a closed peer from raising SIGPIPE.
      if (!answer.bytes.empty()) send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
      while (answer.keep_sending && !stop_ && answer.keep_sending(fd)) {
      }
      if (answer.close_after) return;
    }
  }

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Each row sends one malformed reply to a file read; the read must fail and leave the 16-byte
// buffer at its 0xEE fill.
TEST(CommNetScriptedTest, HostileRepliesFailCleanlyAndLeaveTheBufferAlone) {
  SocketWaits waits = ShortWaits();
  // Short enough that a row whose reply never completes fails quickly.
  waits.reply_header_ms = 300;
  const std::vector<uint8_t> data(16, 0x11);
  struct Row {
    const char* what;
    std::function<ScriptedServer::Answer(const Message&)> answer;
  };
  const Row rows[] = {
      {"announced length beyond the cap",
       [](const Message& request) {
         // Only the length is wrong: the check word is recomputed for it, so the header passes its
         // check and only the cap can reject it.
         std::vector<uint8_t> head = ScriptedServer::Reply(request.command, request.sequence, {});
         uint32_t length = kDefaultMaxPayloadLength + 1;
         std::memcpy(&head[offsetof(MessageHeader, length)], &length, 4);
         uint32_t check = MessageCheckWord(request.command, length);
         std::memcpy(&head[offsetof(MessageHeader, check)], &check, 4);
         return ScriptedServer::Answer{head, false};
       }},
      {"another sequence",
       [&](const Message& request) {
         return ScriptedServer::Answer{
             ScriptedServer::Reply(request.command, request.sequence + 1, ScriptedServer::ReadPayload(data)), false};
       }},
      {"another command",
       [&](const Message& request) {
         return ScriptedServer::Answer{
             ScriptedServer::Reply(kGetFileSize, request.sequence, ScriptedServer::ReadPayload(data)), false};
       }},
      {"dropped in the middle of the reply",
       [&](const Message& request) {
         std::vector<uint8_t> bytes =
             ScriptedServer::Reply(request.command, request.sequence, ScriptedServer::ReadPayload(data));
         // Five bytes short and then closed, so the payload can never be read in full.
         bytes.resize(bytes.size() - 5);
         return ScriptedServer::Answer{bytes, true};
       }},
      {"payload that fails its CRC",
       [&](const Message& request) {
         std::vector<uint8_t> bytes =
             ScriptedServer::Reply(request.command, request.sequence, ScriptedServer::ReadPayload(data));
         // Flips one bit in the last payload byte and leaves the header intact.
         bytes.back() ^= 1;
         return ScriptedServer::Answer{bytes, false};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new server and store for each row, so one row's broken connection cannot carry into the
    // next.
    ScriptedServer server([&](const Message& request, const std::vector<uint8_t>&) {
      // The open goes through; the read meets the row's reply.
      if (request.command == kOpenFile) {
        return ScriptedServer::Answer{
            ScriptedServer::Reply(request.command, request.sequence, {4, 0, 0, 0, 1, 0, 0, 0}), false};
      }
      return row.answer(request);
    });
    // Constructed directly to pass the shortened waits and no password, then connected by an
    // explicit Connect.
    CCommNet* store = new CCommNet("127.0.0.1", server.port(), "", waits);
    StorePtr owner(store);
    ASSERT_TRUE(store->Connect());
    IFile* file = store->OpenFile("P\\x.bin", os::OPEN_EXISTING);
    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_FALSE(file->Read(0, 0, 16, buffer.data(), nullptr));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), buffer);
  }
}

TEST(CommNetScriptedTest, ShortReplyReportsTheCountAndLongReplyCopiesOnlyWhatWasAsked) {
  ScriptedServer server([](const Message& request, const std::vector<uint8_t>& payload) {
    if (request.command != kReadFile) {
      return ScriptedServer::Answer{ScriptedServer::Reply(request.command, request.sequence, {4, 0, 0, 0, 1, 0, 0, 0}),
                                    false};
    }
    FieldReader fields(payload.data(), payload.size());
    ReadFileRequest read;
    // Decodes the read request's fields to learn the count the client asked for.
    ReadRequest(fields, &read);
    // Asked for 8: three bytes; asked for 4: twelve.
    std::vector<uint8_t> data(read.count == 8 ? 3 : 12, 0x42);
    return ScriptedServer::Answer{
        ScriptedServer::Reply(request.command, request.sequence, ScriptedServer::ReadPayload(data)), false};
  });
  StorePtr store(new CCommNet("127.0.0.1", server.port(), "", ShortWaits()));
  ASSERT_TRUE(store->Connect());
  IFile* file = store->OpenFile("P\\x.bin", os::OPEN_EXISTING);
  std::vector<uint8_t> buffer(16, 0xEE);
  os::OVERLAPPED overlapped;
  // 8 asked and 3 returned: the read fails and InternalHigh reports 3.
  EXPECT_FALSE(file->Read(0, 0, 8, buffer.data(), &overlapped));
  EXPECT_EQ(3u, overlapped.InternalHigh);
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // 4 asked and 12 returned: the read succeeds and copies 4, so the fifth byte keeps its 0xEE.
  EXPECT_TRUE(file->Read(0, 0, 4, buffer.data(), nullptr));
  EXPECT_EQ(std::vector<uint8_t>({0x42, 0x42, 0x42, 0x42, 0xEE}),
            std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5));
}

// However the connection went, the next call makes a new one; only a passed deadline is
// logged as one.
TEST(CommNetScriptedTest, TheCallAfterALostConnectionConnectsAgain) {
  // In each row the first request gets no answer: with close the server drops the connection, and
  // without it the call waits until call_ms passes.
  SocketWaits waits = ShortWaits();
  waits.call_ms = 1000;  // shorter than the wait for a reply header
  struct Row {
    const char* what;
    bool close;  // the recorder closes the connection (else it stays silent)
    bool deadline;
  };
  const Row rows[] = {{"closed by the recorder", true, false}, {"silent past the call's deadline", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<int> requests{0};
    ScriptedServer server([&](const Message& request, const std::vector<uint8_t>&) {
      // The first request is not answered.
      if (requests.fetch_add(1) == 0) return ScriptedServer::Answer{{}, row.close};
      return ScriptedServer::Answer{ScriptedServer::Reply(request.command, request.sequence, {4, 0, 0, 0, 1, 0, 0, 0}),
                                    false};
    });
    StorePtr store(new CCommNet("127.0.0.1", server.port(), "", waits));
    ASSERT_TRUE(store->Connect());
    // Captures log output for this call only, to tell a passed deadline from a closed connection.
    logging::ScopedLogCapture log;
    EXPECT_FALSE(store->CreateDirectory("A"));
    EXPECT_EQ(row.deadline, log.Contains("deadline"));
    // The store may notice the loss only after the call returns, so the disconnect is polled for.
    EXPECT_TRUE(Eventually([&] { return !store->IsConnected(); }, kBuildTries));
    // The second request is answered, so this call reconnects and succeeds.
    EXPECT_TRUE(store->CreateDirectory("A"));
    EXPECT_TRUE(store->IsConnected());
  }
}

// A peer that keeps the connection busy without ever finishing the reply: each call fails by
// its deadline and drops the connection, so a second thread waiting for the store goes on.
TEST(CommNetScriptedTest, PeersThatNeverFinishAReplyFailTheCallByItsDeadline) {
  SocketWaits waits = ShortWaits();
  waits.reply_header_ms = 800;
  waits.payload_ms = 800;
  // Well past the reply wait, so that a silent peer meets the reply wait first however late a
  // loaded machine wakes the caller.
  waits.call_ms = 3000;
  waits.call_ms_per_mib = 5000;
  // Set once a row is done, so every keep_sending loop returns false and the server's destructor
  // can join its thread.
  std::atomic<bool> give_up{false};
  // Sends `bytes` after `pause`; false once the test gave up or the peer went.
  auto every = [&](std::chrono::milliseconds pause, std::function<std::vector<uint8_t>()> bytes) {
    // Copies pause and bytes into the sender, which outlives this call inside the returned Answer;
    // only give_up is shared by reference.
    return [&give_up, pause, bytes](int fd) {
      std::this_thread::sleep_for(pause);
      std::vector<uint8_t> next = bytes();
      return !give_up && send(fd, next.data(), next.size(), MSG_NOSIGNAL) > 0;
    };
  };
  struct Row {
    const char* what;
    std::function<ScriptedServer::Answer(const Message&)> answer;
    bool dropped;  // the connection goes with the call
  };
  // Only the silent row leaves the connection up after its call fails.
  const Row rows[] = {
      {"silent", [](const Message&) { return ScriptedServer::Answer{}; }, false},
      {"other sequences, one every 200 ms",
       [&](const Message& request) {
         // Well-formed replies whose sequence never matches the request.
         std::vector<uint8_t> other =
             ScriptedServer::Reply(request.command, request.sequence + 1000, {4, 0, 0, 0, 1, 0, 0, 0});
         return ScriptedServer::Answer{{}, false, every(std::chrono::milliseconds(200), [other] { return other; })};
       },
       true},
      {"garbage, 64 bytes every 100 ms",
       [&](const Message&) {
         return ScriptedServer::Answer{
             {}, false, every(std::chrono::milliseconds(100), [] { return std::vector<uint8_t>(64, 0x5A); })};
       },
       true},
      {"the reply's payload, one byte every 300 ms",
       [&](const Message& request) {
         std::vector<uint8_t> reply =
             ScriptedServer::Reply(request.command, request.sequence, {4, 0, 0, 0, 1, 0, 0, 0});
         // Sends only the header at first, so the payload follows one byte at a time.
         reply.resize(kMessageHeaderSize);
         return ScriptedServer::Answer{reply, false,
                                       every(std::chrono::milliseconds(300), [] { return std::vector<uint8_t>{4}; })};
       },
       true},
      {"a reply announcing 20 MiB, one byte every 300 ms",
       [&](const Message& request) {
         std::vector<uint8_t> head = ScriptedServer::Reply(request.command, request.sequence, {});
         // Announces the largest length the cap allows, with a matching check word, so the header
         // is accepted and the client waits for a payload that trickles in.
         const uint32_t length = kDefaultMaxPayloadLength;
         std::memcpy(&head[offsetof(MessageHeader, length)], &length, 4);
         const uint32_t check = MessageCheckWord(request.command, length);
         std::memcpy(&head[offsetof(MessageHeader, check)], &check, 4);
         return ScriptedServer::Answer{head, false,
                                       every(std::chrono::milliseconds(300), [] { return std::vector<uint8_t>{4}; })};
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    give_up = false;
    ScriptedServer server([&](const Message& request, const std::vector<uint8_t>&) { return row.answer(request); });
    CCommNet* store = new CCommNet("127.0.0.1", server.port(), "", waits);
    StorePtr owner(store);
    ASSERT_TRUE(store->Connect());
    // The first call runs on its own thread; the second starts only once the server holds the
    // first request, so it waits on a store busy with that call.
    auto first = std::async(std::launch::async, [&] { return store->CreateDirectory("A"); });
    ASSERT_TRUE(Eventually([&] { return server.requests() == 1; }));
    auto second = std::async(std::launch::async, [&] { return store->CreateDirectory("B"); });
    // Generous: a call ends within about a second.
    const bool ended = first.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                       second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    give_up = true;
    // Skips get() on a call that never ended, since get() would block; give_up is already set, so
    // the server can still stop.
    if (!ended) continue;
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    // IsConnected returns a number, compared here as a truth value.
    EXPECT_EQ(!row.dropped, store->IsConnected() != 0);
  }
}

}  // namespace
}  // namespace comm
