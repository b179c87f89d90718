#include "communication/store/comm_usb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/channel_files.h"
#include "communication/commands.h"
#include "communication/index_builder_factory.h"
#include "communication/net/usb_service_impl.h"
#include "communication/tests/host_files.h"
#include "communication/tests/net_test_support.h"
#include "communication/tests/test_doubles.h"
#include "pelmar/usb_adapter.h"
#include "platform/base/process.h"
#include "platform/os/debug_output.h"
#include "platform/os/drives.h"
#include "platform/os/endian.h"
#include "platform/os/testing/temp_machine_folder.h"
#include "platform/usb/link_model.h"
#include "torvane/device/testing/fake_boards.h"

namespace comm {
namespace {

namespace fs = std::filesystem;
using namespace protocol;
using net_test::Eventually;
using test_doubles::CANNotifyController;
using test_doubles::FakeStore;
using test_files::ReadHostFile;

using net_test::StorePtr;
using net_test::TempLocalStore;

// Long enough for a loaded machine to answer; the design's 200 ms is for a real appliance.
constexpr unsigned kTestTransferTimeoutMs = 2000;

// A read request through the store; the data of its reply, or nullopt when it failed.
std::optional<std::vector<uint8_t>> ReadOverUsb(CCommUSB* store, const std::string& name, uint32_t size) {
  base::AutoRecursiveLock lock(store->lock());
  std::optional<Message> reply = store->Call(kReadFile, ReadFileRequest{name, 0, size});
  ReadFileReply answer;
  if (!reply || ReadReply(*reply, kReadFile, &answer) == 0) return std::nullopt;
  return std::vector<uint8_t>(answer.data.begin(), answer.data.end());
}

// The envelope of a read's reply as the appliance sends it.
std::vector<uint8_t> ReadReplyEnvelope(uint32_t sequence, const std::vector<uint8_t>& data) {
  MessageBuffer reply(64);
  reply.BeginMessage();
  reply.AppendU32Field(1);
  reply.AppendDataField(data);
  std::vector<uint8_t> envelope;
  EXPECT_TRUE(WrapInUsbEnvelope(reply.FinishReply(kReadFile, sequence), &envelope));
  return envelope;
}

// The appliance's USB service on one side of the link model (through the board's USB adapter
// over the fake acquisition board), the PC's store on the other.
class UsbLinkTest : public ::testing::Test {
 protected:
  void StartService(IComm* store) {
    daq_.usb_link = &link_;
    link_.Plug();
    service_ = std::make_unique<CUSBService>([] { return pelmar::CreateUSBAdapterForTesting(&fake::DaqBoard::Query); });
    ASSERT_TRUE(service_->Start(store));
    // The service has reset the link and set it connected.
    ASSERT_TRUE(Eventually([&] {
      std::vector<uint32_t> writes = link_.control_writes();
      return !writes.empty() && writes.back() == usb::kLinkControlConnected;
    }));
  }
  CCommUSB* Connect(unsigned timeout_ms = kTestTransferTimeoutMs, unsigned reply_ms = CCommUSB::kReplyTimeoutMs) {
    CCommUSB::Options options;
    options.host = link_.host();
    options.transfer_timeout_ms = timeout_ms;
    options.reply_timeout_ms = reply_ms;
    auto* store = new CCommUSB(0, options);
    EXPECT_TRUE(store->Connect());
    return store;
  }
  void TearDown() override {
    remote_.reset();
    if (service_) service_->Release();
    service_.reset();
    daq_.usb_link = nullptr;
  }
  // Bytes straight onto the link, as a misbehaving PC would send them.
  void SendRaw(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<usb::Device> device = link_.host()->Open(0);
    ASSERT_NE(nullptr, device);
    std::vector<uint8_t> copy = bytes;
    size_t n = copy.size();
    ASSERT_TRUE(device->BulkTransfer(0x01, copy.data(), &n, 200));
  }
  // The debug lines of the service that contain `part`, once it has written one.
  bool ServiceSaid(const std::string& part) {
    return Eventually([&] { return !debug_.Matching(part).empty(); }, 500);
  }

  // Room towards the PC for dozens of uncollected replies of 2 MiB.
  static usb::LinkModel::Options LinkOptions() {
    usb::LinkModel::Options options;
    options.device_fifo = 128u << 20;
    return options;
  }

  os::ScopedDebugOutputCapture debug_;
  fake::DaqBoard daq_;
  usb::LinkModel link_{LinkOptions()};
  std::unique_ptr<CUSBService> service_;
  StorePtr remote_;
};

class UsbLocalStoreTest : public UsbLinkTest {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<TempLocalStore>("comm_usb_test");
    local_ = temp_->store();
    ASSERT_NE(nullptr, local_);
    local_->SetCANController(&controller_);
    StartService(local_);
    remote_.reset(Connect());
  }
  void TearDown() override {
    UsbLinkTest::TearDown();
    temp_.reset();
  }
  fs::path root() const { return temp_->root(); }

  std::unique_ptr<TempLocalStore> temp_;
  CANNotifyController controller_;
  IComm* local_ = nullptr;
};

TEST_F(UsbLocalStoreTest, StoreWorksOverTheLink) {
  CCommUSB* store = static_cast<CCommUSB*>(remote_.get());
  EXPECT_TRUE(store->IsConnected());
  EXPECT_EQ(nullptr, store->GetCANController()) << "no controller over USB";
  ASSERT_TRUE(store->CreateDirectory("P"));
  for (size_t size : {size_t{0}, size_t{1}, size_t{kRemoteTransferChunk} + 3}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + size);
    IFile* file = store->OpenFile("P\\f" + std::to_string(size) + ".bin", os::CREATE_ALWAYS);
    ASSERT_NE(nullptr, file);
    ASSERT_TRUE(file->Write(0, 0, static_cast<os::DWORD>(size), bytes.data(), nullptr));
    std::vector<uint8_t> back(size);
    ASSERT_TRUE(file->Read(0, 0, static_cast<os::DWORD>(size), back.data(), nullptr));
    EXPECT_TRUE(bytes == back);
    EXPECT_TRUE(store->CloseFile(file));
  }
  std::string listing;
  ASSERT_TRUE(store->GetDirectoryXML(listing));
  EXPECT_NE(std::string::npos, listing.find("F1.BIN")) << listing;

  // An index built on the appliance.
  std::vector<_CAN_RECORD> frames(500);
  for (size_t n = 0; n < frames.size(); ++n) frames[n].body.identifier = 0x10 + static_cast<uint32_t>(n % 3);
  std::ofstream(root() / "P" / "can1.frame", std::ios::binary)
      .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 40));
  std::ofstream(root() / "P" / "can1.time", std::ios::binary).flush();
  IIndexBuild* builder = store->CreateIndexBuilder("P\\can1.", 1);
  ASSERT_NE(nullptr, builder);
  ASSERT_TRUE(builder->Start());
  ASSERT_TRUE(Eventually([&] { return builder->GetProgress() == 100.0; }, 2000));
  int64_t head_size = 0;
  ASSERT_TRUE(builder->GetHeadFile()->GetSize(&head_size));
  EXPECT_EQ(3 * static_cast<int64_t>(sizeof(IFrameIndexHead)), head_size);
  EXPECT_TRUE(store->ReleaseIndexBuilder(builder));

  // The controller commands are served over USB too.
  base::AutoRecursiveLock lock(store->lock());
  controller_.Update([](CANNotifyController::State& state) { state.config.can[3].baud_rate = 250000; });
  std::optional<Message> reply = store->Call(kGetConfig, EmptyRequest{});
  ConfigReply config;
  ASSERT_TRUE(reply);
  ASSERT_EQ(1u, ReadReply(*reply, kGetConfig, &config));
  ASSERT_TRUE(config.config);
  const uint32_t rate = config.config->can[3].baud_rate;
  EXPECT_EQ(250000u, rate);
  _PELMAR_CONFIG next = *config.config;
  next.can[3].baud_rate = 500000;
  reply = store->Call(kSetConfig, SetConfigRequest{next});
  ResultReply set;
  ASSERT_TRUE(reply);
  EXPECT_EQ(1u, ReadReply(*reply, kSetConfig, &set));
  EXPECT_EQ(1, controller_.CallCount("SetConfig"));
}

TEST_F(UsbLocalStoreTest, EnvelopeInTwoPartsIsServedOnce) {
  link_.SplitNextHostTransfer(100);
  ASSERT_TRUE(remote_->CreateDirectory("SPLIT"));
  EXPECT_TRUE(fs::exists(root() / "SPLIT"));
  EXPECT_EQ(0u, link_.bytes_towards_host()) << "one reply";
  EXPECT_TRUE(remote_->CreateDirectory("NEXT"));
}

TEST_F(UsbLocalStoreTest, BrokenRequestsGetNoReplyAndTheNextWorks) {
  StorePtr quick(Connect(300, 300));
  struct Row {
    const char* what;
    std::function<void()> send;
    const char* said;  // the service's debug line, or null
  };
  const Row rows[] = {
      {"wrong envelope magic",
       [&] {
         link_.CorruptNextEnvelopeMagic();
         EXPECT_FALSE(quick->CreateDirectory("BAD"));
       },
       "USB报文头错误！\r\n"},
      {"command 0", [&] { EXPECT_FALSE(static_cast<CCommUSB*>(quick.get())->Call(kCommandNone, EmptyRequest{})); },
       nullptr},
      {"command 1", [&] { EXPECT_FALSE(static_cast<CCommUSB*>(quick.get())->Call(kCommandReserved, EmptyRequest{})); },
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    debug_.Clear();
    row.send();
    if (row.said != nullptr) {
      EXPECT_TRUE(ServiceSaid(row.said));
    }
    EXPECT_TRUE(remote_->CreateDirectory("GOOD"));
  }
  EXPECT_FALSE(fs::exists(root() / "BAD"));
}

TEST_F(UsbLocalStoreTest, EnvelopeTotalsOutsideTheBufferAreRefusedBeforeAnyRead) {
  for (uint32_t total : {0u, 7u, 8u, 24u, kUsbReceiveBuffer + 16, 0xFFFFFFF8u}) {
    SCOPED_TRACE(total);
    debug_.Clear();
    std::vector<uint8_t> bytes(64, 0);
    os::StoreLE32(bytes.data(), kUsbEnvelopeMagic);
    os::StoreLE32(bytes.data() + 4, total);
    SendRaw(bytes);
    EXPECT_TRUE(ServiceSaid("USB报文头错误！\r\n"));
    EXPECT_EQ(0u, link_.bytes_towards_host());
    EXPECT_TRUE(remote_->CreateDirectory("AFTER"));
  }
  // An inner length beyond the envelope is refused too.
  debug_.Clear();
  MessageBuffer message(64);
  message.BeginMessage();
  message.AppendTextField("LONG");
  uint32_t sequence = 0;
  std::span<const uint8_t> bytes = message.FinishMessage(kCreateDirectory, &sequence);
  std::vector<uint8_t> envelope;
  ASSERT_TRUE(WrapInUsbEnvelope(bytes, &envelope));
  os::StoreLE32(envelope.data() + 8 + offsetof(MessageHeader, length), 9000);
  SendRaw(envelope);
  EXPECT_TRUE(ServiceSaid("USB报文头错误！\r\n"));
  EXPECT_FALSE(fs::exists(root() / "LONG"));
}

TEST_F(UsbLocalStoreTest, AStaleReplyIsSkippedAndTheNextRequestGetsItsOwn) {
  // The first reply is left on the link, unread.
  link_.ShortenNextHostTransfer(0);
  EXPECT_FALSE(remote_->CreateDirectory("FIRST"));
  // The next request meets it, passes over it and takes its own.
  EXPECT_TRUE(remote_->CreateDirectory("SECOND"));
  EXPECT_EQ(0u, link_.bytes_towards_host());
  EXPECT_TRUE(remote_->CreateDirectory("THIRD"));
}

TEST_F(UsbLocalStoreTest, ManyUncollectedLargeRepliesLeaveTheStoreServed) {
  constexpr uint32_t kReplyData = 2u << 20;
  constexpr int kReplies = 40;
  ASSERT_TRUE(fs::create_directories(root() / "P"));
  std::ofstream(root() / "P" / "big.bin", std::ios::binary) << std::string(kReplyData, 'b');
  // Read requests whose replies nobody collects, as from a PC program that gave up on them.
  MessageBuffer message(64);
  message.BeginMessage();
  ASSERT_TRUE(WriteRequest(message, ReadFileRequest{"P\\big.bin", 0, kReplyData}));
  uint32_t sequence = 0;
  std::vector<uint8_t> envelope;
  ASSERT_TRUE(WrapInUsbEnvelope(message.FinishMessage(kReadFile, &sequence), &envelope));
  for (int i = 0; i < kReplies; ++i) SendRaw(envelope);
  const size_t reply_envelope = UsbEnvelopeTotal(kMessageHeaderSize + 8 + 4 + uint64_t{kReplyData});
  ASSERT_TRUE(Eventually([&] { return link_.bytes_towards_host() == kReplies * reply_envelope; }, 6000));
  // Served again within a few requests, and from then on.
  int failed = 0;
  while (failed < 5 && !remote_->CreateDirectory("R" + std::to_string(failed))) ++failed;
  EXPECT_LE(failed, 2);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(remote_->CreateDirectory("S" + std::to_string(i)));
  EXPECT_TRUE(fs::exists(root() / "S4"));
}

TEST_F(UsbLocalStoreTest, AReplyLeftByAnEarlierRunIsNotTakenForTheNextRunsOwn) {
  constexpr uint32_t kSize = 4096;
  ASSERT_TRUE(fs::create_directories(root() / "P"));
  std::ofstream(root() / "P" / "a.bin", std::ios::binary) << std::string(kSize, 'a');
  std::ofstream(root() / "P" / "b.bin", std::ios::binary) << std::string(kSize, 'b');
  // An earlier run's read, numbered as this process's next request is, answered after that
  // run gave up on it: the reply waits on the link.
  const uint32_t next = NextSequenceNumber() + 1;
  MessageBuffer message(64);
  message.BeginMessage();
  ASSERT_TRUE(WriteRequest(message, ReadFileRequest{"P\\a.bin", 0, kSize}));
  uint32_t sequence = next;
  std::vector<uint8_t> envelope;
  ASSERT_TRUE(WrapInUsbEnvelope(message.FinishMessage(kReadFile, &sequence), &envelope));
  SendRaw(envelope);
  const size_t reply_envelope = UsbEnvelopeTotal(kMessageHeaderSize + 8 + 4 + uint64_t{kSize});
  ASSERT_TRUE(Eventually([&] { return link_.bytes_towards_host() == reply_envelope; }, 6000));

  // This run connects and reads another file with that very number.
  StorePtr store(Connect());
  std::optional<std::vector<uint8_t>> data = ReadOverUsb(static_cast<CCommUSB*>(store.get()), "P\\b.bin", kSize);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::vector<uint8_t>(kSize, 'b'), *data);
}

// A store whose DeleteDirectory runs until the test lets it end.
class SlowDeleteStore : public FakeStore {
 public:
  os::BOOL DeleteDirectory(const std::string& name) override {
    std::unique_lock<std::mutex> lock(gate_mu_);
    ++entered_;
    gate_cv_.notify_all();
    gate_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    open_ = false;
    return FakeStore::DeleteDirectory(name);
  }
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(gate_mu_);
    return gate_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(gate_mu_);
    open_ = true;
    gate_cv_.notify_all();
  }

 private:
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  int entered_ = 0;
  bool open_ = false;
};

TEST_F(UsbLinkTest, ARequestThatOutlastsATransferTimeOutReportsWhatItDid) {
  SlowDeleteStore store;
  StartService(&store);
  constexpr unsigned kTransferMs = 100;
  remote_.reset(Connect(kTransferMs));
  auto deleting = std::async(std::launch::async, [&] { return remote_->DeleteDirectory("BIG"); });
  ASSERT_TRUE(store.WaitEntered(1));
  // Several of the PC's transfers time out while the deletion runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kTransferMs));
  store.Open();
  EXPECT_TRUE(deleting.get()) << "the deletion was done";
  EXPECT_TRUE(remote_->CreateDirectory("NEXT"));

  // A store that stops waiting before the deletion ends reports failure for it, but its next
  // request gets its own answer, not the late one.
  StorePtr impatient(Connect(kTransferMs, 1000));
  EXPECT_FALSE(impatient->DeleteDirectory("LATER"));
  ASSERT_TRUE(store.WaitEntered(2));
  store.Open();
  EXPECT_TRUE(impatient->CreateDirectory("AFTER"));
  std::vector<std::string> log = store.log();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "CreateDirectory AFTER"));
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "DeleteDirectory LATER"));
}

TEST_F(UsbLocalStoreTest, AStrayTransferOfAnyLengthLeavesLaterRequestsServed) {
  // Lengths that leave the link off a 4-byte word, off an 8-byte word, or on one.
  int made = 0;
  for (size_t stray :
       {size_t{1}, size_t{4}, size_t{7}, size_t{8}, size_t{12}, size_t{100}, size_t{8188}, size_t{8191}}) {
    SCOPED_TRACE(stray);
    SendRaw(std::vector<uint8_t>(stray, 0xA5));
    for (int i = 0; i < 3; ++i) {
      const std::string name = "D" + std::to_string(made++);
      EXPECT_TRUE(remote_->CreateDirectory(name));
      EXPECT_TRUE(fs::exists(root() / name));
    }
  }
}

TEST_F(UsbLocalStoreTest, EveryMessageLengthIsServedAfterAStray) {
  // A quicker store: a request the stray cut short gets no reply.
  // The request that meets the stray may be lost with it: a quicker store sends it.
  StorePtr quick(Connect(500, 1000));
  constexpr uint32_t kUnlisted = 150;
  // A request of exactly `length` bytes; served when its reply comes.
  auto served = [&](IComm* through, size_t length) {
    CCommUSB* store = static_cast<CCommUSB*>(through);
    base::AutoRecursiveLock lock(store->lock());
    const std::vector<uint8_t> tail(length - kMessageHeaderSize - 4, 0x5A);
    store->buffer().BeginMessage();
    store->buffer().AppendFieldHead(tail.size());
    std::optional<Message> reply = store->CallWithTail(kUnlisted, tail);
    return reply && reply->command == kUnlisted;
  };
  // Strays that leave the link off its 8-byte words by 1 and by 4 (seen or not by the
  // service), and messages ending just before, in and at the last bytes of their envelope.
  for (size_t stray : {size_t{1}, size_t{4}, size_t{12}, size_t{8188}}) {
    for (size_t length : {size_t{8180}, size_t{8181}, size_t{8184}, size_t{8185}, size_t{16376}, size_t{16377}}) {
      SCOPED_TRACE(std::to_string(stray) + " stray bytes, message of " + std::to_string(length));
      SendRaw(std::vector<uint8_t>(stray, 0xA5));
      served(quick.get(), length);
      EXPECT_TRUE(served(remote_.get(), length));
      EXPECT_TRUE(served(remote_.get(), length));
    }
  }
}

TEST_F(UsbLocalStoreTest, IsConnectedIsAskedWhileRequestsRun) {
  // A caller polls the connection while another thread's requests go over the link.
  std::atomic<bool> done{false};
  std::atomic<int> disconnected{0};
  std::thread poller([&] {
    while (!done) {
      if (!remote_->IsConnected()) ++disconnected;
    }
  });
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(remote_->CreateDirectory("C" + std::to_string(i)));
  done = true;
  poller.join();
  EXPECT_EQ(0, disconnected.load());
}

TEST_F(UsbLocalStoreTest, RequestsSentWhileStoppedAreNotRunLater) {
  StorePtr quick(Connect(300, 300));
  ASSERT_TRUE(service_->Stop());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(quick->CreateDirectory("LATE"));
  const size_t writes_before = link_.control_writes().size();
  ASSERT_TRUE(service_->Start(local_));
  // The new start drops what waited, then sets the link connected.
  ASSERT_TRUE(Eventually([&] { return link_.control_writes().size() > writes_before; }));
  EXPECT_EQ(0u, link_.bytes_towards_device());
  EXPECT_TRUE(remote_->CreateDirectory("NOW"));
  EXPECT_FALSE(fs::exists(root() / "LATE"));
  EXPECT_EQ(0u, link_.bytes_towards_host());
}

TEST_F(UsbLinkTest, AStaleReplyOnAPipeKeptFullFailsTheRequestInBoundedTime) {
  link_.Plug();
  link_.WriteRegister(usb::kLinkControlRegister, usb::kLinkControlConnected);
  remote_.reset(Connect(300, 1000));
  std::atomic<bool> stop{false};
  std::thread device([&] {
    // A reply to a request never sent, then bytes for as long as the test lets it.
    MessageBuffer reply(64);
    reply.BeginMessage();
    reply.AppendU32Field(1);
    std::vector<uint8_t> envelope;
    ASSERT_TRUE(WrapInUsbEnvelope(reply.FinishReply(kCreateDirectory, 0xFFFFFF00u), &envelope));
    ASSERT_TRUE(link_.DmaWrite(envelope.data(), static_cast<uint32_t>(envelope.size())));
    const std::vector<uint8_t> filler(819200, 0);
    while (!stop) {
      if (!link_.DmaWrite(filler.data(), static_cast<uint32_t>(filler.size()))) std::this_thread::yield();
    }
  });
  auto call = std::async(std::launch::async, [&] { return remote_->CreateDirectory("X"); });
  const bool ended = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  stop = true;
  device.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(call.get());
}

// The test plays the appliance's side of the link by hand, to shape its replies.
class UsbHandDrivenTest : public UsbLinkTest {
 protected:
  void SetUp() override {
    link_.Plug();
    link_.WriteRegister(usb::kLinkControlRegister, usb::kLinkControlConnected);
  }
  // Unplugged first: the store's last request, unanswered here, then fails at once.
  void TearDown() override {
    link_.Unplug();
    UsbLinkTest::TearDown();
  }
  // The sequence of the next request the store sent (one envelope unit).
  uint32_t TakeRequest() {
    EXPECT_TRUE(Eventually([&] { return link_.bytes_towards_device() >= kUsbEnvelopeUnit; }));
    std::vector<uint8_t> bytes(kUsbEnvelopeUnit);
    EXPECT_TRUE(link_.DmaRead(bytes.data(), kUsbEnvelopeUnit));
    std::optional<Message> request = ParseUsbMessage(bytes.data() + sizeof(UsbEnvelope), bytes.size() - 8);
    return request ? request->sequence : 0;
  }
  bool Write(const uint8_t* bytes, size_t n) { return link_.DmaWrite(bytes, static_cast<uint32_t>(n)); }
  // The store reads 64 KiB of a file; the reply comes up to 16 KiB and the read fails. The file
  // data hold a reply of `planted_size` bytes numbered as the store's next request is under
  // plain counting, at each of `planted_at` (offsets in the stream, from the reply's start).
  // Returns the whole reply, numbered `*sequence`.
  std::vector<uint8_t> CutReadReply(CCommUSB* usb, std::initializer_list<size_t> planted_at, size_t planted_size,
                                    uint32_t* sequence) {
    constexpr uint32_t kSize = 64 * 1024;
    auto read = std::async(std::launch::async, [&] { return ReadOverUsb(usb, "P\\a.bin", kSize); });
    *sequence = TakeRequest();
    std::vector<uint8_t> data(kSize, 'a');
    const std::vector<uint8_t> planted = ReadReplyEnvelope(*sequence + 1, std::vector<uint8_t>(planted_size, 'p'));
    constexpr size_t kDataAt = sizeof(UsbEnvelope) + kMessageHeaderSize + 8 + 4;
    for (size_t at : planted_at) {
      std::copy(planted.begin(), planted.end(), data.begin() + static_cast<std::ptrdiff_t>(at - kDataAt));
    }
    const std::vector<uint8_t> reply = ReadReplyEnvelope(*sequence, data);
    EXPECT_TRUE(Write(reply.data(), 2 * kUsbEnvelopeUnit));
    EXPECT_FALSE(read.get());
    return reply;
  }
  // Reads through the store one after another, each answered with data of its fill: each gets
  // its own.
  void ExpectOwnReplies(CCommUSB* usb, std::initializer_list<char> fills) {
    for (char fill : fills) {
      SCOPED_TRACE(fill);
      auto next = std::async(std::launch::async, [&] { return ReadOverUsb(usb, "P\\b.bin", 4096); });
      const std::vector<uint8_t> own = ReadReplyEnvelope(TakeRequest(), std::vector<uint8_t>(4096, fill));
      ASSERT_TRUE(Write(own.data(), own.size()));
      std::optional<std::vector<uint8_t>> got = next.get();
      ASSERT_TRUE(got);
      EXPECT_EQ(std::vector<uint8_t>(4096, fill), *got);
    }
  }
};

TEST_F(UsbHandDrivenTest, TheRestOfACutReplyIsDroppedWithTheHeadsInsideIt) {
  remote_.reset(Connect(200, 4000));
  CCommUSB* usb = static_cast<CCommUSB*>(remote_.get());
  // File data holding the reply the store's next request waits for, where its 8192-byte
  // pieces meet it after a cut at 16 KiB; the rest only once the store has given up on the reply.
  uint32_t sequence = 0;
  const std::vector<uint8_t> reply = CutReadReply(usb, {4 * kUsbEnvelopeUnit}, 4096, &sequence);
  ASSERT_TRUE(Write(reply.data() + 2 * kUsbEnvelopeUnit, reply.size() - 2 * kUsbEnvelopeUnit));

  auto second = std::async(std::launch::async, [&] { return ReadOverUsb(usb, "P\\b.bin", 4096); });
  ASSERT_EQ(sequence + 1, TakeRequest()) << "numbered as the planted reply";
  const std::vector<uint8_t> own = ReadReplyEnvelope(sequence + 1, std::vector<uint8_t>(4096, 'b'));
  ASSERT_TRUE(Write(own.data(), own.size()));
  std::optional<std::vector<uint8_t>> got = second.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::vector<uint8_t>(4096, 'b'), *got);
}

TEST_F(UsbHandDrivenTest, AfterACutReplyWhoseRestIsLostTheNextRequestsGetTheirOwn) {
  remote_.reset(Connect(200, 4000));
  CCommUSB* usb = static_cast<CCommUSB*>(remote_.get());
  uint32_t sequence = 0;
  CutReadReply(usb, {}, 0, &sequence);
  // A DMA piece failed: the appliance resets the link, which empties the pipe towards the PC,
  // and goes on serving.
  link_.WriteRegister(usb::kLinkControlRegister, usb::kLinkControlReset);
  link_.WriteRegister(usb::kLinkControlRegister, usb::kLinkControlConnected);
  ExpectOwnReplies(usb, {'b', 'c', 'd'});
}

TEST_F(UsbHandDrivenTest, TheRestOfACutReplyComingSlowlyAfterTheNextRequestIsNeverItsReply) {
  constexpr unsigned kTransferMs = 200;
  remote_.reset(Connect(kTransferMs, 4000));
  CCommUSB* usb = static_cast<CCommUSB*>(remote_.get());
  // Planted replies at every offset a reader's pieces or a search can meet them: on 8192-byte
  // units of the stream and off them.
  uint32_t sequence = 0;
  const std::vector<uint8_t> reply =
      CutReadReply(usb, {3 * kUsbEnvelopeUnit, 4 * kUsbEnvelopeUnit + 100, 6 * kUsbEnvelopeUnit}, 1000, &sequence);

  // The rest comes once the next request has gone out, in pieces with pauses longer than a
  // transfer waits; then that request's own reply.
  auto second = std::async(std::launch::async, [&] { return ReadOverUsb(usb, "P\\b.bin", 4096); });
  const uint32_t next = TakeRequest();
  for (size_t at = 2 * kUsbEnvelopeUnit; at < reply.size(); at += 2 * kUsbEnvelopeUnit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kTransferMs * 3 / 2));
    ASSERT_TRUE(Write(reply.data() + at, std::min<size_t>(2 * kUsbEnvelopeUnit, reply.size() - at)));
  }
  const std::vector<uint8_t> own = ReadReplyEnvelope(next, std::vector<uint8_t>(4096, 'b'));
  ASSERT_TRUE(Write(own.data(), own.size()));
  std::optional<std::vector<uint8_t>> got = second.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::vector<uint8_t>(4096, 'b'), *got);
  // And the store reads on from the end of that reply.
  auto third = std::async(std::launch::async, [&] { return ReadOverUsb(usb, "P\\c.bin", 4096); });
  const std::vector<uint8_t> after = ReadReplyEnvelope(TakeRequest(), std::vector<uint8_t>(4096, 'c'));
  ASSERT_TRUE(Write(after.data(), after.size()));
  got = third.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::vector<uint8_t>(4096, 'c'), *got);
}

TEST_F(UsbHandDrivenTest, TheCallAfterACutReplyWhoseRestOutlastsTheReplyWaitEndsWithinIt) {
  constexpr unsigned kTransferMs = 200;
  constexpr unsigned kReplyMs = 1000;
  remote_.reset(Connect(kTransferMs, kReplyMs));
  CCommUSB* usb = static_cast<CCommUSB*>(remote_.get());
  // File data holding replies numbered as the next request is under plain counting, in what
  // the drop takes and in what it leaves on the link.
  uint32_t sequence = 0;
  const std::vector<uint8_t> reply =
      CutReadReply(usb, {3 * kUsbEnvelopeUnit, 6 * kUsbEnvelopeUnit + 100}, 1000, &sequence);

  // The rest comes steadily, in small pieces with pauses far shorter than the pipe's quiet wait,
  // for almost twice the reply wait.
  auto longest_pause = std::chrono::steady_clock::duration::zero();
  std::thread rest([&] {
    constexpr size_t kPiece = 128;
    auto last = std::chrono::steady_clock::now();
    for (size_t at = 2 * kUsbEnvelopeUnit; at < reply.size(); at += kPiece) {
      EXPECT_TRUE(Write(reply.data() + at, kPiece));
      const auto now = std::chrono::steady_clock::now();
      longest_pause = std::max(longest_pause, now - last);
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const bool served = remote_->CreateDirectory("X");
  const auto took = std::chrono::steady_clock::now() - started;
  rest.join();
  EXPECT_FALSE(served);
  EXPECT_LT(took, std::chrono::milliseconds(kReplyMs + kTransferMs + 500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  if (longest_pause < std::chrono::milliseconds(40)) {
    // Its reply would not have been awaited: a deletion or a write done but reported failed.
    ASSERT_EQ(0u, link_.bytes_towards_device()) << "the request went out";
  } else if (link_.bytes_towards_device() != 0) {
    // A busy machine held the writer past the pipe's quiet wait: the drop rightly ended there
    // and the request went out (unanswered). The bound above still holds; take it off the link.
    TakeRequest();
  }

  // The next calls get their own replies, whatever of the rest is still on the link.
  ExpectOwnReplies(usb, {'b', 'c'});
}

TEST_F(UsbHandDrivenTest, AReplyComingInPiecesSlowerThanATransferWaitsIsReadWhole) {
  constexpr unsigned kTransferMs = 200;
  remote_.reset(Connect(kTransferMs, 10000));
  CCommUSB* usb = static_cast<CCommUSB*>(remote_.get());
  constexpr uint32_t kSize = 64 * 1024;
  auto read = std::async(std::launch::async, [&] { return ReadOverUsb(usb, "P\\a.bin", kSize); });
  const uint32_t sequence = TakeRequest();
  std::vector<uint8_t> data(kSize);
  for (uint32_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::vector<uint8_t> reply = ReadReplyEnvelope(sequence, data);
  for (size_t at = 0; at < reply.size(); at += kUsbEnvelopeUnit) {
    if (at != 0) std::this_thread::sleep_for(std::chrono::milliseconds(kTransferMs * 3 / 2));
    ASSERT_TRUE(Write(reply.data() + at, kUsbEnvelopeUnit));
  }
  std::optional<std::vector<uint8_t>> got = read.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(data == *got);
}

// ---- Runs of a PC program, each a process of its own ----

constexpr char kRunReportEnv[] = "TORVANE_USB_RUN_REPORT";
constexpr char kEarlierRunEnv[] = "TORVANE_USB_EARLIER_RUN_NUMBER";

// One run of a PC program, started from this binary by
// AReplyLeftByAnEarlierProcessMeetsNoneOfALaterOnesNumbers: it connects and reads a file, and
// reports the number of its request. Where an earlier run's number is given, that run's reply
// comes after the connect has emptied the pipe and before this run's own.
TEST_F(UsbHandDrivenTest, OneRunOfAProgram) {
  const char* report = std::getenv(kRunReportEnv);
  if (report == nullptr) GTEST_SKIP() << "only run as a child of a test of runs";
  remote_.reset(Connect(200, 4000));
  if (const char* earlier = std::getenv(kEarlierRunEnv)) {
    const std::vector<uint8_t> stale =
        ReadReplyEnvelope(static_cast<uint32_t>(std::strtoul(earlier, nullptr, 10)), std::vector<uint8_t>(4096, 'e'));
    ASSERT_TRUE(Write(stale.data(), stale.size()));
  }
  auto read = std::async(std::launch::async,
                         [&] { return ReadOverUsb(static_cast<CCommUSB*>(remote_.get()), "P\\b.bin", 4096); });
  const uint32_t sequence = TakeRequest();
  std::ofstream(report) << sequence;
  const std::vector<uint8_t> own = ReadReplyEnvelope(sequence, std::vector<uint8_t>(4096, 'b'));
  ASSERT_TRUE(Write(own.data(), own.size()));
  std::optional<std::vector<uint8_t>> got = read.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::vector<uint8_t>(4096, 'b') == *got) << "the earlier run's reply was taken";
}

TEST(ProgramRunsTest, AReplyLeftByAnEarlierProcessMeetsNoneOfALaterOnesNumbers) {
  os::testing::TempMachineFolder folder("comm_usb_runs");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Runs the program once; its exit code, and the number of its request in `number`.
  auto run = [&](const std::string& name, const std::string* earlier, std::string* number) {
    base::LaunchOptions options;
    const fs::path report = folder.path() / name;
    options.environment.push_back(std::string(kRunReportEnv) + "=" + report.string());
    if (earlier != nullptr) options.environment.push_back(std::string(kEarlierRunEnv) + "=" + *earlier);
    base::ProcessHandle child = base::kNullProcessHandle;
    int code = -1;
    if (!base::LaunchProcess({self, "--gtest_filter=UsbHandDrivenTest.OneRunOfAProgram", "--gtest_repeat=1"}, options,
                             &child)) {
      return code;
    }
    if (!base::WaitForExitCodeWithTimeout(child, &code, base::TimeDelta::FromSeconds(120))) {
      base::KillProcess(child, 1, true);
    }
    *number = ReadHostFile(report);
    return code;
  };
  std::string first, second;
  ASSERT_EQ(0, run("first", nullptr, &first));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(0, run("second", &first, &second)) << "numbers " << first << " and " << second;
  EXPECT_NE(first, second);
}

TEST_F(UsbLinkTest, UnpluggingGivesTheFilesAndBuildersBack) {
  FakeStore store;
  StartService(&store);
  remote_.reset(Connect());
  IFile* file = remote_->OpenFile("P\\data.bin", os::OPEN_ALWAYS);
  int64_t size = 0;
  ASSERT_TRUE(file->GetSize(&size));
  ASSERT_NE(nullptr, remote_->CreateIndexBuilder("P\\can0.", 0));
  EXPECT_EQ(2, store.open_references());
  link_.Unplug();
  EXPECT_TRUE(Eventually([&] { return store.open_references() == 0; }, 1000));
  // Plugged in again, the link comes back and requests are served.
  link_.Plug();
  ASSERT_TRUE(Eventually(
      [&] {
        std::vector<uint32_t> writes = link_.control_writes();
        return writes.back() == usb::kLinkControlConnected && link_.ReadRegister(usb::kLinkStateRegister) != 0;
      },
      1000));
  remote_.reset(Connect());
  EXPECT_TRUE(remote_->CreateDirectory("BACK"));
}

TEST_F(UsbLinkTest, ServiceStartsOnceAndStopsWithoutAThread) {
  FakeStore store;
  CUSBService idle([] { return pelmar::CreateUSBAdapterForTesting(&fake::DaqBoard::Query); });
  EXPECT_TRUE(idle.Stop());
  StartService(&store);
  EXPECT_TRUE(service_->Start(&store));
  EXPECT_TRUE(service_->Stop());
  EXPECT_TRUE(service_->Stop());
}

// ---- Connecting the PC side ----

TEST(CommUsbConnectTest, OnlyTheRecordersControllerIsConnectedAndOnlyTheLoaderGetsFirmware) {
  os::testing::TempMachineFolder folder("comm_usb_connect");
  const fs::path image = folder.path() / "SlaveFifoSync.img";
  std::ofstream(image, std::ios::binary) << "image";
  struct Row {
    const char* what;
    uint16_t product;
    size_t endpoints;
    bool connected;
    bool firmware;
  };
  const Row rows[] = {
      {"running controller", usb::kRecorderProductId, 3, true, false},
      {"two endpoints only", usb::kRecorderProductId, 2, false, false},
      {"loader", usb::kLoaderProductId, 3, true, true},
      {"another product of the vendor", 0x1234, 3, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    usb::LinkModel::Options model;
    model.product_id = row.product;
    model.endpoint_count = row.endpoints;
    usb::LinkModel link(model);
    link.Plug();
    CCommUSB::Options options;
    options.host = link.host();
    options.firmware_path = image.string();
    int pauses = 0;
    options.sleep = [&](unsigned ms) { pauses += ms == 1000; };
    StorePtr store(new CCommUSB(0, options));
    EXPECT_EQ(row.connected, store->Connect() != 0);
    EXPECT_EQ(row.connected, store->IsConnected() != 0);
    EXPECT_EQ(row.firmware ? std::vector<uint8_t>({'i', 'm', 'a', 'g', 'e'}) : std::vector<uint8_t>(), link.firmware());
    EXPECT_EQ(row.firmware ? 1 : 0, pauses);
  }
  EXPECT_EQ(nullptr, CreateComm("usb\\x", 0));
  EXPECT_EQ(nullptr, CreateComm("usb\\", 0));
}

}  // namespace
}  // namespace comm
