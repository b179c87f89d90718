// DiskLink: a text file in a project folder whose entry name ends in "@disk0" to "@disk3"
// ("wave0.bin@disk0"). Its one line, without a line end, is the full Windows path of the real
// file in data-disk root n, named as DiskLinkTargetNames says (disk_link_target.h).
//
// A link's content is never trusted: the target is computed from the link's name and the
// data-disk roots, and a link is accepted only when its content names that same path (or the
// name links written before the escape used).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace comm {

struct DiskLink {
  int disk = -1;           // the suffix digit; -1 when the name is not a link
  std::string target;      // the real file; "" when data disk `disk` does not exist
  std::string earlier;     // the name an earlier link had for it; "" when the same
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

  // The real file the link file at `link_path` names when that is this link's target or its
  // earlier name; "" otherwise.
  std::string NamedTarget(const std::string& link_path) const;
};

}  // namespace comm
