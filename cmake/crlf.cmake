# Writes OUT, the text file IN with CRLF line ends, for the Windows
# package. With UNTIL, only the lines before the first line that is UNTIL
# are kept (and the blank lines just before it dropped); IN must have it.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
if(DEFINED UNTIL)
  string(FIND "\n${text}" "\n${UNTIL}\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${IN} has no line \"${UNTIL}\"")
  endif()
  string(SUBSTRING "${text}" 0 ${end} text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(APPEND text "\n")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
