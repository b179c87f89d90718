// DiskLink: a text file in a project folder whose entry name ends in "@disk0" to "@disk3"
// ("wave0.bin@disk0"). Its one line, without a line end, is the full Windows path of the real
// file: data-disk root n + the link's root-relative name with every "\" replaced by "_",
// suffix kept (project P: "E:\pelmar\P_wave0.bin@disk0").
//
// A link's content is never trusted: the target is computed from the link's name and the
// data-disk roots, and a link is accepted only when its content names that same path.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace comm {

struct DiskLink {
  int disk = -1;           // the suffix digit; -1 when the name is not a link
  std::string target;      // the real file; "" when data disk `disk` does not exist
  std::string plain_name;  // the name without its suffix (the file used without data disks)

  bool is_link() const { return disk >= 0; }

  // What a canonical root-relative name (store_name.h) means as a link. The suffix is
  // tested on the entry name alone and compared without regard to ASCII case.
  static DiskLink ForName(std::string_view canonical_name, const std::array<std::string, 4>& disk_roots);

  // Whether `root` can hold real files: an absolute Windows folder ("E:\pelmar\").
  static bool IsDataDiskRoot(std::string_view root);

  // The line of a link file; nullopt when it cannot be read or is longer than any path.
  static std::optional<std::string> Read(const std::string& link_path);
  // Creates (replaces) a link file holding `target`.
  static bool Write(const std::string& link_path, const std::string& target);

  // Whether the link file at `link_path` exists, can be read and names `target`.
  static bool Names(const std::string& link_path, const std::string& target);
};

}  // namespace comm
