/*
 * Posts each key-board notification as a window message, taking the receiver from the window stack
 * at the moment of the call. Keys go to the top window and the power key to the main window. Power
 * and temperature readings go to both, with the main window getting kPowerStatusMsg and the top
 * window kPowerInfoMsg.
 */
#include "TorvaneApp/TorvaneApp/bridges/key_board_notify.h"

#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"

namespace {

// A 32-bit word as the parameters carry it: sign-extended to 64 bits.
os::LPARAM Word(uint32_t word) { return static_cast<os::LPARAM>(static_cast<int32_t>(word)); }

}  // namespace

void KeyBoardNotify::OnKeyDown(int key) {
  os::PostMessage(WindowStack::GetInstance()->Top(), kKeyDownMsg, static_cast<os::WPARAM>(key), 0);
}

void KeyBoardNotify::OnKeyUp(int key) {
  os::PostMessage(WindowStack::GetInstance()->Top(), kKeyUpMsg, static_cast<os::WPARAM>(key), 0);
}

void KeyBoardNotify::OnPowerStatus(uint8_t status, uint16_t system_voltage, uint16_t battery_voltage) {
  // System voltage goes in the high 16 bits and battery voltage in the low 16. For example, 12000
  // and 11500 give 0x2EE02CEC, while 40000 with 1 gives 0x9C400001, which is negative as an int32
  // and is sign-extended by Word.
  const os::LPARAM voltages = Word(static_cast<uint32_t>(system_voltage) << 16 | battery_voltage);
  WindowStack* stack = WindowStack::GetInstance();
  os::PostMessage(stack->GetMainWindow(), kPowerStatusMsg, status, voltages);
  os::PostMessage(stack->Top(), kPowerInfoMsg, status, voltages);
}

void KeyBoardNotify::OnTemperature(int16_t system_temperature, int16_t cpu_temperature) {
  // Sign-extended as well, so -2048 arrives with every high bit of the WPARAM set.
  const auto system = static_cast<os::WPARAM>(static_cast<os::LPARAM>(system_temperature));
  const os::LPARAM cpu = cpu_temperature;
  WindowStack* stack = WindowStack::GetInstance();
  os::PostMessage(stack->GetMainWindow(), kTemperatureMsg, system, cpu);
  os::PostMessage(stack->Top(), kTemperatureMsg, system, cpu);
}

void KeyBoardNotify::OnPowerKey() { os::PostMessage(WindowStack::GetInstance()->GetMainWindow(), kPowerKeyMsg, 0, 0); }
