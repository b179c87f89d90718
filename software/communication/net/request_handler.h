// The handlers of the framed requests of the three command groups (store and files, CAN
// controller, index builder), shared by every link that serves them: a network connection
// and the USB link. A link keeps its own ClientTables and one RequestHandler; the handler
// calls the store it is given and the controller that store hands out, fetched per request.
//
// Bounds applied to what a peer may ask: capped tables, read counts within the payload cap,
// no negative offsets or sizes, filter data of at most 64 KiB, configuration records
// range-checked before they reach the device.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "communication/message.h"
#include "torvane/device/pelmar_interface.h"

namespace comm {

// The files and index builders one peer holds open, by lower-cased name. Touched by the
// link's own thread only; given back with ReleaseTables.
struct ClientTables {
  std::map<std::string, IFile*> files;
  std::map<std::string, IIndexBuild*> builders;
  uint32_t last_channel = 0;  // of the last command 300
};

struct HandlerLimits {
  size_t max_files = 64;
  size_t max_builders = 16;
  // Largest read count served: the reply (result, data) must fit a reader's payload cap.
  uint32_t max_read = kDefaultMaxPayloadLength - 16;
  uint32_t max_filter = 64 * 1024;
};

// Gives back every file and builder of `tables` to `store` and empties them. Runs outside
// any lock of the caller: a builder's release may wait for its worker.
void ReleaseTables(IComm* store, ClientTables& tables);

// Why a configuration record may not reach the device; nullptr when it may.
const char* CheckRemoteConfig(const _PELMAR_CONFIG& config);

// The CAN channel of a recording channel file ("<dir>\canN.frame" or "...N.widx"): the digit
// 0-7 right before the suffix; -1 when the name is no such file.
struct RecordingChannelFile {
  bool frame = false;  // .frame, else .widx
  int channel = -1;
};
RecordingChannelFile RecordingChannelOf(const std::string& lower_name);

// Serves requests for one link. Not thread-safe: one per link, used by the link's thread.
class RequestHandler {
 public:
  // `link` names the link in debug lines ("Net", "USB").
  explicit RequestHandler(std::string link, HandlerLimits limits = {});

  // Whether `command` belongs to the three groups served here.
  static bool Handles(uint32_t command);

  // Runs the handler of `request` and builds the reply in `reply` with the request's command
  // and sequence; a command without a handler gets one u32 field 0. Returns the message.
  std::span<const uint8_t> Handle(IComm* store, ClientTables& tables, const Message& request, MessageBuffer& reply);
  // What the link sends right after the message the last Handle returned (the data of a read,
  // counted in that message's header); empty for other replies. Valid until the next Handle.
  std::span<const uint8_t> tail() const { return tail_; }

  const HandlerLimits& limits() const { return limits_; }

  // Gives back the buffer of a large read when it holds more than `keep` bytes; true when
  // memory was freed.
  bool ShrinkReadBuffer(size_t keep);
  size_t read_buffer_capacity() const { return read_buffer_.capacity(); }

 private:
  // Fills `reply` with the reply's fields (BeginMessage already done).
  void Dispatch(IComm* store, ClientTables& tables, const Message& request, MessageBuffer& reply);

  void GetDirectoryXML(IComm* store, MessageBuffer& reply);
  void DirectoryCommand(IComm* store, uint32_t command, FieldReader& fields, MessageBuffer& reply);
  void OpenFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  void CloseFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  void GetFileSize(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  // The size a peer is told of a channel file the engine records into: `*size` (read just
  // before) with the records the engine holds beyond it. False when the size cannot be read.
  bool LiveFileSize(IFile* file, ICANController* controller, const RecordingChannelFile& live, int64_t* size);
  void SetFileSize(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  void WriteFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  void ReadFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  void CloseAllFiles(IComm* store, ClientTables& tables, MessageBuffer& reply);
  void ControllerCommand(IComm* store, uint32_t command, FieldReader& fields, MessageBuffer& reply);
  void CreateIndexBuilder(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  void ReleaseIndexBuilder(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply);
  void BuilderCommand(IComm* store, ClientTables& tables, uint32_t command, FieldReader& fields, MessageBuffer& reply);

  // The file one request names: the table's entry, or, for a name the peer has not opened
  // (its open failed before the file existed), the file opened with OPEN_EXISTING for this
  // request alone and closed with it. Only the peer's opens enter the table, so every file it
  // holds is one its close reaches.
  class RequestFile {
   public:
    RequestFile(IComm* store, IFile* file, bool own) : store_(store), file_(file), own_(own) {}
    ~RequestFile() {
      if (own_ && file_ != nullptr) store_->CloseFile(file_);
    }
    RequestFile(const RequestFile&) = delete;
    RequestFile& operator=(const RequestFile&) = delete;
    IFile* get() const { return file_; }

   private:
    IComm* store_;
    IFile* file_;
    bool own_;
  };
  // Null inside when the name cannot be opened.
  RequestFile FileFor(IComm* store, ClientTables& tables, const std::string& name);
  // The table's builder for `prefix`, made with the last channel when missing.
  IIndexBuild* BuilderFor(IComm* store, ClientTables& tables, const std::string& prefix);
  // Records a recording engine still holds for a live file, appended to the read bytes from
  // byte `skip` of the first one on (a read that began inside a record), `limit` bytes at most.
  uint32_t ReadHeldRecords(ICANController* controller, const RecordingChannelFile& file, uint32_t count, uint64_t first,
                           uint32_t skip, uint32_t limit);

  std::string link_;
  HandlerLimits limits_;
  // Bytes of the read being answered: the first read_size_ of a buffer that grows to the
  // largest read served and is not cleared between reads.
  std::vector<uint8_t, LargeBlockAllocator<uint8_t>> read_buffer_;
  size_t read_size_ = 0;
  std::span<const uint8_t> tail_;
};

}  // namespace comm
