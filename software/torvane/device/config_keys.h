// Names of the channel devices' configuration objects and keys, as the default configuration
// and the channel devices' property bindings spell them. Names are flat: the dot in
// "CANH.Range" is part of the name.
#pragma once

namespace torvane {

// Name of the oscilloscope's object in the default configuration; the keys down to kOscTimeParam
// are looked up inside that object.
inline constexpr char kOscDevice[] = "OscDevice";
inline constexpr char kOscCANHVoltRange[] = "CANH.Range";
inline constexpr char kOscCANHOffset[] = "CANH.Offset";
inline constexpr char kOscCANHCoupling[] = "CANH.Coupling";
inline constexpr char kOscCANLVoltRange[] = "CANL.Range";
inline constexpr char kOscCANLOffset[] = "CANL.Offset";
inline constexpr char kOscCANLCoupling[] = "CANL.Coupling";
inline constexpr char kOscCANDIFFVoltRange[] = "CANDIFF.Range";
inline constexpr char kOscCANDIFFOffset[] = "CANDIFF.Offset";
inline constexpr char kOscDiffCtrl[] = "DiffCtrl";
inline constexpr char kOscTimeBase[] = "Time.Base";
inline constexpr char kOscTimeOffset[] = "Time.Offset";
inline constexpr char kOscAutoTime[] = "Trigger.AutoTime";
inline constexpr char kOscTriggerSource[] = "Trigger.Source";
inline constexpr char kOscTriggerType[] = "Trigger.Type";
inline constexpr char kOscTriggerMode[] = "Trigger.Mode";
inline constexpr char kOscTriggerSens[] = "Trigger.Sens";
inline constexpr char kOscCompare[] = "Trigger.Compare";
inline constexpr char kOscTriggerVolt[] = "Trigger.Volt";
inline constexpr char kOscTimeParam[] = "TimeParam";

// The frame device's object; its keys, like every group below, are read only inside their own
// object.
inline constexpr char kFrameDevice[] = "FrameDevice";
inline constexpr char kFrameDeviceEnable[] = "DeviceEnable";
inline constexpr char kFrameSjaBtr[] = "SjaBtr";
inline constexpr char kFrameFrameStoragePercent[] = "FrameStoragePercent";
inline constexpr char kFrameBitSampleRate[] = "BitSampleRate";
inline constexpr char kFrameBit[] = "BitNum";

// A printf format: the channel number follows.
inline constexpr char kSja1000DeviceN[] = "Sja1000Device%d";
// "DeviceEnable" and "SjaBtr" are spelled the same here as in the frame and wave objects; that is
// allowed because each is looked up only within its own device object. The default configuration
// fills kSja1000DeviceN for channels 0 to 7, eight objects, each with SjaBtr 5184.
inline constexpr char kSja1000DeviceEnable[] = "DeviceEnable";
inline constexpr char kSja1000AckEnable[] = "AckEnable";
inline constexpr char kSja1000SjaBtr[] = "SjaBtr";

// A printf format: the channel number follows.
inline constexpr char kWaveDeviceN[] = "WaveDevice%d";
// The default configuration fills kWaveDeviceN for channels 0 and 1. Both start disabled with
// BitSampleRate 1000, and only WaveDevice0 has EventIDEnable true.
inline constexpr char kWaveDeviceEnable[] = "DeviceEnable";
inline constexpr char kWaveBitSampleRate[] = "BitSampleRate";
inline constexpr char kWaveSjaBtr[] = "SjaBtr";
inline constexpr char kWaveEventIDEnable[] = "EventIDEnable";
inline constexpr char kWaveEventDataEnable[] = "EventDataEnable";
inline constexpr char kWaveEventErrorEnable[] = "EventErrorEnable";
inline constexpr char kWaveEventIDMask[] = "EventIDMask";
inline constexpr char kWaveEventIDValue[] = "EventIDValue";
inline constexpr char kWaveEventDataMaskL[] = "EventDataMaskL";
inline constexpr char kWaveEventDataValueL[] = "EventDataValueL";
inline constexpr char kWaveEventDataMaskH[] = "EventDataMaskH";
inline constexpr char kWaveEventDataValueH[] = "EventDataValueH";

// The default configuration text carries no "Version" member.
inline constexpr int kVersion = 1;
inline constexpr char kVersionPath[] = "Version";

}  // namespace torvane
