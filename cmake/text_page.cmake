# cmake -DGROFF=groff -DPAGE=docs/Quorvane.1 -DTEXT=Quorvane.txt -P cmake/text_page.cmake
#
# Renders a manual page as plain text for a system without man: ASCII, 80
# columns, no bold or underline by overstriking, no terminal escapes, no
# runs of blank lines, and lines that end in CR LF as Windows' own text
# files do.
foreach(var GROFF PAGE TEXT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "text_page.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(
  COMMAND ${GROFF} -t -man -Tascii -rLL=78n -P-c -P-b -P-u -ww ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (status ${status}):\n${warnings}")
endif()
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
