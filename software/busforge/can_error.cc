/*
 * Serves error texts from a fixed id-to-text table. The single CCANError, built on the first
 * GetCANError call, asks LoadLibraryString for every code from 0 to 255, keeps each text under its
 * code and lists the codes that got a non-empty text; after construction it is only read. Ids 400
 * to 405 lie outside the 256 slots, so they are reached only through LoadLibraryString.
 */
#include "busforge/can_error.h"

#include <array>
#include <vector>

namespace busforge {
namespace {

struct StringEntry {
  uint32_t id;
  const char* text;
};

// The library's string table, in ascending order of id.
constexpr StringEntry kStrings[] = {
    {0, "成功"},
    {87, "定界符格式错误"},
    {88, "CRC定界符格式错误"},
    {89, "应答场错误"},
    {90, "帧结束格式错误"},
    {91, "应答定界符格式错误"},
    {130, "帧ID填充错误[28:21]"},
    {132, "SRR位填充错误"},
    {133, "IDE位填充错误"},
    {134, "帧ID填充错误[20:18]"},
    {135, "帧ID填充错误[17:13]"},
    {136, "CRC序列填充错误"},
    {137, "R0填充错误"},
    {138, "数据场填充错误"},
    {139, "DLC填充错误"},
    {140, "RTR位填充错误"},
    {141, "R1填充错误"},
    {142, "帧ID填充错误[4:0]"},
    {143, "帧ID填充错误[12:5]"},
    {152, "CRC定界符填充错误"},
    {210, "帧间隔错误"},
    {211, "容许的显性位错误"},
    {218, "帧结束错误"},
    {220, "数据过载错误"},
    {255, "<任意错误>"},
    {kTextReceived, "接收"},
    {kTextTransmitted, "发送"},
    {kTextStandardData, "标准数据帧"},
    {kTextStandardRemote, "标准远程帧"},
    {kTextExtendedData, "扩展数据帧"},
    {kTextExtendedRemote, "扩展远程帧"},
};

class CCANError final : public ICANError {
 public:
  CCANError() {
    for (uint32_t code = 0; code < texts_.size(); ++code) {
      texts_[code] = LoadLibraryString(code);
      // Codes are visited in rising order, so codes_ comes out ascending, which GetCode's n-th
      // lookup relies on.
      if (!texts_[code].empty()) codes_.push_back(static_cast<int>(code));
    }
  }
  ~CCANError() override = default;

  int GetCount() override { return static_cast<int>(codes_.size()); }
  int GetCode(int n) override {
    if (n < 0 || n >= static_cast<int>(codes_.size())) return -1;
    return codes_[n];
  }
  std::string GetText(uint32_t code) override { return code < texts_.size() ? texts_[code] : std::string(); }

 private:
  std::array<std::string, 256> texts_;
  std::vector<int> codes_;  // codes with a text, ascending
};

}  // namespace

// A linear scan over the whole table: the first matching id wins, and the ascending order is not
// used by the search.
std::string LoadLibraryString(uint32_t id) {
  for (const StringEntry& entry : kStrings) {
    if (entry.id == id) return entry.text;
  }
  return std::string();
}

}  // namespace busforge

extern "C" ICANError* GetCANError() {
  // Lives until the library is unloaded.
  static busforge::CCANError table;
  return &table;
}
