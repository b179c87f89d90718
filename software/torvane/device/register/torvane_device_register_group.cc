/*
 * Builds the board image by handing each of the eighteen block images, all by-value members of the
 * group, to the base's AddMemory in the listed order.
 */
#include "torvane/device/register/torvane_device_register_group.h"

namespace torvane {
namespace device {

TorvaneDeviceRegisterGroup::TorvaneDeviceRegisterGroup() {
  for (RegisterMemory* memory : std::initializer_list<RegisterMemory*>{
           &gain_offset_, &coupling_, &fpga_send_, &frame_fifo_, &trigger_arm_, &sja1000_, &soft_diff_, &time_base_,
           &trigger_status_, &trigger_, &spare_word_, &frame_capture_, &trx_config_, &wave_packed0_, &wave_packed1_,
           &input_mode_, &event_filter0_, &event_filter1_}) {
    AddMemory(memory);
  }
}

// Out of line and defaulted: the block images, as members, are destroyed before the RegisterGroup
// base destructor runs.
TorvaneDeviceRegisterGroup::~TorvaneDeviceRegisterGroup() = default;

}  // namespace device
}  // namespace torvane
