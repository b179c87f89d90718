// The recorder device interface chain and its configuration and information records.
//
// One declaration for every deliverable that creates, forwards or calls a recorder device:
// the board access library's devices and simulator, the device layer's adapter, the remote
// controller of the communication library, the request handlers that carry the records
// over the wire, and the front-panel application's recording engine and controller.
//
// Slots are numbered from 0 in declaration order through the whole chain and must not be
// reordered. The interfaces declare no virtual destructor: an object is freed only through
// Release (slot 6). An implementation that needs a virtual destructor declares it after
// the last operation of the interface it implements (slot 15 for ICANController, 26 for
// IPelmar). Operations named BOOL below return a 32-bit integer: 0 failure, 1 success.
// No exception crosses these interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "busforge/can_record.h"
#include "platform/base/export.h"

#pragma pack(push, 1)

// One waveform-index record of canN.widx: where the samples of one waveform record of a
// channel lie in the raw waveform files. Record n describes waveform record number n.
struct _ADC_RECORD_INDEX_K {
  uint64_t time_stamp;    // of the waveform record, 10 ns units
  uint32_t frame_lo;      // linked frame record number, bits 0-31
  uint32_t frame_hi : 8;  // linked frame record number, bits 32-39
  // Inputs recorded: 1 two (CAN-H and CAN-L), 2 one (differential), i.e. the device's waveform
  // mode + 1; 0 no waveform record (what the recording engine and the index builder's rebuild
  // write, and the project store reads).
  uint32_t wave_mode : 2;
  uint32_t reserved1 : 22;
  uint32_t count_a;           // sample count at location A (first analogue input)
  uint32_t count_b;           // sample count at location B (second analogue input)
  uint32_t offset_a_lo;       // location A: byte offset bits 0-31
  uint32_t offset_a_hi : 12;  // location A: byte offset bits 32-43
  uint32_t disk_a : 4;        // location A: raw waveform file (data disk) number
  uint32_t reserved2 : 16;
  uint32_t offset_b_lo;       // location B: byte offset bits 0-31
  uint32_t offset_b_hi : 12;  // location B: byte offset bits 32-43
  uint32_t reserved3 : 16;
  uint32_t disk_b : 4;  // location B: raw waveform file (data disk) number
};

// Configuration of one CAN channel.
struct _CAN_CHNL_CONFIG {
  uint8_t enable;      // channel enabled
  uint8_t auto_baud;   // bit rate detected automatically
  uint32_t baud_rate;  // bit/s, computed from btr (SjaBtrBitRate)
  uint16_t btr;        // SJA1000 bus timing: BTR0 bits 0-7, BTR1 bits 8-15
  uint8_t term_res;    // terminating resistor switched on
  uint8_t reserved[15];
};

// Waveform channel n samples the bus lines of CAN channel n and triggers with its timing.
struct _WAVE_CHNL_CONFIG {
  uint8_t enable;        // waveform sampling enabled
  uint32_t sample_rate;  // samples/s
  uint8_t canh_sense;    // gain code of the CAN-H input (default 200)
  uint16_t canh_offset;  // offset code of the CAN-H input (128: no offset)
  uint8_t canl_sense;    // gain code of the CAN-L input (default 200)
  uint16_t canl_offset;  // offset code of the CAN-L input (128: no offset)
  uint8_t trigger_mode;
  uint8_t event_id_enable;
  uint32_t event_id_value;
  uint32_t event_id_mask;
  uint8_t event_data_enable;
  uint64_t event_data_value;
  uint64_t event_data_mask;
  uint8_t event_error_enable;
  uint8_t wave_mode;
  uint8_t reserved[15];
};

// Waveform inputs of a board (the configuration's `wave` records).
inline constexpr int kWaveChannels = 4;

// The device configuration; carried unchanged by the wire protocol. Bytes 416-427 are
// filled by GetConfig and applied by no SetConfig.
struct _PELMAR_CONFIG {
  uint32_t selector;  // bit n: CAN record n (0-7) and waveform record n (0-3); 255: all
  _CAN_CHNL_CONFIG can[8];
  _WAVE_CHNL_CONFIG wave[4];
  uint8_t variant : 4;  // hardware variant of the acquisition board (1: second variant)
  // Bits 4-7 of the board information word: the front-end variant (1: the two channels of a
  // pair share their inputs; other values: they share one digitiser).
  uint8_t board_info : 4;
  uint8_t device_type;          // bits 8-15 of that word; as _DEVICE_INFO::device_type
  uint8_t wave_chnl_count : 4;  // bits 16-19 of that word
  uint8_t board_info2 : 4;      // bits 24-27 of that word
  uint8_t reserved;
  uint32_t storage_mib;  // as _DEVICE_INFO::storage_mib
  int32_t open_error;    // kOpenError* value
};

#pragma pack(pop)

// The device information record; naturally aligned. Producers zero it before filling it.
struct _DEVICE_INFO {
  uint32_t device_type;  // edition: 0, 1, or 2 and 3
  uint32_t serial_no;
  char16_t app_version[20];  // UTF-16 file version of the running program, 0-terminated
  uint32_t fpga_version;     // the acquisition board's version register
  uint32_t dsp_version;      // DSP firmware version
  uint32_t production_date;  // yyyymmdd from serial MMDDYYNNNN: 20000000 + YY*10000 + MMDD
  uint32_t board_value1;     // bits 16-23 of the board information word; low 4 bits: wave channels
  uint32_t board_value2;     // bits 24-31 of that word
  uint32_t storage_mib;      // size of the device's storage in MiB
  uint8_t reserved[40];
};

static_assert(sizeof(_ADC_RECORD_INDEX_K) == 40);
static_assert(offsetof(_ADC_RECORD_INDEX_K, frame_lo) == 8);
static_assert(offsetof(_ADC_RECORD_INDEX_K, count_a) == 16);
static_assert(offsetof(_ADC_RECORD_INDEX_K, count_b) == 20);
static_assert(offsetof(_ADC_RECORD_INDEX_K, offset_a_lo) == 24);
static_assert(offsetof(_ADC_RECORD_INDEX_K, offset_b_lo) == 32);

static_assert(sizeof(_CAN_CHNL_CONFIG) == 24);
static_assert(offsetof(_CAN_CHNL_CONFIG, baud_rate) == 2);
static_assert(offsetof(_CAN_CHNL_CONFIG, btr) == 6);
static_assert(offsetof(_CAN_CHNL_CONFIG, term_res) == 8);

static_assert(sizeof(_WAVE_CHNL_CONFIG) == 55);
static_assert(offsetof(_WAVE_CHNL_CONFIG, sample_rate) == 1);
static_assert(offsetof(_WAVE_CHNL_CONFIG, canh_sense) == 5);
static_assert(offsetof(_WAVE_CHNL_CONFIG, canh_offset) == 6);
static_assert(offsetof(_WAVE_CHNL_CONFIG, canl_sense) == 8);
static_assert(offsetof(_WAVE_CHNL_CONFIG, canl_offset) == 9);
static_assert(offsetof(_WAVE_CHNL_CONFIG, trigger_mode) == 11);
static_assert(offsetof(_WAVE_CHNL_CONFIG, event_id_enable) == 12);
static_assert(offsetof(_WAVE_CHNL_CONFIG, event_id_value) == 13);
static_assert(offsetof(_WAVE_CHNL_CONFIG, event_id_mask) == 17);
static_assert(offsetof(_WAVE_CHNL_CONFIG, event_data_enable) == 21);
static_assert(offsetof(_WAVE_CHNL_CONFIG, event_data_value) == 22);
static_assert(offsetof(_WAVE_CHNL_CONFIG, event_data_mask) == 30);
static_assert(offsetof(_WAVE_CHNL_CONFIG, event_error_enable) == 38);
static_assert(offsetof(_WAVE_CHNL_CONFIG, wave_mode) == 39);
static_assert(offsetof(_WAVE_CHNL_CONFIG, reserved) == 40);

static_assert(sizeof(_PELMAR_CONFIG) == 428);
static_assert(offsetof(_PELMAR_CONFIG, can) == 4);
static_assert(offsetof(_PELMAR_CONFIG, can[7]) == 172);
static_assert(offsetof(_PELMAR_CONFIG, wave) == 196);
static_assert(offsetof(_PELMAR_CONFIG, wave[1]) == 251);
static_assert(offsetof(_PELMAR_CONFIG, wave[2]) == 306);
static_assert(offsetof(_PELMAR_CONFIG, wave[3]) == 361);
static_assert(offsetof(_PELMAR_CONFIG, device_type) == 417);
static_assert(offsetof(_PELMAR_CONFIG, reserved) == 419);
static_assert(offsetof(_PELMAR_CONFIG, storage_mib) == 420);
static_assert(offsetof(_PELMAR_CONFIG, open_error) == 424);

static_assert(sizeof(_DEVICE_INFO) == 112);
static_assert(offsetof(_DEVICE_INFO, serial_no) == 4);
static_assert(offsetof(_DEVICE_INFO, app_version) == 8);
static_assert(offsetof(_DEVICE_INFO, fpga_version) == 48);
static_assert(offsetof(_DEVICE_INFO, dsp_version) == 52);
static_assert(offsetof(_DEVICE_INFO, production_date) == 56);
static_assert(offsetof(_DEVICE_INFO, board_value1) == 60);
static_assert(offsetof(_DEVICE_INFO, board_value2) == 64);
static_assert(offsetof(_DEVICE_INFO, storage_mib) == 68);
static_assert(offsetof(_DEVICE_INFO, reserved) == 72);

// _PELMAR_CONFIG::selector value that names every channel record.
constexpr uint32_t kConfigSelectAll = 255;

// GetDeviceStatus bits. A caller starts only when idle is set and stops only when
// recording is set; the runner bit comes from the device layer's adapter alone.
constexpr unsigned kDeviceStatusRunner = 0x1;
constexpr unsigned kDeviceStatusIdle = 0x2;
constexpr unsigned kDeviceStatusRecording = 0x4;
constexpr unsigned kDeviceStatusStopping = 0x8;

// Open-failure reasons (SetOpenError / GetOpenError, _PELMAR_CONFIG::open_error).
constexpr int kOpenErrorNone = 0;           // also: simulation asked for by the registry setting
constexpr int kOpenErrorDspFirmware = 1;    // the DSP firmware is not loaded
constexpr int kOpenErrorBoardNotReady = 4;  // the acquisition board did not report ready

// Read access to what a recording engine holds in memory. Array arguments are the caller's
// containers; the callee resizes and fills them.
class TORVANE_EXPORT ISampDataRead {
 public:
  // 0: up to `count` frames of `channel` from frame number `first`.
  virtual int32_t ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first,
                                    std::vector<_CAN_RECORD>* frames) = 0;
  // 1: the newest waveform event of `channel`: heads and samples of CAN-H and CAN-L, and
  // the position of the frame in the event (two values).
  virtual int32_t ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1,
                                    ADCRecordHead* head2, std::vector<uint8_t>* samples2, uint32_t* position) = 0;
  // 2
  virtual int32_t GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) = 0;
  // 3: frame records held in memory and not yet in the frame file.
  virtual int GetPendingFrameCount(uint8_t channel) = 0;
  // 4: the same for waveform-index records: those a reader may be told of, less those in the
  // file (below 0 when the file holds entries not yet told).
  virtual int GetPendingWaveCount(uint8_t channel) = 0;
  // 5: up to `count` waveform-index records of `channel` from index number `first`.
  virtual int32_t ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                                std::vector<_ADC_RECORD_INDEX_K>* records) = 0;

 protected:
  ~ISampDataRead() = default;  // not through this interface; takes no slot
};

// Device control. Obtain from a factory, SetConfig, StartRecord, drain, StopRecord, Release.
class ICANController : public ISampDataRead {
 public:
  // 6: ends the caller's use; the object frees itself.
  virtual void Release() = 0;
  // 7: kDeviceStatus* bits.
  virtual int32_t GetDeviceStatus(unsigned& status) = 0;
  // 8
  virtual int32_t GetPlateward(_DEVICE_INFO& info) = 0;
  // 9: write the information record back (refused by real devices).
  virtual int32_t SetPlateward(_DEVICE_INFO& info) = 0;
  // 10: apply the records the selector names.
  virtual int32_t SetConfig(const _PELMAR_CONFIG& config) = 0;
  // 11: in: selector at +0; out: at least the records it names.
  virtual int32_t GetConfig(_PELMAR_CONFIG& config) = 0;
  // 12
  virtual int32_t StartRecord() = 0;
  // 13: requests the end of acquisition.
  virtual int32_t StopRecord() = 0;
  // 14
  virtual int32_t IsRecording() = 0;

 protected:
  ~ICANController() = default;
};

// A recording device: frame records and waveform blocks to drain while it records.
class IPelmar : public ICANController {
 public:
  // 15: frame records waiting to be read.
  virtual unsigned GetFrameCount() = 0;
  // 16: copies up to `count` 40-byte records; returns the number copied.
  virtual unsigned ReadFrame(uint32_t count, _CAN_RECORD* buffer) = 0;
  // 17: filled waveform blocks waiting.
  virtual unsigned GetWaveBlockCount() = 0;
  // 18: hands out the oldest filled block (ADCRecordHead records padded to 128 bytes).
  virtual int32_t BeginReadWave(uint8_t*& block, uint32_t& length) = 0;
  // 19: gives a block from BeginReadWave back; 0 for an address not handed out.
  virtual int32_t FinishReadWave(uint8_t* block) = 0;
  // 20
  virtual int32_t GetWaveLoseCount(uint64_t& count) = 0;
  // 21: measured bit rate of a CAN channel in bit/s.
  virtual int32_t GetBaudRate(uint8_t channel, unsigned* bit_rate) = 0;
  // 22: the recording engine's reader; slots 0-2 and 5 may be forwarded to it.
  virtual void SetSampDataRead(ISampDataRead* reader) = 0;
  // 23: kOpenError* reason why the hardware device could not be used.
  virtual void SetOpenError(int reason) = 0;
  // 24
  virtual int GetOpenError() = 0;
  // 25: whether the acquisition board reports ready.
  virtual int32_t IsDeviceReady() = 0;

 protected:
  ~IPelmar() = default;
};
