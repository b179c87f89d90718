/*
 * Carries out CAN controller calls on a remote store. Each method that talks to the store holds
 * the store's recursive lock for the whole call, sends one request through CCommRemote::Call, and
 * decodes the reply with ReadReply for the same command. A missing reply or a ReadReply of 0 gives
 * 0. Several methods send nothing and return 0. Release hands the object to the store's forget
 * callback before deleting it.
 */
#include "communication/store/can_controller_net.h"

#include <cstring>

#include "communication/store/comm_remote.h"

namespace comm {

using namespace protocol;

CCANControllerNet::CCANControllerNet(CCommRemote* store, base::Callback<void(CCANControllerNet*)> forget)
    : store_(store), forget_(std::move(forget)) {}

void CCANControllerNet::Release() {
  // The store is told first, while the pointer is still valid; after delete this no member may be
  // touched.
  forget_(this);
  delete this;
}

int32_t CCANControllerNet::Command(uint32_t command) {
  base::AutoRecursiveLock lock(store_->lock());
  std::optional<Message> reply = store_->Call(command, EmptyRequest{});
  ResultReply answer;
  // A result-only reply's decoded value is returned as it is.
  return reply ? static_cast<int32_t>(ReadReply(*reply, command, &answer)) : 0;
}

int32_t CCANControllerNet::ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first,
                                             std::vector<_CAN_RECORD>* frames) {
  base::AutoRecursiveLock lock(store_->lock());
  std::optional<Message> reply = store_->Call(kReadFrames, ReadFramesRequest{channel, count, first});
  FramesReply answer;
  if (!reply || ReadReply(*reply, kReadFrames, &answer) == 0) return 0;
  if (frames != nullptr) {
    // Bytes that do not make a whole record are left out.
    frames->resize(answer.records.size() / sizeof(_CAN_RECORD));
    // The copy is skipped when empty, as data() need not point anywhere then.
    if (!frames->empty()) std::memcpy(frames->data(), answer.records.data(), frames->size() * sizeof(_CAN_RECORD));
  }
  return static_cast<int32_t>(answer.result);
}

int32_t CCANControllerNet::ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1,
                                             ADCRecordHead* head2, std::vector<uint8_t>* samples2, uint32_t* position) {
  base::AutoRecursiveLock lock(store_->lock());
  std::optional<Message> reply = store_->Call(kReadEvent, ReadEventRequest{channel});
  WaveEventReply answer;
  if (!reply || ReadReply(*reply, kReadEvent, &answer) == 0) return 0;
  // Each output pointer is optional; a null one is skipped.
  if (head1 != nullptr) std::memcpy(head1, answer.head1.data(), sizeof(ADCRecordHead));
  if (head2 != nullptr) std::memcpy(head2, answer.head2.data(), sizeof(ADCRecordHead));
  if (samples1 != nullptr) samples1->assign(answer.samples1.begin(), answer.samples1.end());
  if (samples2 != nullptr) samples2->assign(answer.samples2.begin(), answer.samples2.end());
  if (position != nullptr) {
    position[0] = (*answer.position)[0];
    position[1] = (*answer.position)[1];
  }
  return static_cast<int32_t>(answer.result);
}

int32_t CCANControllerNet::GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) {
  base::AutoRecursiveLock lock(store_->lock());
  // The count query is command 207 with the channel alone.
  std::optional<Message> reply = store_->Call(kReadFrames, ReadFramesRequest{channel, std::nullopt, std::nullopt});
  FrameCountsReply answer;
  // The same command is decoded here as counts rather than records.
  if (!reply || ReadReply(*reply, kReadFrames, &answer) == 0) return 0;
  if (frames != nullptr) *frames = *answer.frames;
  if (error_frames != nullptr) *error_frames = *answer.error_frames;
  return static_cast<int32_t>(answer.result);
}

// No request is sent; these return 0.
int CCANControllerNet::GetPendingFrameCount(uint8_t) { return 0; }

int CCANControllerNet::GetPendingWaveCount(uint8_t) { return 0; }

int32_t CCANControllerNet::ReadWaveIndex(uint8_t, uint16_t, uint64_t, std::vector<_ADC_RECORD_INDEX_K>*) { return 0; }

int32_t CCANControllerNet::GetDeviceStatus(unsigned& status) {
  base::AutoRecursiveLock lock(store_->lock());
  std::optional<Message> reply = store_->Call(kGetDeviceStatus, EmptyRequest{});
  DeviceStatusReply answer;
  if (!reply || ReadReply(*reply, kGetDeviceStatus, &answer) == 0) return 0;
  // status is left as it was when the reply carries none.
  if (answer.status) status = *answer.status;
  return static_cast<int32_t>(answer.result);
}

int32_t CCANControllerNet::GetPlateward(_DEVICE_INFO& info) {
  base::AutoRecursiveLock lock(store_->lock());
  std::optional<Message> reply = store_->Call(kGetDeviceInfo, EmptyRequest{});
  DeviceInfoReply answer;
  if (!reply || ReadReply(*reply, kGetDeviceInfo, &answer) == 0) return 0;
  // Only a record of exactly its size is copied out.
  if (answer.info) info = *answer.info;
  return static_cast<int32_t>(answer.result);
}

// Nothing is sent to the store; the result is 0.
int32_t CCANControllerNet::SetPlateward(_DEVICE_INFO&) { return 0; }

int32_t CCANControllerNet::SetConfig(const _PELMAR_CONFIG& config) {
  base::AutoRecursiveLock lock(store_->lock());
  std::optional<Message> reply = store_->Call(kSetConfig, SetConfigRequest{config});
  ResultReply answer;
  return reply ? static_cast<int32_t>(ReadReply(*reply, kSetConfig, &answer)) : 0;
}

int32_t CCANControllerNet::GetConfig(_PELMAR_CONFIG& config) {
  base::AutoRecursiveLock lock(store_->lock());
  std::optional<Message> reply = store_->Call(kGetConfig, EmptyRequest{});
  ConfigReply answer;
  if (!reply || ReadReply(*reply, kGetConfig, &answer) == 0) return 0;
  if (answer.config) config = *answer.config;
  return static_cast<int32_t>(answer.result);
}

int32_t CCANControllerNet::StartRecord() { return Command(kStartRecord); }

int32_t CCANControllerNet::StopRecord() { return Command(kStopRecord); }

// Answered locally as 0, without asking the store.
int32_t CCANControllerNet::IsRecording() { return 0; }

}  // namespace comm
