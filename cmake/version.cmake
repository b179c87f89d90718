# The product and file version of every program and shared library of the tree, from the one
# setting TORVANE_VERSION: the linker writes it into an ELF note (owner "FDO", type
# FDO_PACKAGING_METADATA, a JSON text {"type", "name", "version", "fileVersion"}), which
# os::GetFileVersionInfo reads back and `readelf -n` shows.

if(NOT TORVANE_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "TORVANE_VERSION must be a dotted number such as 1.0.0.0, not '${TORVANE_VERSION}'")
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--package-metadata={}" TORVANE_LINKER_HAS_PACKAGE_METADATA)
if(NOT TORVANE_LINKER_HAS_PACKAGE_METADATA)
  message(FATAL_ERROR "The linker cannot write the version note (--package-metadata needs GNU ld 2.39 or later)")
endif()

# -Xlinker keeps the commas of the JSON text together; the name is the linked target's own.
add_link_options(
  "SHELL:-Xlinker '--package-metadata={\"type\":\"torvane\",\"name\":\"$<TARGET_PROPERTY:NAME>\",\"version\":\"${TORVANE_VERSION}\",\"fileVersion\":\"${TORVANE_VERSION}\"}'")
