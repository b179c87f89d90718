/*
 * Paints a table of a header row with four column titles and one row for each CAN channel 1 to 8.
 * Each paint reads the device configuration and the per-channel frame and error counts again.
 * BuildRows turns them into rich-text rows, which are drawn relative to the control's position.
 * When the configuration cannot be read, the rows keep only their channel labels.
 */
#include "TorvaneApp/TorvaneApp/main_window/main_info.h"

#include <fmt/format.h>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "platform/base/logging.h"
#include "platform/skin/painter.h"

namespace {

constexpr int kRowHeight = 48;
constexpr uint32_t kLineColor = 0xFF555555;
constexpr skin::UINT kCellStyle = skin::DT_SINGLELINE | skin::DT_VCENTER;

struct Column {
  const char* title;
  int left;
  int right;
};
// Entry c here is cell c in DoPaint (bit rate, frames, errors, state), so titles and cells must
// stay in the same order; left and right are x bounds inside the control.
constexpr Column kColumns[4] = {
    {"波特率", 90, 230}, {"帧总数", 230, 395}, {"错误事件数", 395, 560}, {"通道状态", 560, 670}};

}  // namespace

void* MainInfo::GetInterface(const std::string& name) {
  if (name == "MainInfo") return this;
  return skin::CContainerUI::GetInterface(name);
}

std::vector<MainInfo::Row> MainInfo::BuildRows(const _PELMAR_CONFIG* config, const uint64_t frames[8],
                                               const uint64_t errors[8], int current_channel) {
  std::vector<Row> rows(8);
  for (int i = 0; i < 8; ++i) {
    Row& row = rows[i];
    // A current_channel of -1 matches no i, so no row is highlighted.
    row.highlighted = i == current_channel;
    row.label = row.highlighted ? ColorFontText(fmt::format("CH{}", i + 1), 19, kWhite)
                                : ColorFontText(fmt::format("CH{}", i + 1), 14, kGrey);
    // Without a configuration the cells stay empty and DoPaint skips them.
    if (config == nullptr) continue;
    const _CAN_CHNL_CONFIG& can = config->can[i];
    const uint32_t bit_rate = can.baud_rate;
    row.bit_rate = TwoToneText(FormatScaled(static_cast<int32_t>(bit_rate), ""), 30, kWhite, 14, kGrey);
    row.frames = ColorFontText(FormatGrouped(frames[i]), 30, kWhite);
    row.errors = ColorFontText(FormatGrouped(errors[i]), 30, kWhite);
    row.state = can.enable == 1 ? ColorFontText("启用", 12, 0x81E93A) : ColorFontText("禁用", 12, kGrey);
    // Only channels 0 to 3 can get an icon, and only when their waveform entry is enabled; which
    // icon is drawn depends on whether the CAN channel is enabled.
    if (i < 4 && config->wave[i].enable == 1) row.wave_image = can.enable != 0 ? "wave.png" : "wave_off.png";
  }
  return rows;
}

void MainInfo::DoPaint(skin::Painter* painter, const skin::RECT& dirty) {
  skin::CContainerUI::DoPaint(painter, dirty);
  if (painter == nullptr) return;
  int current = -1;
  // If there is no host, current stays -1 and nothing is highlighted.
  if (DEBUG_CHECK(main_dlg_)) current = main_dlg_->current_channel();
  _PELMAR_CONFIG config{};
  config.selector = 255;
  // Any nonzero return counts as a read; otherwise BuildRows gets null.
  const bool read = DeviceGetConfig(&config) != 0;
  uint64_t frames[8] = {};
  uint64_t errors[8] = {};
  for (uint8_t i = 0; i < 8; ++i) TorvaneDataLoop::GetInstance()->GetFrameCounts(i, &frames[i], &errors[i]);
  const std::vector<Row> rows = BuildRows(read ? &config : nullptr, frames, errors, current);

  skin::Painter::ScopedOrigin origin(painter, GetPos());
  for (const Column& column : kColumns) {
    painter->DrawRichText({column.left, 0, column.right, kRowHeight}, ColorFontText(column.title, 12, kGrey),
                          kLineColor, -1, kCellStyle | skin::DT_CENTER);
    painter->DrawLine({column.left + 5, kRowHeight - 3}, {column.right - 5, kRowHeight - 3}, 3, kLineColor);
  }
  for (int i = 0; i < 8; ++i) {
    const Row& row = rows[i];
    // The header takes y 0 to 48, so channel i starts one row lower: channel 1 at 48, channel 8 at
    // 384, ending at 432.
    const int top = kRowHeight * (i + 1);
    if (row.highlighted) {
      painter->DrawImage({20, top + 14, 20 + kHighlightSize, top + 14 + kHighlightSize}, kHighlightImage);
    }
    painter->DrawRichText({40, top, 90, top + kRowHeight}, row.label, kLineColor, -1, kCellStyle);
    painter->DrawLine({10, top + kRowHeight - 2}, {85, top + kRowHeight - 2}, 2, kLineColor);
    const std::string* cells[4] = {&row.bit_rate, &row.frames, &row.errors, &row.state};
    for (int c = 0; c < 4; ++c) {
      if (cells[c]->empty()) continue;
      painter->DrawRichText({kColumns[c].left, top, kColumns[c].right, top + kRowHeight}, *cells[c], kLineColor, -1,
                            kCellStyle | skin::DT_CENTER);
    }
    // The icon box spans x 95 to 117 and y top+18 to top+36.
    if (!row.wave_image.empty()) painter->DrawImage({10 + 85, top + 18, 10 + 85 + 22, top + 18 + 18}, row.wave_image);
  }
}
