# Writes OUT, the text file IN with CRLF line ends, for the Windows
# package. With UNTIL, only the lines before the first line that is UNTIL
# are kept (and the blank lines just before it dropped); IN must have it.
# With GROFF, IN is a manual page, and OUT its plain text as that groff
# renders it in UTF-8. With BOM, OUT starts with a UTF-8 byte-order mark,
# by which Notepad before Windows 10 1903 knows UTF-8 from the code page.
if(DEFINED GROFF)
  execute_process(COMMAND ${GROFF} -k -Tutf8 -mandoc -P-cbou ${IN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${GROFF} could not render ${IN}")
  endif()
else()
  file(READ ${IN} text)
endif()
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
if(BOM)
  string(ASCII 239 187 191 bom)
  string(PREPEND text "${bom}")
endif()
file(WRITE ${OUT} "${text}")
