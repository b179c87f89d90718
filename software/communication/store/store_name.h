// The one check of names that reach a store through IComm, whoever the caller is (the
// project store, the network and USB services on behalf of a remote peer, the index
// builder). A name passes only in a canonical, root-relative form; everything else is
// refused before any path is built from it.
//
// Accepted shapes: a directory is one component ("CAN20131105093007"), a file is a
// directory and a file name ("CAN20131105093007\can0.frame"). "\" and "/" both separate;
// the canonical form uses "\".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace comm {

namespace store_name {

enum class Shape {
  kDirectory,  // exactly one component
  kFile,       // exactly two components: directory\file
  kAny,        // one or two components (PathExists)
  kPrefix,     // a file-name prefix "directory\start" ("P\can0."): as kFile, but its last
               // component may end in "."
};

// The canonical form of `name`, or nullopt when it is refused: empty names, leading or
// doubled or trailing separators, ":" anywhere (drive letters, "\\?\" prefixes, streams),
// NUL and other control characters, '"', U+FFFE and U+FFFF (not XML characters), "." and ".."
// components, components that end in a space or a dot (Windows drops those, so ".. " would
// name ".."), invalid UTF-8, or a component count that does not fit `shape`.
std::optional<std::string> Canonical(std::string_view name, Shape shape);

// The last component of a canonical name.
std::string_view EntryName(std::string_view canonical);

// Whether a canonical file name is an index-builder prefix "<project>\can<channel>." of
// channel 0 to 7 ("can" in any letter case).
bool IsChannelPrefix(std::string_view canonical, int channel);

// `text` made safe for one debug line: printable ASCII stays, '\\' and '"' are escaped,
// everything else becomes \xHH.
std::string EscapeForLog(std::string_view text);

}  // namespace store_name

}  // namespace comm
