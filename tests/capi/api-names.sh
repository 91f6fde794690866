# Sourced by the table checks: the C library's function names, one a line,
# sorted, as each of its three lists gives them.
def_names() {  # the .def file's EXPORTS
  sed -n '/^EXPORTS/,$p' "$1" | sed -n 's/^[[:space:]]\+\(corvell_[a-z_]*\)[[:space:]]*$/\1/p' | sort
}
map_names() {  # the version script's global names
  sed -n 's/^[[:space:]]\+\(corvell_[a-z_]*\);$/\1/p' "$1" | sort
}
header_names() {  # the functions that corvell_c.h declares
  grep -oE 'CORVELL_CALL corvell_[a-z_]+\(' "$1" | sed 's/^CORVELL_CALL //; s/($//' | sort
}
