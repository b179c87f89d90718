// The real file of a raw waveform file's disk link ("wave0.bin@disk0" in a project folder):
// data-disk root + the project's name and the link's name, each with "%" written "%25" and "_"
// written "%5F", joined by one "_" (project "P" on the first data disk: "D:\pelmar\P_wave0.bin@disk0").
// The escape keeps two projects from ever naming one file ("a" with "b_c.bin@disk0" and "a_b"
// with "c.bin@disk0"). Links written before the escape named the two joined as they stand; readers
// and deleters of links still accept that earlier name.
#pragma once

#include <string>

#include "platform/base/export.h"

namespace comm {

struct DiskLinkTargets {
  std::string current;  // what a link made now names
  std::string earlier;  // the name links written before the escape used; "" when the same
};

// `disk_root` is a data-disk root ("E:\pelmar\", a missing final "\" is added), `project` and
// `entry` the link's folder and file names. Exported: the project page finds raw files by it.
TORVANE_EXPORT DiskLinkTargets DiskLinkTargetNames(const std::string& disk_root, const std::string& project,
                                                   const std::string& entry);

}  // namespace comm
