/*
 * Drives the network service end to end over loopback: Client frames a request with BuildRequest,
 * sends it and waits for the reply carrying the same sequence number, and Notifier records the
 * connect and disconnect callbacks. One fixture runs the service over FakeStore and a
 * CANNotifyController, checking each command's dispatch, the refusals made before the store or
 * controller sees a request, connection and table caps, password logins, timeouts moved by a test
 * tick clock, and HTTP served on the same port. A second fixture runs it over a real local store
 * in a temporary machine folder with drive D, checking transfers, live sizes and reads of a
 * recording project, and the files and names a peer may not change. Controller state set through
 * Update is what the service later reads back.
 */
#include "communication/net_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "communication/commands.h"
#include "communication/net/auth.h"
#include "communication/net/net_service_impl.h"
#include "communication/net/tcp_socket.h"
#include "communication/tests/host_files.h"
#include "communication/tests/net_test_support.h"
#include "communication/tests/test_doubles.h"
#include "platform/base/logging.h"
#include "platform/base/time.h"
#include "platform/os/drives.h"
#include "platform/os/registry.h"
#include "platform/os/settings.h"
#include "platform/os/testing/temp_machine_folder.h"
#include "platform/os/text.h"

namespace comm {
namespace {

namespace fs = std::filesystem;
using namespace protocol;
using test_doubles::CANCommLocalNotify;
using test_doubles::CANNotifyController;
using test_doubles::FakeStore;

using net_test::Eventually;
using net_test::Loopback;
using net_test::LoopbackOptions;
using net_test::ServicePtr;
using net_test::ShortWaits;
using net_test::StartService;
using net_test::TransferWaits;
using test_files::TextBytes;
using test_files::WriteHostFile;

// A request of arbitrary fields, for shapes the writers never make.
struct RawFields {
  // Each string goes out as one field, in order, so a test can send lengths and field counts that
  // no typed request produces.
  std::vector<std::string> fields;
};
// Returns false at the first field AppendField refuses.
bool WriteRequest(MessageBuffer& buffer, const RawFields& request) {
  for (const std::string& field : request.fields) {
    if (!buffer.AppendField(field.data(), field.size())) return false;
  }
  return true;
}

// A peer of the service: sends requests and reads their replies.
class Client {
 public:
  explicit Client(uint16_t port) {
    socket_.set_waits(ShortWaits());
    // Only records whether the TCP connect worked; the service may still close the connection at
    // once, which ClosedByPeer detects.
    connected_ = socket_.Connect("127.0.0.1", port);
  }

  bool connected() const { return connected_; }
  CClientSocket& socket() { return socket_; }

  // Sends a request and returns its reply (valid until the next call), or nullopt.
  template <typename Request>
  std::optional<Message> Send(uint32_t command, const Request& request) {
    uint32_t sequence = 0;
    // BuildRequest refills buffer_ on every call and sets sequence, the number WaitReply then
    // matches the reply against.
    std::span<const uint8_t> bytes = BuildRequest(buffer_, command, request, &sequence);
    // A short send gives nullopt without waiting for any reply.
    if (socket_.SendAll(bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) return std::nullopt;
    return socket_.WaitReply(sequence);
  }

  template <typename Request, typename Reply>
  uint32_t Call(uint32_t command, const Request& request, Reply* reply) {
    std::optional<Message> message = Send(command, request);
    // A missing reply returns 0, the same value as a refused request, so callers can only tell
    // success (1) from anything else.
    if (!message) return 0;
    return ReadReply(*message, command, reply);
  }

  template <typename Request>
  uint32_t Call(uint32_t command, const Request& request) {
    // Used when only the result word of the reply matters.
    ResultReply reply;
    return Call(command, request, &reply);
  }

  uint32_t Call(uint32_t command) { return Call(command, EmptyRequest{}); }

  // Whether the service closed the connection.
  bool ClosedByPeer() {
    // Eventually keeps polling IsAlive, so a close the service makes a little later still counts.
    return Eventually([&] { return !socket_.IsAlive(); });
  }

 private:
  CClientSocket socket_;
  MessageBuffer buffer_{4096};
  bool connected_ = false;
};

// Records the notifications it gets.
class Notifier : public INetServiceNotify {
 public:
  void OnConnect(const std::string& peer) override {
    // Connection threads call these while the test reads events(), hence the mutex on every
    // access.
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("connect " + peer);
  }
  void OnDisconnect(const std::string& peer) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("disconnect " + peer);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the caller searches it without holding the lock.
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// One HTTP answer read exactly to its end (head and Content-length body); "" when none comes.
std::string ReadHttpAnswer(CClientSocket& socket) {
  std::string answer;
  char c;
  // One byte at a time, so nothing after the answer is taken off the socket; a framed reply sent
  // behind it stays there for WaitReply.
  while (!answer.ends_with("\r\n\r\n")) {
    if (socket.ReceiveWithTimeout(&c, 1, 3000) != 1) return "";
    answer.push_back(c);
  }
  size_t at = answer.find("Content-length: ");
  // The search is case-sensitive; the 16 characters of "Content-length: " are skipped and stoul
  // stops at the carriage return. Without the header the body is empty.
  size_t length = at == std::string::npos ? 0 : std::stoul(answer.substr(at + 16));
  std::string body(length, '\0');
  if (length != 0 && socket.ReceiveWithTimeout(body.data(), length, 3000) != static_cast<int64_t>(length)) return "";
  return answer + body;
}

// ---- Over the command table, against the recording store ----

// A framed configuration change: `stored` changed by `change`, sent with `selector`.
struct ConfigChangeRow {
  const char* what;
  // Applied to a copy of the stored configuration, before the row's selector is set on it.
  std::function<void(_PELMAR_CONFIG&)> change;
  uint32_t result;  // the answer; 1 also means the device was given the change
  // All records unless a row names only some of them.
  uint32_t selector = kConfigSelectAll;
};

class NetServiceFakeStoreTest : public ::testing::Test {
 protected:
  // The store reaches the controller through this pointer, so device commands show up in
  // controller_'s call log.
  void SetUp() override { store_.SetCANController(&controller_); }

  // Each row against a device holding `stored` in `status`.
  void ExpectConfigChanges(Client& client, const _PELMAR_CONFIG& stored, unsigned status,
                           std::initializer_list<ConfigChangeRow> rows) {
    for (const ConfigChangeRow& row : rows) {
      // Reset before every row, so a change one row got accepted never becomes the stored state of
      // the next.
      controller_.Update([&](CANNotifyController::State& s) {
        s.config = stored;
        s.device_status = status;
      });
      _PELMAR_CONFIG wanted = stored;
      row.change(wanted);
      wanted.selector = row.selector;
      const int before = controller_.CallCount("SetConfig");
      EXPECT_EQ(row.result, client.Call(kSetConfig, SetConfigRequest{wanted})) << row.what;
      // SetConfig must reach the controller exactly when the result is 1, and never on a 0.
      EXPECT_EQ(before + static_cast<int>(row.result), controller_.CallCount("SetConfig")) << row.what;
    }
  }

  FakeStore store_;
  CANNotifyController controller_;
};

// Sends every table command once, in an order where each row builds on the earlier ones: a
// directory is made, a file opened, written, sized, read and closed, then an index builder is
// created, used and released.
TEST_F(NetServiceFakeStoreTest, EveryCommandOnceThroughTheTable) {
  ServicePtr service = StartService(&store_);
  ASSERT_TRUE(service);
  Client client(service->port());
  ASSERT_TRUE(client.connected());

  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  // Only can[0] is set; its btr comes back in the GetConfig check below.
  config.can[0] = {1, 0, 100000, 0x1449, 1, {}};
  const std::string filter = "ids";

  struct Row {
    uint32_t command;
    std::function<std::optional<Message>()> send;
    uint32_t result;
    std::string call;  // expected in the store's log or the controller's calls
  };
  // The expected lines show file names reaching the store lower-cased ("P1\\Data.BIN" logged as
  // "p1\\data.bin") while directory names keep their case, and a later request may name the open
  // file in any case.
  const std::vector<Row> rows = {
      {kGetDirectoryXML, [&] { return client.Send(kGetDirectoryXML, EmptyRequest{}); }, 1, "GetDirectoryXML"},
      {kCreateDirectory, [&] { return client.Send(kCreateDirectory, NameRequest{"P1"}); }, 1, "CreateDirectory P1"},
      {kOpenFile,
       [&] {
         return client.Send(kOpenFile, OpenFileRequest{"P1\\Data.BIN", 2});
       },
       1, "OpenFile p1\\data.bin 2"},
      {kWriteFile,
       [&] {
         // "hello" at offset 0 followed by the appended "!" makes the six bytes the size and read
         // rows check.
         return client.Send(kWriteFile, WriteFileRequest{"P1\\data.bin", 0, TextBytes("hello")});
       },
       1, "Write 0"},
      {kWriteFile,
       [&] {
         return client.Send(kWriteFile, WriteFileRequest{"P1\\data.bin", kAppendOffset, TextBytes("!")});
       },
       1, "Write append"},
      {kGetFileSize, [&] { return client.Send(kGetFileSize, NameRequest{"p1\\data.bin"}); }, 1, "GetSize p1\\data.bin"},
      {kReadFile,
       [&] {
         return client.Send(kReadFile, ReadFileRequest{"P1\\data.bin", 1, 3});
       },
       1, "Read 1 3"},
      {kSetFileSize,
       [&] {
         return client.Send(kSetFileSize, SetFileSizeRequest{"P1\\data.bin", 5});
       },
       1, "SetSize 5"},
      {kCloseFile, [&] { return client.Send(kCloseFile, NameRequest{"P1\\DATA.bin"}); }, 1, "CloseFile"},
      {kOpenFile,
       [&] {
         return client.Send(kOpenFile, OpenFileRequest{"P1\\b.bin", 4});
       },
       1, "OpenFile p1\\b.bin 4"},
      {kCloseAllFiles, [&] { return client.Send(kCloseAllFiles, EmptyRequest{}); }, 1, "CloseFile"},
      {kDeleteDirectory, [&] { return client.Send(kDeleteDirectory, NameRequest{"P1"}); }, 1, "DeleteDirectory P1"},
      {kGetDeviceStatus, [&] { return client.Send(kGetDeviceStatus, EmptyRequest{}); }, 1, "GetDeviceStatus"},
      {kGetDeviceInfo, [&] { return client.Send(kGetDeviceInfo, EmptyRequest{}); }, 1, "GetPlateward"},
      {kSetConfig, [&] { return client.Send(kSetConfig, SetConfigRequest{config}); }, 1, "SetConfig"},
      {kGetConfig, [&] { return client.Send(kGetConfig, EmptyRequest{}); }, 1, "GetConfig"},
      {kStartRecord, [&] { return client.Send(kStartRecord, EmptyRequest{}); }, 1, "StartRecord"},
      {kStopRecord, [&] { return client.Send(kStopRecord, EmptyRequest{}); }, 1, "StopRecord"},
      {kGetChannelStatistics, [&] { return client.Send(kGetChannelStatistics, EmptyRequest{}); }, 1,
       "GetChannelStatistics"},
      {kCreateIndexBuilder,
       [&] {
         return client.Send(kCreateIndexBuilder, CreateIndexBuilderRequest{2, "P1\\CAN2."});
       },
       1, "CreateIndexBuilder p1\\can2. 2"},
      {kSetFilter,
       [&] {
         return client.Send(kSetFilter, SetFilterRequest{"P1\\can2.", 1, 3, TextBytes(filter)});
       },
       1, "SetFilter 1 3"},
      {kGetFilter, [&] { return client.Send(kGetFilter, NameRequest{"P1\\can2."}); }, 1, "GetFilter"},
      {kGetProgress, [&] { return client.Send(kGetProgress, NameRequest{"P1\\can2."}); }, 1, "GetProgress"},
      {kStartIndexBuild, [&] { return client.Send(kStartIndexBuild, NameRequest{"P1\\can2."}); }, 1, "Start"},
      {kStopIndexBuild, [&] { return client.Send(kStopIndexBuild, NameRequest{"P1\\can2."}); }, 1, "Stop"},
      {kReleaseIndexBuilder, [&] { return client.Send(kReleaseIndexBuilder, NameRequest{"P1\\can2."}); }, 1,
       "ReleaseIndexBuilder"},
      // Built on demand with the channel of the last command 300.
      {kGetProgress, [&] { return client.Send(kGetProgress, NameRequest{"P1\\can5."}); }, 1,
       "CreateIndexBuilder p1\\can5. 2"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "command " << row.command << " expecting " << row.call);
    // Log sizes taken before the row let the search skip older entries, so a row cannot pass on a
    // call an earlier row made.
    size_t before_store = store_.log().size();
    size_t before_controller = controller_.calls().size();
    std::optional<Message> reply = row.send();
    ASSERT_TRUE(reply);
    FieldReader fields;
    EXPECT_EQ(row.result, ReadReplyResult(*reply, row.command, &fields));
    std::vector<std::string> store_log = store_.log();
    std::vector<std::string> controller_log = controller_.calls();
    // Either log will do: file commands end in the store, device commands in the controller.
    bool called =
        std::find(store_log.begin() + before_store, store_log.end(), row.call) != store_log.end() ||
        std::find(controller_log.begin() + before_controller, controller_log.end(), row.call) != controller_log.end();
    EXPECT_TRUE(called);

    // Replies that carry data.
    switch (row.command) {
      // Offset 1 and count 3 of "hello!" give "ell".
      case kReadFile: {
        ReadFileReply read;
        ReadReply(*reply, row.command, &read);
        EXPECT_EQ("ell", std::string(read.data.begin(), read.data.end()));
        break;
      }
      // Five bytes of "hello" plus the appended "!" make 6; SetSize 5 only runs in the next row.
      case kGetFileSize: {
        FileSizeReply size;
        ReadReply(*reply, row.command, &size);
        EXPECT_EQ(6, size.size.value_or(-1));
        break;
      }
      case kGetConfig: {
        ConfigReply got;
        ReadReply(*reply, row.command, &got);
        ASSERT_TRUE(got.config);
        // The btr sent in config.can[0] by the SetConfig row.
        EXPECT_EQ(0x1449, +got.config->can[0].btr);
        break;
      }
      case kGetChannelStatistics: {
        ChannelStatisticsReply statistics;
        ReadReply(*reply, row.command, &statistics);
        ASSERT_TRUE(statistics.statistics);
        EXPECT_EQ(7u, +(*statistics.statistics)[7].frames);
        break;
      }
      case kGetFilter: {
        FilterReply got;
        ReadReply(*reply, row.command, &got);
        EXPECT_EQ(1u, got.enable);
        EXPECT_EQ(filter, std::string(got.data.begin(), got.data.end()));
        break;
      }
      case kGetProgress: {
        ProgressReply progress;
        ReadReply(*reply, row.command, &progress);
        EXPECT_EQ(42.5, progress.progress);
        break;
      }
      case kGetDirectoryXML: {
        DirectoryReply directory;
        ReadReply(*reply, row.command, &directory);
        EXPECT_EQ("<Directory/>", directory.text);
        break;
      }
      default:
        break;
    }
  }

  // Unlisted commands, and those without a server handler, get the one field 0.
  for (uint32_t command : {150u, uint32_t{kReadFrames}, uint32_t{kReadEvent}, 999u}) {
    std::optional<Message> reply = client.Send(command, EmptyRequest{});
    ASSERT_TRUE(reply) << command;
    // The reply keeps the number of the command it answers, even one the service has no handler
    // for.
    EXPECT_EQ(command, reply->command);
    EXPECT_EQ(8u, reply->length);
    // value_or(1) makes a missing field fail the check.
    EXPECT_EQ(0u, FieldReader(*reply).NextU32().value_or(1));
  }
}

// The rows show that while recording, enabling or disabling a channel and changing an enabled
// channel's bus timing or bit rate are refused, while a disabled channel's rate and waveform
// settings still go through.
TEST_F(NetServiceFakeStoreTest, WhileRecordingTheChannelSetAndItsBitRatesStay) {
  ServicePtr service = StartService(&store_, "", LoopbackOptions());
  ASSERT_TRUE(service);
  Client client(service->port());
  _PELMAR_CONFIG stored{};
  stored.selector = kConfigSelectAll;
  // Every channel gets the same rate and timing; only channels 0 and 1 are enabled, and these
  // count as recording.
  for (auto& can : stored.can) can = {0, 0, 100000, 0x1449, 0, {}};
  stored.can[0].enable = stored.can[1].enable = 1;
  ExpectConfigChanges(
      client, stored, kDeviceStatusRecording,
      {
          {"a channel enabled", [](_PELMAR_CONFIG& c) { c.can[2].enable = 1; }, 0},
          {"a recording channel disabled", [](_PELMAR_CONFIG& c) { c.can[1].enable = 0; }, 0},
          {"a recording channel's bus timing", [](_PELMAR_CONFIG& c) { c.can[0].btr = 0x1C00; }, 0},
          {"a recording channel's bit rate", [](_PELMAR_CONFIG& c) { c.can[0].baud_rate = 500000; }, 0},
          {"the bit rate of a channel not recording", [](_PELMAR_CONFIG& c) { c.can[5].baud_rate = 500000; }, 1},
          {"a waveform setting", [](_PELMAR_CONFIG& c) { c.wave[0].sample_rate = 1000000; }, 1},
      });
  // Idle, the same changes are made.
  controller_.Update([&](CANNotifyController::State& s) {
    s.config = stored;
    s.device_status = kDeviceStatusIdle;
  });
  _PELMAR_CONFIG enabled = stored;
  enabled.can[2].enable = 1;
  // The same enable change refused while recording is accepted when idle.
  EXPECT_EQ(1u, client.Call(kSetConfig, SetConfigRequest{enabled}));
}

// The engine files a waveform record under the channel its input belongs to: a configuration
// in which two waveform channels take one input is refused, whatever the device is doing.
TEST_F(NetServiceFakeStoreTest, TwoWaveformChannelsOnOneInputAreRefused) {
  ServicePtr service = StartService(&store_, "", LoopbackOptions());
  ASSERT_TRUE(service);
  Client client(service->port());
  _PELMAR_CONFIG stored{};
  for (auto& can : stored.can) can = {1, 0, 100000, 0x1449, 0, {}};
  stored.wave[0].enable = 1;  // CH1 on both lines: inputs 0 and 1
  // Per the rows, a channel on both lines of its pair clashes with any other enabled channel of
  // that pair, two differential channels of one pair do not, and CH3 belongs to the other pair. A
  // selector naming only CH2 is still checked against the stored CH1.
  ExpectConfigChanges(
      client, stored, kDeviceStatusIdle,
      {
          {"CH2 on in mode 0, naming only its records", [](_PELMAR_CONFIG& c) { c.wave[1].enable = 1; }, 0, 1u << 1},
          {"CH2 on differential beside CH1 on both lines",
           [](_PELMAR_CONFIG& c) {
             c.wave[1].enable = 1;
             c.wave[1].wave_mode = 1;
           },
           0, 1u << 1},
          {"CH1 and CH2 both differential",
           [](_PELMAR_CONFIG& c) {
             c.wave[0].wave_mode = c.wave[1].wave_mode = 1;
             c.wave[1].enable = 1;
           },
           1},
          {"CH2 moved to the other pair's channel CH3", [](_PELMAR_CONFIG& c) { c.wave[2].enable = 1; }, 1},
          {"CH3 and CH4 both on both lines", [](_PELMAR_CONFIG& c) { c.wave[2].enable = c.wave[3].enable = 1; }, 0,
           3u << 2},
      });
}

TEST_F(NetServiceFakeStoreTest, ReplyThatCannotBeWrittenWholeIsAFailure) {
  // A document that is not valid UTF-8 cannot travel as text: failure, not success without it.
  store_.SetDirectoryText("<Directory Name=\"\xFF\xFE\"/>");
  ServicePtr service = StartService(&store_);
  ASSERT_TRUE(service);
  Client client(service->port());
  std::optional<Message> reply = client.Send(kGetDirectoryXML, EmptyRequest{});
  ASSERT_TRUE(reply);
  // Length 8, the same single result field an unknown command gets, with no text after it.
  EXPECT_EQ(8u, reply->length);
  DirectoryReply directory;
  EXPECT_EQ(0u, ReadReply(*reply, kGetDirectoryXML, &directory));
  // With the text valid again the same connection gets the document, so the failed reply left it
  // usable.
  store_.SetDirectoryText("<Directory/>");
  EXPECT_EQ(1u, client.Call(kGetDirectoryXML, EmptyRequest{}, &directory));
  EXPECT_EQ("<Directory/>", directory.text);
}

TEST_F(NetServiceFakeStoreTest, ReservedCommandsGetNoReplyAndTheConnectionStays) {
  ServicePtr service = StartService(&store_);
  ASSERT_TRUE(service);
  Client client(service->port());
  MessageBuffer buffer(256);
  // Neither command gets any message within the short wait; the GetDeviceStatus after the loop
  // shows the connection kept serving.
  for (uint32_t command : {uint32_t{kCommandNone}, uint32_t{kCommandReserved}}) {
    uint32_t sequence = 0;
    std::span<const uint8_t> bytes = BuildRequest(buffer, command, EmptyRequest{}, &sequence);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), client.socket().SendAll(bytes.data(), bytes.size()));
    EXPECT_EQ(ReadStatus::kNoMessage, client.socket().ReadMessage(200).status) << command;
  }
  EXPECT_EQ(1u, client.Call(kGetDeviceStatus));
}

TEST_F(NetServiceFakeStoreTest, HostileRequestsAreRefusedBeforeTheStoreSeesThem) {
  NetServiceOptions options = LoopbackOptions();
  // Small caps so the end of the test can reach both the file and the builder limit.
  options.limits.max_files = 2;
  options.limits.max_builders = 1;
  ServicePtr service = StartService(&store_, "", options);
  ASSERT_TRUE(service);
  Client client(service->port());
  // a.bin takes one of the two file places and gives the rows an open name.
  ASSERT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"P\\a.bin", 4}));

  _PELMAR_CONFIG fast_can{};
  fast_can.selector = 1;
  fast_can.can[0] = {1, 0, 100000, 0x0000, 0, {}};  // 2.67 Mbit/s
  _PELMAR_CONFIG fast_rate{};
  fast_rate.selector = 1;
  fast_rate.can[0].baud_rate = 2000000;
  _PELMAR_CONFIG fast_sampling{};
  fast_sampling.selector = 2;
  fast_sampling.wave[1].sample_rate = 100000001;
  _PELMAR_CONFIG bad_mode{};
  bad_mode.selector = 8;
  bad_mode.wave[3].wave_mode = 4;
  _PELMAR_CONFIG bad_selector{};
  bad_selector.selector = 256;
  // One byte over 64 KiB.
  const std::string big_filter(64 * 1024 + 1, 'x');

  struct Row {
    const char* what;
    std::function<uint32_t()> call;
  };
  const std::vector<Row> rows = {
      {"read count above the payload cap",
       [&] {
         return client.Call(kReadFile, ReadFileRequest{"P\\a.bin", 0, kDefaultMaxPayloadLength});
       }},
      {"negative read offset",
       [&] {
         return client.Call(kReadFile, ReadFileRequest{"P\\a.bin", -40, 40});
       }},
      {"negative write offset",
       [&] {
         return client.Call(kWriteFile, WriteFileRequest{"P\\a.bin", -2, TextBytes("x")});
       }},
      {"negative size",
       [&] {
         return client.Call(kSetFileSize, SetFileSizeRequest{"P\\a.bin", -1});
       }},
      {"size field of 4 bytes",
       [&] {
         return client.Call(kSetFileSize, SetFileSizeRequest{"P\\a.bin", std::nullopt});
       }},
      {"filter above 64 KiB",
       [&] {
         return client.Call(kSetFilter,
                            SetFilterRequest{"P\\can0.", 1, uint32_t(big_filter.size()), TextBytes(big_filter)});
       }},
      {"filter data missing",
       [&] {
         return client.Call(kSetFilter, SetFilterRequest{"P\\can0.", 1, 16, {}});
       }},
      {"filter data of another length",
       [&] {
         return client.Call(kSetFilter, SetFilterRequest{"P\\can0.", 1, 16, TextBytes("short")});
       }},
      {"CAN bus timing too fast", [&] { return client.Call(kSetConfig, SetConfigRequest{fast_can}); }},
      {"CAN bit rate too high", [&] { return client.Call(kSetConfig, SetConfigRequest{fast_rate}); }},
      {"sample rate above the clock", [&] { return client.Call(kSetConfig, SetConfigRequest{fast_sampling}); }},
      {"unknown waveform mode", [&] { return client.Call(kSetConfig, SetConfigRequest{bad_mode}); }},
      {"selector beyond the records", [&] { return client.Call(kSetConfig, SetConfigRequest{bad_selector}); }},
      {"configuration of 427 bytes", [&] { return client.Call(kSetConfig, RawFields{{std::string(427, '\0')}}); }},
      {"configuration missing", [&] { return client.Call(kSetConfig, SetConfigRequest{}); }},
      {"builder without a 4-byte channel",
       [&] {
         return client.Call(kCreateIndexBuilder, CreateIndexBuilderRequest{std::nullopt, "P\\can1."});
       }},
      {"file name that cannot be opened", [&] { return client.Call(kGetFileSize, NameRequest{"P\\missing.bin"}); }},
      {"close of a name never opened", [&] { return client.Call(kCloseFile, NameRequest{"P\\other.bin"}); }},
  };
  for (const Row& row : rows) {
    size_t before_store = store_.log().size();
    size_t before_controller = controller_.calls().size();
    // Every row is answered 0; the loop below checks that nothing beyond name lookups reached the
    // store.
    EXPECT_EQ(0u, row.call()) << row.what;
    std::vector<std::string> log = store_.log();
    for (size_t i = before_store; i < log.size(); ++i) {
      // Only looking names up may reach the store.
      EXPECT_TRUE(log[i].starts_with("OpenFile")) << row.what << ": " << log[i];
    }
    // No row may reach the controller either, configuration rows included.
    EXPECT_EQ(before_controller, controller_.calls().size()) << row.what;
  }
  // A default configuration is still accepted, so none of the refusals closed the connection.
  EXPECT_EQ(1u, client.Call(kSetConfig, SetConfigRequest{_PELMAR_CONFIG{}}));

  // Tables are capped per connection.
  EXPECT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"P\\b.bin", 4}));
  // a.bin and b.bin fill max_files 2, so a third name is refused.
  EXPECT_EQ(0u, client.Call(kOpenFile, OpenFileRequest{"P\\c.bin", 4}));
  // A request naming a file it did not open is served and keeps nothing.
  const int references = store_.open_references();
  // c.bin was never opened; the size request is served and open_references is unchanged, so no
  // place was kept for it.
  EXPECT_EQ(1u, client.Call(kGetFileSize, NameRequest{"P\\c.bin"}));
  EXPECT_EQ(references, store_.open_references());
  // Succeeds with the table full because "A.BIN" is the a.bin already open, differing only in
  // case.
  EXPECT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"P\\A.BIN", 4}));
  EXPECT_EQ(1u, client.Call(kCreateIndexBuilder, CreateIndexBuilderRequest{0, "P\\can0."}));
  // max_builders 1: the second builder is refused and starting it fails because it does not exist,
  // while the first starts.
  EXPECT_EQ(0u, client.Call(kCreateIndexBuilder, CreateIndexBuilderRequest{1, "P\\can1."}));
  EXPECT_EQ(0u, client.Call(kStartIndexBuild, NameRequest{"P\\can1."}));
  EXPECT_EQ(1u, client.Call(kStartIndexBuild, NameRequest{"P\\can0."}));
}

// A peer names files it never opened (its open failed before they existed): each serves its
// request and is closed, so none stays open or fills the table.
TEST_F(NetServiceFakeStoreTest, FilesNamedWithoutAnOpenAreClosedAfterTheirRequest) {
  // Four names with max_files 2: if any stayed open, the later rounds or the two opens at the end
  // would find the table full.
  NetServiceOptions options = LoopbackOptions();
  options.limits.max_files = 2;
  ServicePtr service = StartService(&store_, "", options);
  ASSERT_TRUE(service);
  Client client(service->port());
  for (int i = 0; i < 4; ++i) {
    const std::string name = "P\\polled" + std::to_string(i) + ".bin";
    SCOPED_TRACE(name);
    EXPECT_EQ(1u, client.Call(kWriteFile, WriteFileRequest{name, 0, TextBytes("abc")}));
    // "abc" cut to 2 bytes is the size checked next.
    EXPECT_EQ(1u, client.Call(kSetFileSize, SetFileSizeRequest{name, 2}));
    FileSizeReply size;
    EXPECT_EQ(1u, client.Call(kGetFileSize, NameRequest{name}, &size));
    EXPECT_EQ(2, size.size.value_or(-1));
    ReadFileReply read;
    EXPECT_EQ(1u, client.Call(kReadFile, ReadFileRequest{name, 0, 2}, &read));
    // Zero after every round means each request closed the file it had opened for itself.
    EXPECT_EQ(0, store_.open_references());
  }
  EXPECT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"P\\a.bin", 4}));
  EXPECT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"P\\b.bin", 4}));
  // Both places are free, so both opens succeed and each holds one reference.
  EXPECT_EQ(2, store_.open_references());
}

// A peer that repeats a refused request fills no log: a burst of lines, then one that says how
// many were left out.
TEST_F(NetServiceFakeStoreTest, ARefusedRequestRepeatedWritesABurstOfLines) {
  ServicePtr service = StartService(&store_);
  ASSERT_TRUE(service);
  Client client(service->port());
  logging::ScopedLogCapture log;
  // Offset -1 is refused each time, as the negative read offset row of the hostile-request test
  // shows.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0u, client.Call(kReadFile, ReadFileRequest{"P\\a.bin", -1, 16}));
  size_t refused = 0;
  // Counts only the refusal lines among everything captured.
  for (const std::string& line : log.lines()) refused += line.find("ReadFile refused") != std::string::npos;
  // A burst per 10 s: one or two of them even on a slow machine.
  EXPECT_GE(refused, 1u);
  EXPECT_LE(refused, 2u * logging::LogRateLimiter::kDefaultBurst);
}

TEST_F(NetServiceFakeStoreTest, ConnectionsAreCappedCountedAndReleasedOnStop) {
  NetServiceOptions options = LoopbackOptions();
  // Two places, so the third client below finds them taken.
  options.max_connections = 2;
  // Outlives the service: connection threads still ending call OnDisconnect until Stop (or
  // Release) has waited for them.
  Notifier notifier;
  ServicePtr service = StartService(&store_, "", options);
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->SetNotify(&notifier));

  // Held by unique_ptr so this connection can be closed halfway through.
  auto first = std::make_unique<Client>(service->port());
  Client second(service->port());
  ASSERT_EQ(1u, first->Call(kOpenFile, OpenFileRequest{"P\\a.bin", 4}));
  ASSERT_EQ(1u, second.Call(kOpenFile, OpenFileRequest{"P\\a.bin", 4}));
  // Each connection counts as one remote client in the store, and each open holds its own
  // reference although both named a.bin.
  EXPECT_EQ(2, store_.remote_clients());
  EXPECT_EQ(2, store_.open_references());

  Client third(service->port());
  // The TCP connect succeeds; the service then closes the surplus connection, and the count stays
  // at 2.
  ASSERT_TRUE(third.connected());
  EXPECT_TRUE(third.ClosedByPeer());
  EXPECT_EQ(2u, service->ConnectionCount());
  std::vector<std::string> clients;
  EXPECT_TRUE(service->GetClients(clients));
  EXPECT_EQ(2u, clients.size());

  // One connection going gives back its own file only.
  std::string first_peer = clients[0];
  // Peers are listed as address:port, the same text OnConnect and OnDisconnect receive.
  EXPECT_TRUE(first_peer.starts_with("127.0.0.1:"));
  // Destroying the client closes its socket; the service notices on its own thread, hence the
  // polling.
  first.reset();
  EXPECT_TRUE(Eventually([&] { return service->ConnectionCount() == 1; }));
  EXPECT_TRUE(Eventually([&] { return store_.open_references() == 1; }));
  EXPECT_TRUE(Eventually([&] { return store_.remote_clients() == 1; }));
  // The freed place takes a new connection.
  Client fourth(service->port());
  EXPECT_EQ(1u, fourth.Call(kGetDeviceStatus));

  std::vector<std::string> events = notifier.events();
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "connect " + first_peer));
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "disconnect " + first_peer));

  // Stop ends the remaining connection and gives its client count and file reference back to the
  // store.
  EXPECT_TRUE(service->Stop());
  EXPECT_EQ(0, store_.remote_clients());
  EXPECT_EQ(0, store_.open_references());
  EXPECT_EQ(0u, service->ConnectionCount());
  EXPECT_TRUE(second.ClosedByPeer());
  // And it listens again after a restart.
  ASSERT_TRUE(service->Listen());
  Client again(service->port());
  EXPECT_EQ(1u, again.Call(kGetDeviceStatus));
}

// ---- Access control ----

TEST_F(NetServiceFakeStoreTest, WithoutPasswordNoAuthenticationIsAsked) {
  ServicePtr service = StartService(&store_);
  ASSERT_TRUE(service);
  Client client(service->port());
  // Served without logging in; Authenticate with any password still succeeds and changes nothing.
  EXPECT_EQ(1u, client.Call(kGetDeviceStatus));
  EXPECT_TRUE(auth::Authenticate(client.socket(), "anything"));
  EXPECT_EQ(1u, client.Call(kGetDeviceStatus));
}

TEST_F(NetServiceFakeStoreTest, WithPasswordOnlyAnAuthenticatedConnectionIsServed) {
  std::optional<auth::Verifier> verifier = auth::MakeVerifier("s3cret", auth::kMinIterations);
  ASSERT_TRUE(verifier);
  // The same checks run with the service password given as plain text and as a formatted verifier
  // string.
  for (const std::string& password : {std::string("s3cret"), auth::FormatVerifier(*verifier)}) {
    ServicePtr service = StartService(&store_, password);
    ASSERT_TRUE(service);

    Client client(service->port());
    int served_before = controller_.CallCount("GetDeviceStatus");
    size_t store_calls = store_.log().size();
    // Before logging in, both a device and a file request get 0, and neither the controller nor
    // the store sees them.
    EXPECT_EQ(0u, client.Call(kGetDeviceStatus));
    EXPECT_EQ(0u, client.Call(kOpenFile, OpenFileRequest{"P\\a.bin", 4}));
    EXPECT_EQ(served_before, controller_.CallCount("GetDeviceStatus"));
    EXPECT_EQ(store_calls, store_.log().size());

    // A wrong password fails and the connection stays unauthenticated.
    EXPECT_FALSE(auth::Authenticate(client.socket(), "wrong"));
    EXPECT_EQ(0u, client.Call(kGetDeviceStatus));
    // An answer without a fresh challenge is refused too.
    auth::Key replay{};
    EXPECT_EQ(0u, client.Call(kAuthenticate, AuthenticateRequest{replay}));
    EXPECT_TRUE(auth::Authenticate(client.socket(), "s3cret"));
    EXPECT_EQ(1u, client.Call(kGetDeviceStatus));

    // Another connection starts closed again.
    Client other(service->port());
    EXPECT_EQ(0u, other.Call(kGetDeviceStatus));
    // Across the round only the one request after the successful login reached the controller.
    EXPECT_EQ(1, controller_.CallCount("GetDeviceStatus") - served_before);
  }
}

TEST_F(NetServiceFakeStoreTest, RepeatedWrongAnswersCloseTheConnection) {
  std::optional<auth::Verifier> verifier = auth::MakeVerifier("pw", auth::kMinIterations);
  ServicePtr service = StartService(&store_, auth::FormatVerifier(*verifier));
  ASSERT_TRUE(service);
  Client client(service->port());
  // kMaxFailures wrong answers in a row end the connection.
  for (int i = 0; i < auth::kMaxFailures; ++i) EXPECT_FALSE(auth::Authenticate(client.socket(), "guess"));
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST_F(NetServiceFakeStoreTest, SilentAndIdleConnectionsAreClosedOnTime) {
  // The service reads time from this clock, so Advance moves its deadlines without sleeping.
  base::SimpleTestTickClock clock;
  NetServiceOptions options = LoopbackOptions();
  options.clock = &clock;
  options.pre_auth_timeout = base::TimeDelta::FromSeconds(10);
  options.idle_timeout = base::TimeDelta::FromSeconds(600);
  std::optional<auth::Verifier> verifier = auth::MakeVerifier("pw", auth::kMinIterations);
  ServicePtr service = StartService(&store_, auth::FormatVerifier(*verifier), options);
  ASSERT_TRUE(service);

  // Eight connections that never log in take every place.
  std::vector<std::unique_ptr<Client>> silent;
  // (One at a time: the listening backlog is short.)
  for (size_t i = 0; i < options.max_connections; ++i) {
    silent.push_back(std::make_unique<Client>(service->port()));
    ASSERT_TRUE(Eventually([&] { return service->ConnectionCount() == i + 1; }));
  }
  Client refused(service->port());
  // With every place taken, the next connection is closed at once.
  EXPECT_TRUE(refused.ClosedByPeer());

  // 9 s is under the 10 s limit: the silent connections still hold their places, so another is
  // refused.
  clock.Advance(base::TimeDelta::FromSeconds(9));
  Client early(service->port());
  EXPECT_TRUE(early.ClosedByPeer());
  // The tenth second reaches pre_auth_timeout and every silent connection is closed.
  clock.Advance(base::TimeDelta::FromSeconds(1));
  EXPECT_TRUE(Eventually([&] { return service->ConnectionCount() == 0; }));
  for (auto& client : silent) EXPECT_TRUE(client->ClosedByPeer());

  struct Row {
    const char* what;
    std::string payload;  // of a request sent before authenticating
    bool closed;
  };
  // The first two payloads lie one byte apart on either side of the pre-login cap; an oversized
  // request closes the connection instead of being answered.
  const Row rows[] = {
      {"a request within the cap", std::string(kPreAuthMaxPayload - 4, 'x'), false},
      {"a request beyond the cap", std::string(kPreAuthMaxPayload - 3, 'x'), true},
      {"a 20 MiB announcement", std::string(20 << 20, 'x'), true},
  };
  // Before authentication a header cannot make the service set aside a large payload.
  for (const Row& row : rows) {
    Client client(service->port());
    std::optional<Message> reply = client.Send(kGetDeviceStatus, RawFields{{row.payload}});
    EXPECT_EQ(row.closed, !reply.has_value()) << row.what;
    EXPECT_TRUE(row.closed ? client.ClosedByPeer() : client.socket().IsAlive()) << row.what;
  }

  // A ninth connection that logs in is served, and kept until it has been idle too long.
  Client ninth(service->port());
  ASSERT_TRUE(auth::Authenticate(ninth.socket(), "pw"));
  // 60 s is far below the 600 s idle limit, so the request is served.
  clock.Advance(base::TimeDelta::FromSeconds(60));
  EXPECT_EQ(1u, ninth.Call(kGetDeviceStatus));
  // A large request is fine once authenticated.
  EXPECT_EQ(1u, ninth.Call(kWriteFile, WriteFileRequest{"P\\big.bin", 0, TextBytes(std::string(1 << 20, 'b'))}));
  // 599 s after the last request is still under 600, and that request starts the idle time again,
  // so only the next 600 s close the connection.
  clock.Advance(base::TimeDelta::FromSeconds(599));
  EXPECT_EQ(1u, ninth.Call(kGetDeviceStatus));
  clock.Advance(base::TimeDelta::FromSeconds(600));
  EXPECT_TRUE(ninth.ClosedByPeer());
}

// Without a password there is no pre-login deadline: twice pre_auth_timeout passes and a 1 MiB
// write is still served, and only idle_timeout closes the connection.
TEST_F(NetServiceFakeStoreTest, WithoutPasswordOnlyTheIdleTimeApplies) {
  base::SimpleTestTickClock clock;
  NetServiceOptions options = LoopbackOptions();
  options.clock = &clock;
  ServicePtr service = StartService(&store_, "", options);
  ASSERT_TRUE(service);
  Client client(service->port());
  ASSERT_TRUE(Eventually([&] { return service->ConnectionCount() == 1; }));
  clock.Advance(options.pre_auth_timeout * 2);
  EXPECT_EQ(1u, client.Call(kWriteFile, WriteFileRequest{"P\\big.bin", 0, TextBytes(std::string(1 << 20, 'b'))}));
  clock.Advance(options.idle_timeout);
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(NetServiceSettingsTest, TimeLimitsAndHostNameComeFromTheSettings) {
  // The temporary machine folder starts without Communication settings, so the first read gives
  // the defaults: 10 s, 3600 s and no host name.
  os::testing::TempMachineFolder machine_folder("net_settings_test");
  ASSERT_TRUE(machine_folder.ok());
  NetServiceOptions defaults = NetServiceOptionsFromSettings();
  EXPECT_EQ(10, defaults.pre_auth_timeout.InSeconds());
  EXPECT_EQ(3600, defaults.idle_timeout.InSeconds());
  EXPECT_EQ("", defaults.own_name);
  os::Settings settings("Communication");
  ASSERT_TRUE(os::RegSetDword(settings.key(), "PreAuthTimeout", 5));
  // An IdleTimeout of 0 comes back as a zero delta.
  ASSERT_TRUE(os::RegSetDword(settings.key(), "IdleTimeout", 0));
  ASSERT_TRUE(os::RegSetString(settings.key(), "HostName", "recorder.lab"));
  NetServiceOptions set = NetServiceOptionsFromSettings();
  EXPECT_EQ(5, set.pre_auth_timeout.InSeconds());
  EXPECT_TRUE(set.idle_timeout.is_zero());
  EXPECT_EQ("recorder.lab", set.own_name);
}

TEST_F(NetServiceFakeStoreTest, WrongHttpPasswordsAreAnsweredTooManyRequestsForAGrowingTime) {
  base::SimpleTestTickClock clock;
  NetServiceOptions options = LoopbackOptions();
  options.clock = &clock;
  std::optional<auth::Verifier> verifier = auth::MakeVerifier("s3cret", auth::kMinIterations);
  ServicePtr service = StartService(&store_, auth::FormatVerifier(*verifier), options);
  ASSERT_TRUE(service);
  const std::string wrong = "Authorization: Basic dXNlcjp3cm9uZw==\r\n";  // user:wrong
  const std::string right = "Authorization: Basic dXNlcjpzM2NyZXQ=\r\n";  // user:s3cret
  auto get = [](const std::string& header) {
    return "GET /PELMAR/GetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header + "\r\n";
  };
  struct Row {
    int advance_ms;
    std::string header;
    std::string status;
    std::string retry_after;  // of a 429
  };
  // The rows trace the rule: the third wrong password blocks the address for 1 s, the fourth for 2
  // s, the fifth for 4 s; while blocked even the right password gets 429, with Retry-After rounded
  // up (1 ms left at 999 ms still says 1). No Authorization header is not a guess, and a right
  // password let through resets the count.
  const Row rows[] = {
      {0, wrong, "HTTP/1.1 401 Unauthorized", ""},
      {0, "", "HTTP/1.1 401 Unauthorized", ""},  // no password given: not a guess
      {0, wrong, "HTTP/1.1 401 Unauthorized", ""},
      {0, wrong, "HTTP/1.1 401 Unauthorized", ""},
      {0, right, "HTTP/1.1 429 Too Many Requests", "1"},
      {999, right, "HTTP/1.1 429 Too Many Requests", "1"},
      {1, wrong, "HTTP/1.1 401 Unauthorized", ""},
      {1000, wrong, "HTTP/1.1 429 Too Many Requests", "1"},
      {1000, wrong, "HTTP/1.1 401 Unauthorized", ""},
      {0, right, "HTTP/1.1 429 Too Many Requests", "4"},
      {4000, right, "HTTP/1.1 200 OK", ""},
      {0, wrong, "HTTP/1.1 401 Unauthorized", ""},  // the right password started the count again
      {0, right, "HTTP/1.1 200 OK", ""},
  };
  // Every row on a connection of its own: the limit is the address's, not the connection's.
  int served = 0;
  for (const Row& row : rows) {
    // The clock moves before each row, so every row's time counts from the previous one.
    clock.Advance(base::TimeDelta::FromMilliseconds(row.advance_ms));
    Client client(service->port());
    std::string request = get(row.header);
    ASSERT_EQ(static_cast<int64_t>(request.size()), client.socket().SendAll(request.data(), request.size()));
    std::string answer = ReadHttpAnswer(client.socket());
    EXPECT_TRUE(answer.starts_with(row.status + "\r\n")) << &row - rows << ": " << answer;
    if (!row.retry_after.empty()) {
      EXPECT_NE(std::string::npos, answer.find("Retry-After: " + row.retry_after + "\r\n")) << answer;
    }
    // Only 200 answers reach the controller, which the final count checks.
    served += row.status == "HTTP/1.1 200 OK";
  }
  EXPECT_EQ(served, controller_.CallCount("GetDeviceStatus"));
}

TEST_F(NetServiceFakeStoreTest, MalformedVerifierKeepsTheServiceDown) {
  ServicePtr service(CreateNetServiceWithOptions(LoopbackOptions()));
  // Start refuses this verifier string, and port 0 shows nothing is listening.
  EXPECT_FALSE(service->Start(&store_, 0, 0, "pbkdf2-sha256$1$00$00"));
  EXPECT_EQ(0, service->port());
}

// ---- HTTP on the same port ----

// Sends an HTTP request and collects what comes back within a short wait.
std::string HttpExchange(Client& client, const std::string& request) {
  // Reads until 300 ms pass without data, so everything that arrived, possibly several answers, is
  // returned.
  if (client.socket().SendAll(request.data(), request.size()) != static_cast<int64_t>(request.size())) return "";
  std::string answer;
  char chunk[4096];
  for (;;) {
    int64_t got = client.socket().ReceiveWithTimeout(chunk, sizeof(chunk), 300);
    if (got <= 0) break;
    answer.append(chunk, static_cast<size_t>(got));
  }
  return answer;
}

TEST_F(NetServiceFakeStoreTest, HttpRequestsAreAnsweredOnTheSamePortWithTheServicePassword) {
  ServicePtr open = StartService(&store_);
  ASSERT_TRUE(open);
  Client browser(open->port());
  // With no password a bare GET is served.
  EXPECT_TRUE(HttpExchange(browser, "GET /PELMAR/GetDeviceStatus HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  // The connection goes on serving framed requests.
  EXPECT_EQ(1u, browser.Call(kGetDeviceStatus));
  // The open service stops before the guarded one starts.
  open.reset();

  std::optional<auth::Verifier> verifier = auth::MakeVerifier("s3cret", auth::kMinIterations);
  ServicePtr guarded = StartService(&store_, auth::FormatVerifier(*verifier));
  ASSERT_TRUE(guarded);
  Client other(guarded->port());
  // Without an Authorization header the guarded service answers 401; the same connection then
  // succeeds with the service password in Basic form.
  EXPECT_TRUE(HttpExchange(other, "GET /PELMAR/GetDeviceStatus HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 401"));
  // "user:s3cret"
  EXPECT_TRUE(
      HttpExchange(other, "GET /PELMAR/GetDeviceStatus HTTP/1.1\r\nAuthorization: Basic dXNlcjpzM2NyZXQ=\r\n\r\n")
          .starts_with("HTTP/1.1 200"));
}

TEST_F(NetServiceFakeStoreTest, HttpIsAnsweredAtOnceAndWhatFollowsItIsKept) {
  // The service would wait five seconds for more of a request it cannot tell is whole.
  NetServiceOptions options = LoopbackOptions();
  // With a short header wait and a long HTTP wait, a framed reply arriving within the client's
  // wait shows each HTTP request was taken as whole at once.
  options.waits.request_header_ms = 100;
  options.waits.http_ms = 5000;
  ServicePtr service = StartService(&store_, "", options);
  ASSERT_TRUE(service);
  const std::string form = "enable0=true&baudrate0=500";
  struct Row {
    const char* what;
    std::string http;
    int answers;  // HTTP answers expected before the framed reply
  };
  const Row rows[] = {
      {"GET", "GET /PELMAR/GetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1},
      {"GET with bare line ends", "GET /PELMAR/GetDeviceStatus HTTP/1.0\n\n", 1},
      {"POST with its body",
       "POST /PELMAR/SetCANConfig HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-length: " + std::to_string(form.size()) +
           "\r\n\r\n" + form,
       1},
      {"HEAD", "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0},
      {"two requests in a row",
       "GET /PELMAR/GetDeviceStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /PELMAR/GetDeviceStatus HTTP/1.1\r\n\r\n",
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Client client(service->port());
    MessageBuffer buffer(256);
    uint32_t sequence = 0;
    std::span<const uint8_t> framed = BuildRequest(buffer, kGetDeviceStatus, EmptyRequest{}, &sequence);
    // HTTP text and framed request go out in one send; the framed reply shows the bytes after the
    // HTTP requests were kept, not dropped with them.
    std::string bytes = row.http + std::string(framed.begin(), framed.end());
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), client.socket().SendAll(bytes.data(), bytes.size()));
    for (int i = 0; i < row.answers; ++i) {
      std::string answer = ReadHttpAnswer(client.socket());
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
      // Each GET or POST answer carries the device status "1" in its body.
      EXPECT_NE(std::string::npos, answer.find("\"status\": \"1\"")) << answer;
    }
    std::optional<Message> reply = client.socket().WaitReply(sequence);
    ASSERT_TRUE(reply);
    DeviceStatusReply status;
    EXPECT_EQ(1u, ReadReply(*reply, kGetDeviceStatus, &status));
  }
  // Only the POST row reaches SetConfig: its form body was read as a configuration change, not
  // taken as the start of a framed request.
  EXPECT_EQ(1, controller_.CallCount("SetConfig"));
}

// ---- Against the local store ----

class NetServiceLocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_folder_ = std::make_unique<os::testing::TempMachineFolder>("net_service_test");
    ASSERT_TRUE(machine_folder_->ok());
    machine_ = machine_folder_->path();
    ASSERT_FALSE(machine_folder_->AddDrive('D', "d").empty());
    local_ = CreateComm("file\\D:\\pelmar\\", 1);
    ASSERT_NE(nullptr, local_);
    local_->SetCANController(&controller_);
    wrapper_ = std::make_unique<CANCommLocalNotify>(local_, &controller_);
    NetServiceOptions options = LoopbackOptions();
    options.waits = TransferWaits();
    // The service is given the wrapper, not the store itself.
    service_ = StartService(wrapper_.get(), "", options);
    ASSERT_TRUE(service_);
  }
  void TearDown() override {
    // The service goes first so no connection thread uses the wrapper once it is released; the
    // folder is removed last.
    service_.reset();
    if (wrapper_) wrapper_->Release();
    machine_folder_.reset();
  }
  fs::path root() const { return machine_ / "d" / "pelmar"; }

  std::unique_ptr<os::testing::TempMachineFolder> machine_folder_;

  fs::path machine_;
  CANNotifyController controller_;
  IComm* local_ = nullptr;
  std::unique_ptr<CANCommLocalNotify> wrapper_;
  ServicePtr service_;
};

TEST_F(NetServiceLocalStoreTest, ClientListsReadsWritesAndDeletes) {
  Client client(service_->port());
  ASSERT_EQ(1u, client.Call(kCreateDirectory, NameRequest{"P"}));
  ASSERT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"P\\data.bin", os::CREATE_ALWAYS}));
  EXPECT_EQ(1u, client.Call(kWriteFile, WriteFileRequest{"P\\data.bin", 0, TextBytes("hello")}));
  EXPECT_EQ(1u, client.Call(kWriteFile, WriteFileRequest{"P\\data.bin", kAppendOffset, TextBytes(" world")}));

  FileSizeReply size;
  EXPECT_EQ(1u, client.Call(kGetFileSize, NameRequest{"P\\DATA.BIN"}, &size));
  // "hello" plus the appended " world" is 11 bytes, and the upper-case name finds the same file.
  EXPECT_EQ(11, size.size.value_or(-1));
  ReadFileReply read;
  // 100 bytes asked at offset 6 with only five left: the reply carries "world" and the result is
  // still 1.
  EXPECT_EQ(1u, client.Call(kReadFile, ReadFileRequest{"P\\data.bin", 6, 100}, &read));
  EXPECT_EQ("world", std::string(read.data.begin(), read.data.end()));
  // At the end of a file of a project that does not record: result 0, no data.
  controller_.SetRecording(false);
  EXPECT_EQ(0u, client.Call(kReadFile, ReadFileRequest{"P\\data.bin", 11, 40}, &read));
  EXPECT_EQ(1u, client.Call(kSetFileSize, SetFileSizeRequest{"P\\data.bin", 5}));

  DirectoryReply listing;
  EXPECT_EQ(1u, client.Call(kGetDirectoryXML, EmptyRequest{}, &listing));
  // The listing shows the file name in upper case and its size after SetSize 5.
  EXPECT_NE(std::string::npos, listing.text.find("DATA.BIN")) << listing.text;
  EXPECT_NE(std::string::npos, listing.text.find("FileSize=\"5\"")) << listing.text;

  EXPECT_EQ(1u, client.Call(kCloseFile, NameRequest{"P\\data.bin"}));
  // The second close finds the file no longer open, and CloseAllFiles with nothing open answers 0
  // too.
  EXPECT_EQ(0u, client.Call(kCloseFile, NameRequest{"P\\data.bin"}));
  EXPECT_EQ(0u, client.Call(kCloseAllFiles));
  EXPECT_EQ(1u, client.Call(kDeleteDirectory, NameRequest{"P"}));
  EXPECT_FALSE(fs::exists(root() / "P"));
  ASSERT_EQ(1u, wrapper_->posted().size());
  EXPECT_EQ(4u, wrapper_->posted()[0].second);
}

TEST_F(NetServiceLocalStoreTest, RecordingProjectReportsLiveSizesAndHeldRecords) {
  controller_.SetRecording(true);
  std::string listing;
  ASSERT_TRUE(wrapper_->GetDirectoryXML(listing));  // the first listing rescans the root
  ASSERT_TRUE(wrapper_->CreateDirectory("REC"));
  ASSERT_TRUE(wrapper_->CreateDirectory("OLD"));  // the last one made is the one recording
  ASSERT_TRUE(wrapper_->CreateDirectory("REC2"));
  for (const char* project : {"REC2", "OLD"}) {
    for (const char* name : {"can3.frame", "can3.widx", "can9.frame", "canx.frame"}) {
      WriteHostFile(root() / project / name, std::string(80, 'f'));
    }
  }
  constexpr uint32_t kHeld = 70000;
  controller_.Update([&](CANNotifyController::State& state) {
    // Channel 3 has 5 frames and 2 waveform records pending, and 70000 held records numbered from
    // 2 whose time stamps equal their numbers.
    state.pending_frames[3] = 5;
    state.pending_waves[3] = 2;
    state.first_held[3] = 2;
    state.held_frames[3].resize(kHeld);
    for (uint32_t i = 0; i < kHeld; ++i) state.held_frames[3][i].time_stamp = i + 2;
  });

  Client client(service_->port());
  client.socket().set_waits(TransferWaits());
  auto size_of = [&](const std::string& name) {
    FileSizeReply reply;
    client.Call(kGetFileSize, NameRequest{name}, &reply);
    return reply.size.value_or(-1);
  };
  // A recording file's size is its bytes on disk plus 40 bytes per pending record: 80 + 5×40 = 280
  // for frames, 80 + 2×40 = 160 for the waveform index, even with the name in another case; OLD is
  // not recording, so only its 80 bytes count.
  EXPECT_EQ(80 + 5 * 40, size_of("REC2\\can3.frame"));
  EXPECT_EQ(80 + 2 * 40, size_of("rec2\\CAN3.WIDX"));
  EXPECT_EQ(80, size_of("OLD\\can3.frame"));
  // Only a digit 0-7 right before the suffix names a recording channel.
  int pending_calls = controller_.CallCount("GetPendingFrameCount");
  EXPECT_EQ(80, size_of("REC2\\can9.frame"));
  EXPECT_EQ(80, size_of("REC2\\canx.frame"));
  // can9 and canx never ask the controller for pending counts.
  EXPECT_EQ(pending_calls, controller_.CallCount("GetPendingFrameCount"));

  // A read past the end of the frame file continues with the records held in memory.
  ReadFileReply read;
  // Offset 40 is record 1, the second in the 80-byte file; records 2 and 3 come from memory, where
  // record n has time stamp n.
  EXPECT_EQ(1u, client.Call(kReadFile, ReadFileRequest{"REC2\\can3.frame", 40, 3 * 40}, &read));
  ASSERT_EQ(3u * 40, read.data.size());
  _CAN_RECORD record;
  std::memcpy(&record, read.data.data() + 40, sizeof(record));
  EXPECT_EQ(2u, +record.time_stamp);
  std::memcpy(&record, read.data.data() + 80, sizeof(record));
  EXPECT_EQ(3u, +record.time_stamp);

  // More records than one call can ask for: the count is clamped, not cut to its low bits.
  EXPECT_EQ(1u, client.Call(kReadFile, ReadFileRequest{"REC2\\can3.frame", 80, kHeld * 40}, &read));
  EXPECT_EQ(65535u * 40, read.data.size());

  // Records that are not held: result 0.
  EXPECT_EQ(0u, client.Call(kReadFile, ReadFileRequest{"REC2\\can3.frame", 80 + (kHeld + 2) * 40, 40}, &read));

  controller_.SetRecording(false);
  // Once recording stops, pending records no longer add to the size.
  EXPECT_EQ(80, size_of("REC2\\can3.frame"));
}

TEST_F(NetServiceLocalStoreTest, LiveReadRacingTheWindowMoveReadsTheFile) {
  controller_.SetRecording(true);
  std::string listing;
  ASSERT_TRUE(wrapper_->GetDirectoryXML(listing));
  ASSERT_TRUE(wrapper_->CreateDirectory("REC"));
  const fs::path frames = root() / "REC" / "can2.frame";
  // Serialises a record whose time stamp is the given number.
  auto record_bytes = [](uint64_t number) {
    _CAN_RECORD record{};
    record.time_stamp = number;
    return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
  };
  WriteHostFile(frames, record_bytes(0) + record_bytes(1));
  // Records 2..5 are held; the first live read finds the window moved on: 2 and 3 went to the
  // file between the size the handler read and its ask for held records.
  controller_.Update([&](CANNotifyController::State& state) {
    state.first_held[2] = 2;
    state.held_frames[2].resize(4);
    for (uint64_t i = 0; i < 4; ++i) state.held_frames[2][i].time_stamp = i + 2;
    // Runs when the service asks for held frames, and only while the window still starts at 2: it
    // puts records 2 and 3 in the file and moves the window to 4.
    state.on_read_frames = [&](CANNotifyController::State& s) {
      if (s.first_held[2] != 2) return;
      WriteHostFile(frames, record_bytes(0) + record_bytes(1) + record_bytes(2) + record_bytes(3));
      s.held_frames[2].erase(s.held_frames[2].begin(), s.held_frames[2].begin() + 2);
      s.first_held[2] = 4;
    };
  });

  Client client(service_->port());
  ReadFileReply read;
  // Records 1 to 4 from offset 40; 2 and 3 are no longer held, so the service must read them from
  // the file again to return time stamps 1 to 4 in order.
  ASSERT_EQ(1u, client.Call(kReadFile, ReadFileRequest{"REC\\can2.frame", 40, 4 * 40}, &read));
  ASSERT_EQ(4u * 40, read.data.size());
  for (uint64_t i = 0; i < 4; ++i) {
    _CAN_RECORD record;
    std::memcpy(&record, read.data.data() + i * 40, sizeof(record));
    EXPECT_EQ(i + 1, +record.time_stamp) << "record " << i;
  }
}

TEST_F(NetServiceLocalStoreTest, BuffersGoBackToTheirStartingSizeBetweenTransfers) {
  ASSERT_TRUE(wrapper_->CreateDirectory("P"));
  constexpr uint32_t kChunk = 8 << 20;
  WriteHostFile(root() / "P" / "big.bin", std::string(kChunk, 'b'));
  Client client(service_->port());
  client.socket().set_waits(TransferWaits());
  ASSERT_TRUE(Eventually([&] { return service_->ConnectionCount() == 1; }));
  // Buffer bytes with one idle connection, the level each transfer must come back to.
  const size_t idle = service_->ConnectionBufferBytes();
  EXPECT_LT(idle, 1u << 20);
  struct Row {
    const char* what;
    std::function<uint32_t()> transfer;
  };
  const Row rows[] = {
      {"a large read",
       [&] {
         ReadFileReply read;
         return client.Call(kReadFile, ReadFileRequest{"P\\big.bin", 0, kChunk}, &read);
       }},
      {"a large write",
       [&] {
         return client.Call(kWriteFile, WriteFileRequest{"P\\big.bin", 0, TextBytes(std::string(kChunk, 'w'))});
       }},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(1u, row.transfer()) << row.what;
    // After an 8 MiB transfer in either direction the connection's buffers shrink back, checked by
    // polling.
    EXPECT_TRUE(Eventually([&] { return service_->ConnectionBufferBytes() <= idle; }))
        << row.what << ": " << service_->ConnectionBufferBytes() << " bytes held";
  }
  // The connection still serves after both transfers.
  EXPECT_EQ(1u, client.Call(kGetDeviceStatus));
}

TEST_F(NetServiceLocalStoreTest, TwoConnectionsHoldTheirOwnReferences) {
  ASSERT_TRUE(wrapper_->CreateDirectory("P"));
  WriteHostFile(root() / "P" / "a.bin", "abc");
  auto first = std::make_unique<Client>(service_->port());
  Client second(service_->port());
  ASSERT_EQ(1u, first->Call(kOpenFile, OpenFileRequest{"P\\a.bin", os::OPEN_EXISTING}));
  ASSERT_EQ(1u, second.Call(kOpenFile, OpenFileRequest{"P\\a.bin", os::OPEN_EXISTING}));
  // Two clients counted: the store refuses to delete.
  EXPECT_EQ(0u, second.Call(kDeleteDirectory, NameRequest{"P"}));
  // Closing the first connection gives back only its own reference; the second still reads and
  // closes its file.
  first.reset();
  EXPECT_TRUE(Eventually([&] { return service_->ConnectionCount() == 1; }));
  ReadFileReply read;
  EXPECT_EQ(1u, second.Call(kReadFile, ReadFileRequest{"P\\a.bin", 0, 3}, &read));
  EXPECT_EQ("abc", std::string(read.data.begin(), read.data.end()));
  EXPECT_EQ(1u, second.Call(kCloseFile, NameRequest{"P\\a.bin"}));
  // Once the first connection is no longer counted, the project can go.
  EXPECT_TRUE(Eventually([&] { return second.Call(kDeleteDirectory, NameRequest{"P"}) == 1; }));
}

TEST_F(NetServiceLocalStoreTest, PeersChangeNeitherBuilderFilesNorTheRecordingProject) {
  controller_.SetRecording(true);
  std::string listing;
  ASSERT_TRUE(wrapper_->GetDirectoryXML(listing));  // the first listing rescans the root
  ASSERT_TRUE(wrapper_->CreateDirectory("OLD"));
  ASSERT_TRUE(wrapper_->CreateDirectory("REC"));  // the last one made is the one recording
  // Both projects get a frame file and the four builder files.
  for (const char* project : {"OLD", "REC"}) {
    for (const char* name : {"can0.frame", "can0.imp", "can0.filter", "can0.head", "can0.idx"}) {
      WriteHostFile(root() / project / name, std::string(80, 'f'));
    }
  }
  Client client(service_->port());
  const std::string text = "data";
  const std::span<const uint8_t> data = TextBytes(text);
  struct Row {
    const char* what;
    std::string name;
    bool builder_file;
  };
  // Mixed case and a forward slash still name the same files.
  const Row rows[] = {
      {"spill file", "OLD\\can0.imp", true},         {"saved state", "OLD\\CAN0.FILTER", true},
      {"index heads", "OLD\\can0.head", true},       {"index", "OLD/can0.idx", true},
      {"recorded frames", "REC\\can0.frame", false}, {"new file while recording", "REC\\x.bin", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Creating or truncating is refused for every row.
    for (os::DWORD disposition : {os::CREATE_NEW, os::CREATE_ALWAYS, os::TRUNCATE_EXISTING}) {
      EXPECT_EQ(0u, client.Call(kOpenFile, OpenFileRequest{row.name, disposition})) << disposition;
    }
    if (row.builder_file) {
      // Reading stays allowed; an existing file may be opened with OPEN_ALWAYS.
      EXPECT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{row.name, os::OPEN_ALWAYS}));
      ReadFileReply read;
      EXPECT_EQ(1u, client.Call(kReadFile, ReadFileRequest{row.name, 0, 8}, &read));
    } else if (row.name == "REC\\x.bin") {
      // A new file in the recording project cannot be made even with OPEN_ALWAYS.
      EXPECT_EQ(0u, client.Call(kOpenFile, OpenFileRequest{row.name, os::OPEN_ALWAYS}));
    }
    // Neither growing to 8 GiB, shrinking to 0 nor any write reaches these files.
    EXPECT_EQ(0u, client.Call(kSetFileSize, SetFileSizeRequest{row.name, int64_t{8} << 30}));
    EXPECT_EQ(0u, client.Call(kSetFileSize, SetFileSizeRequest{row.name, 0}));
    EXPECT_EQ(0u, client.Call(kWriteFile, WriteFileRequest{row.name, 0, data}));
    EXPECT_EQ(0u, client.Call(kWriteFile, WriteFileRequest{row.name, kAppendOffset, data}));
  }
  for (const char* project : {"OLD", "REC"}) {
    for (const char* name : {"can0.frame", "can0.imp", "can0.filter", "can0.head", "can0.idx"}) {
      // Every protected file keeps its 80 bytes.
      EXPECT_EQ(std::string(80, 'f'), test_files::ReadHostFile(root() / project / name)) << project << "\\" << name;
    }
  }
  EXPECT_FALSE(fs::exists(root() / "REC" / "x.bin"));
  // The recording project is matched in any case and cannot be deleted.
  EXPECT_EQ(0u, client.Call(kDeleteDirectory, NameRequest{"rec"}));
  EXPECT_TRUE(fs::exists(root() / "REC" / "can0.frame"));

  // Other files of other projects: written as asked, but one request grows a file by at most
  // the cap, whether by size or by a far offset.
  ASSERT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"OLD\\notes.bin", os::CREATE_ALWAYS}));
  EXPECT_EQ(1u, client.Call(kWriteFile, WriteFileRequest{"OLD\\notes.bin", 0, data}));
  // 8 GiB in one step exceeds the cap, as do writes at 1 TiB and at INT64_MAX - 1, where offset
  // plus length would pass INT64_MAX.
  EXPECT_EQ(0u, client.Call(kSetFileSize, SetFileSizeRequest{"OLD\\notes.bin", int64_t{8} << 30}));
  EXPECT_EQ(0u, client.Call(kWriteFile, WriteFileRequest{"OLD\\notes.bin", int64_t{1} << 40, data}));
  EXPECT_EQ(0u,
            client.Call(kWriteFile, WriteFileRequest{"OLD\\notes.bin", std::numeric_limits<int64_t>::max() - 1, data}));
  // 1 MiB of growth is within the cap; shrinking to 2 then leaves "da" of "data".
  EXPECT_EQ(1u, client.Call(kSetFileSize, SetFileSizeRequest{"OLD\\notes.bin", 1 << 20}));
  EXPECT_EQ(1u, client.Call(kSetFileSize, SetFileSizeRequest{"OLD\\notes.bin", 2}));
  EXPECT_EQ("da", test_files::ReadHostFile(root() / "OLD" / "notes.bin"));

  // Once the recording has ended its project is like any other.
  controller_.SetRecording(false);
  // After recording ends the frame file takes an append, CloseAllFiles finds files open and
  // answers 1, and REC can be deleted.
  EXPECT_EQ(1u, client.Call(kWriteFile, WriteFileRequest{"REC\\can0.frame", kAppendOffset, data}));
  EXPECT_EQ(1u, client.Call(kCloseAllFiles));
  EXPECT_EQ(1u, client.Call(kDeleteDirectory, NameRequest{"REC"}));
}

// Whether every character of a UTF-8 text is one XML 1.0 allows.
bool OnlyXmlCharacters(const std::string& text) {
  // Converting to UTF-16 first makes invalid UTF-8 fail, while characters beyond the basic plane
  // become surrogate units that pass the checks.
  std::optional<std::u16string> units = os::Utf8ToUtf16(text);
  if (!units) return false;
  for (char16_t c : *units) {
    // Below 0x20 only tab, line feed and carriage return are allowed, and 0xFFFE and 0xFFFF never.
    if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF) return false;
  }
  return true;
}

TEST_F(NetServiceLocalStoreTest, NamesThatWouldBreakTheListingAreRefused) {
  Client client(service_->port());
  struct Row {
    const char* what;
    std::string name;
  };
  // Tab is refused in names although XML allows it, and so are trailing spaces and dots.
  const Row rows[] = {
      {"U+FFFE", "A\xEF\xBF\xBE"},
      {"U+FFFF", "\xEF\xBF\xBF"},
      {"U+FFFF in a file", "P\\\xEF\xBF\xBF.bin"},
      {"control character", "A\x01"},
      {"tab", "A\tB"},
      {"escape", "\x1B[2J"},
      {"trailing space", "A "},
      {"trailing dot", "A."},
      {"file with a trailing dot", "P\\a.bin."},
  };
  ASSERT_EQ(1u, client.Call(kCreateDirectory, NameRequest{"P"}));
  for (const Row& row : rows) {
    EXPECT_EQ(0u, client.Call(kCreateDirectory, NameRequest{row.name})) << row.what;
    // Each bad name is refused both as a directory and as a file to create.
    EXPECT_EQ(0u, client.Call(kOpenFile, OpenFileRequest{row.name, os::CREATE_ALWAYS})) << row.what;
  }
  // Characters beyond the basic plane are fine.
  EXPECT_EQ(1u, client.Call(kCreateDirectory, NameRequest{"\xE9\xA1\xB9\xF0\x9F\x98\x80"}));
  DirectoryReply listing;
  ASSERT_EQ(1u, client.Call(kGetDirectoryXML, EmptyRequest{}, &listing));
  EXPECT_TRUE(OnlyXmlCharacters(listing.text)) << listing.text;
  // Only P and the name beyond the basic plane were made.
  EXPECT_EQ(2, std::distance(fs::directory_iterator(root()), fs::directory_iterator()));
}

TEST_F(NetServiceLocalStoreTest, LinkNamesAreOnlyEverLinks) {
  ASSERT_FALSE(machine_folder_->AddDrive('E', "e").empty());
  const std::string disks[4] = {"D:\\pelmar\\", "E:\\pelmar\\", "", ""};
  // D and E become data disks 0 and 1.
  ASSERT_TRUE(wrapper_->SetDisks(1, disks));
  ASSERT_TRUE(wrapper_->CreateDirectory("P"));
  Client client(service_->port());
  // The data goes to disk 1, while the name under the project on D holds the link text checked
  // below.
  ASSERT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"P\\wave1.bin@disk1", os::CREATE_ALWAYS}));
  ASSERT_EQ(1u, client.Call(kWriteFile, WriteFileRequest{"P\\wave1.bin@disk1", 0, TextBytes("data")}));
  ASSERT_EQ(1u, client.Call(kCloseAllFiles));
  const std::string link = "E:\\pelmar\\p_wave1.bin@disk1";  // names travel lower-cased

  struct Row {
    std::string name;
    uint32_t disposition;
    uint32_t result;
  };
  // Only OPEN_EXISTING opens an existing link, shown with the name in upper case; every other
  // disposition on it, and any name for disk2, is refused.
  const Row rows[] = {
      {"P\\x.bin@disk2", os::CREATE_ALWAYS, 0},  // no third data disk
      {"P\\x.bin@disk2", os::OPEN_ALWAYS, 0},
      {"P\\x.bin@disk2", os::CREATE_NEW, 0},
      {"P\\x.bin@disk2", os::OPEN_EXISTING, 0},
      {"P\\wave1.bin@disk1", os::OPEN_ALWAYS, 0},
      {"P\\wave1.bin@disk1", os::TRUNCATE_EXISTING, 0},
      {"P\\wave1.bin@disk1", os::CREATE_NEW, 0},
      {"P\\wave1.bin@disk1", 0, 0},
      {"P\\WAVE1.BIN@DISK1", os::OPEN_EXISTING, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " disposition " + std::to_string(row.disposition));
    EXPECT_EQ(row.result, client.Call(kOpenFile, OpenFileRequest{row.name, row.disposition}));
    // A write through whatever was opened must never reach the link itself.
    client.Call(kWriteFile, WriteFileRequest{row.name, 0, TextBytes("XXXX")});
    client.Call(kCloseAllFiles);
    // After every row the name under D still holds only the link text.
    EXPECT_EQ(link, test_files::ReadHostFile(root() / "P" / "wave1.bin@disk1"));
  }
  // The refused opens made neither the link nor a plain file.
  EXPECT_FALSE(fs::exists(root() / "P" / "x.bin@disk2"));
  EXPECT_FALSE(fs::exists(root() / "P" / "x.bin"));
  ReadFileReply read;
  // Reading the link name still succeeds.
  EXPECT_EQ(1u, client.Call(kReadFile, ReadFileRequest{"P\\wave1.bin@disk1", 0, 4}, &read));
}

TEST_F(NetServiceLocalStoreTest, PeerCannotMoveTheRecordingMark) {
  controller_.SetRecording(true);
  std::string listing;
  ASSERT_TRUE(wrapper_->GetDirectoryXML(listing));
  ASSERT_TRUE(wrapper_->CreateDirectory("REC"));  // the recorder's own run
  WriteHostFile(root() / "REC" / "can3.frame", std::string(80, 'f'));
  controller_.Update([](CANNotifyController::State& state) {
    state.pending_frames[3] = 1;
    state.held_frames[3].resize(1);
    state.first_held[3] = 2;
  });

  Client client(service_->port());
  // A peer's CreateDirectory makes the folder but leaves the recording mark on REC, which the
  // wrapper created.
  EXPECT_EQ(1u, client.Call(kCreateDirectory, NameRequest{"DECOY"}));
  EXPECT_TRUE(fs::is_directory(root() / "DECOY"));
  EXPECT_TRUE(wrapper_->IsDirectoryRunning("REC"));
  EXPECT_FALSE(wrapper_->IsDirectoryRunning("DECOY"));

  // The recording stays whole and its live records stay reachable.
  EXPECT_EQ(0u, client.Call(kDeleteDirectory, NameRequest{"REC"}));
  EXPECT_TRUE(fs::exists(root() / "REC" / "can3.frame"));
  ReadFileReply read;
  // Offset 80 is record 2, the first held one, so the record comes from memory.
  EXPECT_EQ(1u, client.Call(kReadFile, ReadFileRequest{"REC\\can3.frame", 80, 40}, &read));
  EXPECT_EQ(40u, read.data.size());

  DirectoryReply reply;
  ASSERT_EQ(1u, client.Call(kGetDirectoryXML, EmptyRequest{}, &reply));
  // The listing marks REC as running and DECOY not.
  EXPECT_NE(std::string::npos, reply.text.find("<Directory Name=\"REC\" Running=\"1\"")) << reply.text;
  EXPECT_EQ(std::string::npos, reply.text.find("Name=\"DECOY\" Running=\"1\"")) << reply.text;
  // The peer's folder is listed with what it writes there, and the peer may delete it.
  ASSERT_EQ(1u, client.Call(kOpenFile, OpenFileRequest{"DECOY\\a.bin", os::CREATE_ALWAYS}));
  ASSERT_EQ(1u, client.Call(kGetDirectoryXML, EmptyRequest{}, &reply));
  EXPECT_NE(std::string::npos, reply.text.find("A.BIN")) << reply.text;
  ASSERT_EQ(1u, client.Call(kCloseAllFiles));
  EXPECT_EQ(1u, client.Call(kDeleteDirectory, NameRequest{"DECOY"}));
}

}  // namespace
}  // namespace comm
