# Writes a C++ table of {value, "NAME"} rows from the #define lines of a platform header:
# cmake -DHEADER=... -DKIND=status|error -DOUT=... -P gen_names.cmake
# Rows keep the header's order. Only names and values leave the header.
if(KIND STREQUAL "status")
  set(PATTERN "^#define (STATUS_[A-Za-z0-9_]+) +\\(\\(NTSTATUS\\)(0x[0-9A-Fa-f]+)L?\\)")
else()
  set(PATTERN "^#define (ERROR_[A-Za-z0-9_]+) +__MSABI_LONG\\(([0-9]+)\\)")
endif()
file(STRINGS "${HEADER}" lines REGEX "${PATTERN}")
set(rows "")
foreach(line IN LISTS lines)
  if(line MATCHES "${PATTERN}")
    string(APPEND rows "    {${CMAKE_MATCH_2}u, \"${CMAKE_MATCH_1}\"},\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from ${HEADER}; do not edit.\n${rows}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
