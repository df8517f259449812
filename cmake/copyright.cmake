# Writes OUT, the package's copyright file in Debian's machine-readable
# format, from LICENSE: its header, then the licence text with every line
# indented and blank lines as " .". The first line of LICENSE, its title,
# is what the License field names.
file(READ ${LICENSE} body)
string(REGEX REPLACE "^[^\n]*\n\n" "" body "${body}")
string(REGEX REPLACE "\n$" "" body "${body}")
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
file(WRITE ${OUT} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: emp

Files: *
Copyright: 2026 emp maintainers
License: Expat
 ${body}
")
