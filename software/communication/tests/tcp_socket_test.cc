/*
 * Drives CClientSocket over loopback. A fixture listens on a free port, connects a client and
 * accepts the server side. Each test then writes bytes on one end and checks what ReadRequest,
 * ReadMessage or WaitReply reports on the other. The tests cover whole request and reply
 * exchanges, skipping of stale or damaged replies, dropping of junk, reserved commands and
 * malformed headers while the connection stays open, collection of HTTP text, the payload length
 * cap, buffer growth, peer close and close from another thread. Three standalone tests check
 * connecting to a closed port, keep-alive rounding and SO_REUSEADDR on the listener.
 */
#include "communication/net/tcp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "communication/commands.h"
#include "communication/tests/host_files.h"
#include "communication/tests/net_test_support.h"
#include "platform/os/endian.h"
#include "platform/os/socket.h"

namespace comm {
namespace {

using namespace protocol;
using net_test::Loopback;
using test_files::TextBytes;

// Short waits so that time-outs show in milliseconds rather than seconds.
SocketWaits PairWaits() {
  // Every wait is in milliseconds. request_header_ms is among the shortest because several tests
  // expect ReadRequest to come back with kNoMessage. CloseFromAnotherThreadWakesTheReader raises
  // it to 60000 so that only Close can end that read.
  SocketWaits waits;
  waits.connect_ms = 500;
  waits.reply_header_ms = 200;
  waits.request_header_ms = 50;
  waits.payload_ms = 200;
  waits.http_ms = 50;
  return waits;
}

// A client socket connected over loopback to a server-side socket accepted from a listener.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which LocalPort then reads. Both sockets get the
    // short waits before the client connects.
    listener_ = os::ListenTcp(Loopback(), 0, 5);
    ASSERT_GE(listener_, 0);
    port_ = os::LocalPort(listener_);
    client_.set_waits(PairWaits());
    server_.set_waits(PairWaits());
    ASSERT_TRUE(client_.Connect("127.0.0.1", port_));
    // Waiting for POLLIN on the listener means the client's connection is already queued when
    // Accept runs.
    ASSERT_GT(os::WaitForEvents(listener_, POLLIN, 2000), 0);
    ASSERT_TRUE(server_.Accept(listener_));
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
  }

  // Both overloads assert that SendAll wrote every byte, so a test never goes on with half a
  // message sent.
  void SendRaw(CClientSocket& socket, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(socket.SendAll(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  }
  void SendRaw(CClientSocket& socket, const std::string& text) {
    ASSERT_EQ(socket.SendAll(text.data(), text.size()), static_cast<int64_t>(text.size()));
  }
  // Builds a framed result reply for the given command, sequence and result. Tests also send it
  // from the client as a well-formed message that the server reads as a request.
  std::vector<uint8_t> Reply(uint32_t command, uint32_t sequence, uint32_t result) {
    MessageBuffer buffer;
    auto bytes = BuildReply(buffer, Message{command, sequence, 0, nullptr}, ResultReply{result});
    return {bytes.begin(), bytes.end()};
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  CClientSocket client_;
  CClientSocket server_;
};

TEST_F(SocketPairTest, RequestAndReplyTravelWhole) {
  MessageBuffer buffer;
  uint32_t sequence = 0;
  // BuildRequest writes into sequence the number it placed in the header. The reply must carry the
  // same number for WaitReply(sequence) to accept it.
  auto request = BuildRequest(buffer, kGetFileSize, NameRequest{"p\\can0.frame"}, &sequence);
  ASSERT_EQ(client_.SendAll(request.data(), request.size()), static_cast<int64_t>(request.size()));

  ReadResult read = server_.ReadRequest();
  ASSERT_EQ(read.status, ReadStatus::kMessage);
  EXPECT_FALSE(server_.is_http());
  EXPECT_EQ(read.message.command, uint32_t{kGetFileSize});
  EXPECT_EQ(read.message.sequence, sequence);
  FieldReader fields(read.message);
  NameRequest name;
  ASSERT_TRUE(ReadRequest(fields, &name));
  EXPECT_EQ(name.name, "p\\can0.frame");

  MessageBuffer reply_buffer;
  auto reply = BuildReply(reply_buffer, read.message, FileSizeReply{1, int64_t{1234}});
  ASSERT_EQ(server_.SendAll(reply.data(), reply.size()), static_cast<int64_t>(reply.size()));
  std::optional<Message> answer = client_.WaitReply(sequence);
  ASSERT_TRUE(answer.has_value());
  FileSizeReply size;
  EXPECT_EQ(ReadReply(*answer, kGetFileSize, &size), 1u);
  EXPECT_EQ(size.size, 1234);
  // sin_port is in network byte order, hence ntohs. PeerText joins the dotted address and that
  // port with a colon.
  uint16_t peer_port = ntohs(server_.peer_address().sin_port);
  EXPECT_NE(peer_port, 0);
  EXPECT_EQ(server_.PeerText(), "127.0.0.1:" + std::to_string(peer_port));
}

TEST_F(SocketPairTest, WaitReplySkipsOtherSequencesAndDamagedReplies) {
  // Three replies are queued before the client waits: a stale sequence 41, a sequence-42 reply
  // with its last byte flipped, and a good sequence-42 reply with result 1. Getting result 1 back
  // shows that WaitReply passed over the first two.
  SendRaw(server_, Reply(kStartRecord, 41, 0));  // stale reply of an earlier request
  std::vector<uint8_t> damaged = Reply(kStartRecord, 42, 0);
  damaged.back() ^= 1;  // right sequence, bad CRC
  SendRaw(server_, damaged);
  SendRaw(server_, Reply(kStartRecord, 42, 1));

  std::optional<Message> reply = client_.WaitReply(42);
  ASSERT_TRUE(reply.has_value());
  ResultReply result;
  EXPECT_EQ(ReadReply(*reply, kStartRecord, &result), 1u);
}

TEST_F(SocketPairTest, WaitReplyFailsWhenNothingComes) {
  SendRaw(server_, Reply(kStartRecord, 7, 1));  // another request's reply only
  // With only sequence 7 queued, WaitReply(8) runs out its wait and returns empty, yet the
  // connection stays open.
  EXPECT_FALSE(client_.WaitReply(8).has_value());
  EXPECT_TRUE(client_.IsOpen());
}

TEST_F(SocketPairTest, TenBytesAreDroppedAndTheConnectionStays) {
  // Ten bytes of junk, fewer than the 24-byte header, are discarded without closing the
  // connection. The well-formed message that follows proves this.
  SendRaw(client_, std::string("0123456789"));
  ReadResult read = server_.ReadRequest();
  EXPECT_EQ(read.status, ReadStatus::kNoMessage);
  EXPECT_FALSE(server_.is_http());
  EXPECT_TRUE(server_.IsOpen());

  // The next request is read normally.
  SendRaw(client_, Reply(kStopRecord, 5, 0));
  read = server_.ReadRequest();
  ASSERT_EQ(read.status, ReadStatus::kMessage);
  EXPECT_EQ(read.message.command, uint32_t{kStopRecord});
}

TEST_F(SocketPairTest, ReservedCommandsAreNotHandedOut) {
  MessageBuffer buffer;
  // Both command numbers are framed correctly, yet ReadRequest does not hand them out, and the
  // connection survives.
  for (uint32_t command : {uint32_t{kCommandNone}, uint32_t{kCommandReserved}}) {
    buffer.BeginMessage();
    uint32_t sequence = 0;
    auto bytes = buffer.FinishMessage(command, &sequence);
    ASSERT_EQ(client_.SendAll(bytes.data(), bytes.size()), 24);
    EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kNoMessage) << command;
  }
  EXPECT_TRUE(server_.IsOpen());
}

TEST_F(SocketPairTest, HttpRequestsAreCollected) {
  const std::string short_get = "GET / HTTP/1.0\r\n\r\n";
  // At 18 bytes the GET is shorter than a binary header, so HTTP is recognised without 24 bytes
  // arriving.
  ASSERT_EQ(short_get.size(), 18u);
  SendRaw(client_, short_get);
  EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kNoMessage);
  EXPECT_TRUE(server_.is_http());
  EXPECT_EQ(server_.http_text(), short_get);

  const std::string post = "POST /GetCANConfig HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  SendRaw(client_, post);
  EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kNoMessage);
  EXPECT_TRUE(server_.is_http());
  EXPECT_EQ(server_.http_text(), post);

  // The flag belongs to one read only.
  EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kNoMessage);
  EXPECT_FALSE(server_.is_http());
}

TEST_F(SocketPairTest, MalformedMessagesAreBadAndDropped) {
  MessageBuffer buffer;
  uint32_t sequence = 0;
  auto good_span = BuildRequest(buffer, kReadFile, ReadFileRequest{"a\\b", 0, 10}, &sequence);
  const std::vector<uint8_t> good(good_span.begin(), good_span.end());
  struct Case {
    const char* name;
    size_t at;
    uint8_t flip;
  };
  // These are offsets into the good request: 1 lies in the magic, 16 is the check word, 20 the
  // CRC, and 30 a payload byte past the 24-byte header.
  const Case cases[] = {
      {"bad magic", 1, 0x10},
      {"wrong check field", 16, 0x01},
      {"bad CRC", 20, 0x80},
      {"damaged payload", 30, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    bytes[c.at] ^= c.flip;
    SendRaw(client_, bytes);
    ReadResult read = server_.ReadMessage(200);
    EXPECT_EQ(read.status, ReadStatus::kBadMessage);
    // Whatever was left of the damaged message is drained before the next case.
    while (server_.ReadMessage(50).status != ReadStatus::kNoMessage) {
    }
    EXPECT_TRUE(server_.IsOpen());
  }

  // A payload cut short by the sender's pause.
  SendRaw(client_, std::vector<uint8_t>(good.begin(), good.end() - 3));
  // With three bytes missing, the header promises more payload than arrives, so the payload wait
  // ends in kBadMessage.
  EXPECT_EQ(server_.ReadMessage(200).status, ReadStatus::kBadMessage);
}

TEST_F(SocketPairTest, LengthOverTheCapClosesWithoutAllocating) {
  server_.set_max_payload_length(1024 * 1024);
  const size_t capacity = server_.receive_buffer_capacity();
  uint8_t header[24];
  // The check word is computed from this same command and length, so the oversized length is the
  // only thing wrong with the header.
  const uint32_t length = 0xFFFFFFF0;
  os::StoreLE32(header, kMessageMagic);
  os::StoreLE32(header + 4, 1);
  os::StoreLE32(header + 8, kWriteFile);
  os::StoreLE32(header + 12, length);
  os::StoreLE32(header + 16, MessageCheckWord(kWriteFile, length));
  os::StoreLE32(header + 20, 0);
  ASSERT_EQ(client_.SendAll(header, sizeof(header)), 24);

  EXPECT_EQ(server_.ReadMessage(200).status, ReadStatus::kBadMessage);
  // An unchanged capacity shows that the length was refused before any buffer was sized for it.
  // The server closes instead, and the client then sees the connection end.
  EXPECT_EQ(server_.receive_buffer_capacity(), capacity);
  EXPECT_FALSE(server_.IsOpen());
  EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kNoMessage);
  EXPECT_FALSE(client_.WaitReply(1).has_value()) << "the client sees the connection end";
}

TEST_F(SocketPairTest, PayloadLongerThanTheBufferGrowsIt) {
  // Larger than the initial buffer and than the socket buffers, so sending waits for room.
  const std::string data(kMessageBufferReserve + 1024 * 1024, 'x');
  MessageBuffer buffer;
  uint32_t sequence = 0;
  auto request = BuildRequest(buffer, kWriteFile, WriteFileRequest{"a\\b", 0, TextBytes(data)}, &sequence);
  SocketWaits waits = PairWaits();
  waits.payload_ms = 5000;
  server_.set_waits(waits);
  client_.set_waits(waits);
  int64_t sent = 0;
  // The send runs on its own thread because SendAll blocks once the socket buffers fill and
  // returns only as the server reads. payload_ms is 5000 on both ends so neither side times out
  // meanwhile.
  std::thread sender([&] { sent = client_.SendAll(request.data(), request.size()); });
  ReadResult read = server_.ReadMessage(5000);
  sender.join();
  EXPECT_EQ(sent, static_cast<int64_t>(request.size()));
  ASSERT_EQ(read.status, ReadStatus::kMessage);
  // A capacity at least the payload length shows that the receive buffer grew to hold the whole
  // message.
  EXPECT_GE(server_.receive_buffer_capacity(), read.message.length);
  FieldReader fields(read.message);
  WriteFileRequest write;
  ASSERT_TRUE(ReadRequest(fields, &write));
  EXPECT_EQ(write.data.size(), data.size());
  EXPECT_EQ(write.data.back(), 'x');
}

TEST_F(SocketPairTest, IsAliveSeesThePeerCloseButKeepsPendingRequests) {
  SendRaw(client_, Reply(kStopRecord, 3, 0));
  EXPECT_TRUE(server_.IsAlive());
  EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kMessage) << "IsAlive consumed nothing";

  client_.Close();
  EXPECT_FALSE(client_.IsAlive());
  // Give the FIN a moment to arrive.
  for (int i = 0; i < 3000 && server_.IsAlive(); ++i) usleep(10000);
  EXPECT_FALSE(server_.IsAlive());
  EXPECT_FALSE(server_.IsOpen());
  EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kNoMessage);
}

TEST_F(SocketPairTest, CloseFromAnotherThreadWakesTheReader) {
  SocketWaits waits = PairWaits();
  // With a 60-second header wait, the reader can only finish within the test if Close wakes it.
  // The 50 ms sleep lets it block first.
  waits.request_header_ms = 60000;
  server_.set_waits(waits);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    EXPECT_EQ(server_.ReadRequest().status, ReadStatus::kNoMessage);
    done = true;
  });
  usleep(50000);
  server_.Close();
  reader.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(server_.IsOpen());
}

TEST(ClientSocketTest, ConnectWhereNothingListensFails) {
  // A port that was just free: bind one, note it, close it.
  int fd = os::ListenTcp(Loopback(), 0, 1);
  ASSERT_GE(fd, 0);
  uint16_t port = os::LocalPort(fd);
  close(fd);

  CClientSocket socket;
  socket.set_waits(PairWaits());
  // The socket still keeps the host and port it was asked for. Reads and sends on it fail with
  // kNoMessage and -1.
  EXPECT_FALSE(socket.Connect("127.0.0.1", port));
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_FALSE(socket.IsAlive());
  EXPECT_EQ(socket.host(), "127.0.0.1");
  EXPECT_EQ(socket.port(), port);
  EXPECT_EQ(socket.ReadMessage(10).status, ReadStatus::kNoMessage);
  EXPECT_EQ(socket.SendAll("x", 1), -1);
  EXPECT_FALSE(socket.Connect("127.0.0.1", 0));
}

TEST(ClientSocketTest, ConnectSwitchesKeepAliveOnInWholeSeconds) {
  int listener = os::ListenTcp(Loopback(), 0, 1);
  ASSERT_GE(listener, 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  // SetKeepAlive takes milliseconds, while the kernel options hold whole seconds, so each value
  // rounds up: 500 and 1000 give 1 and 1, and 1500 and 2001 give 2 and 3.
  EXPECT_TRUE(os::SetKeepAlive(client, 500, 1000));
  int on = 0, idle = 0, interval = 0;
  socklen_t size = sizeof(int);
  getsockopt(client, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
  getsockopt(client, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
  getsockopt(client, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 1) << "500 ms rounds up to a second";
  EXPECT_EQ(interval, 1);
  EXPECT_TRUE(os::SetKeepAlive(client, 1500, 2001));
  getsockopt(client, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
  getsockopt(client, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
  EXPECT_EQ(idle, 2);
  EXPECT_EQ(interval, 3);
  close(client);
  close(listener);
}

TEST(ListenTest, RestartedListenerBindsAgainAtOnce) {
  int listener = os::ListenTcp(Loopback(), 0, 5);
  ASSERT_GE(listener, 0);
  uint16_t port = os::LocalPort(listener);
  int reuse = 0;
  socklen_t size = sizeof(reuse);
  getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, &size);
  EXPECT_EQ(reuse, 1);

  // The server side closes first, which leaves its end of the port in TIME_WAIT.
  CClientSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  ASSERT_GT(os::WaitForEvents(listener, POLLIN, 2000), 0);
  CClientSocket accepted;
  ASSERT_TRUE(accepted.Accept(listener));
  accepted.Close();
  close(listener);
  client.Close();

  // The same port binds again at once despite the TIME_WAIT. errno is printed if it does not.
  int again = os::ListenTcp(Loopback(), port, 5);
  EXPECT_GE(again, 0) << strerror(errno);
  if (again >= 0) close(again);
}

}  // namespace
}  // namespace comm
