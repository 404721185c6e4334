# cmake -DGROFF=groff -DPAGE=docs/Quorvane.1 -DTEXT=Quorvane.txt -P cmake/text_page.cmake
#
# Renders a manual page as plain text for a system without man: ASCII, no
# bold or underline by overstriking, no terminal escapes, no runs of blank
# lines, and lines that end in CR LF as Windows' own text files do. The text
# is set ragged right and no word is hyphenated, as a text editor shows it
# best; every line fits 80 columns: a line that groff cannot make shorter
# (an example's output, set as it is printed) is broken at its last blank
# before column 80 and goes on below, indented two more columns. Below the
# title a note sends a Windows reader to the Windows forms of the examples,
# in the README at the top of the zip.
foreach(var GROFF PAGE TEXT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "text_page.cmake needs -D${var}=...")
  endif()
endforeach()
set(columns 80)
# Left-adjusted and unhyphenated from the first line on: the man macros set
# neither again (HY=0 keeps them from turning hyphenation back on), and a
# line does not break after a hyphen of the text either ("lead-in").
set(preamble "${TEXT}.preamble")
file(WRITE "${preamble}" ".ad l\n.nh\n.cflags 0 -\n")
execute_process(
  COMMAND ${GROFF} -t -man -Tascii -rLL=78n -rHY=0 -P-c -P-b -P-u -ww ${preamble} ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
file(REMOVE "${preamble}")
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (status ${status}):\n${warnings}")
endif()
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
# After the page's title line, a word for whoever reads it on Windows.
string(FIND "${text}" "\n" title_end)
if(title_end GREATER -1)
  math(EXPR body_at "${title_end} + 1")
  string(SUBSTRING "${text}" 0 ${body_at} title)
  string(SUBSTRING "${text}" ${body_at} -1 body)
  set(text "${title}\n       This page is written for Unix shells. The Windows forms of its examples,\n       for cmd.exe and PowerShell, are in README.md at the top of the zip.\n${body}")
endif()

# Line by line, without CMake's lists (a page holds semicolons).
set(wrapped "")
while(NOT text STREQUAL "")
  string(FIND "${text}" "\n" end)
  if(end EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${text}" ${next} -1 text)
  endif()
  string(LENGTH "${line}" length)
  while(length GREATER columns)
    string(REGEX MATCH "^ *" indent "${line}")
    string(LENGTH "${indent}" indent_length)
    string(SUBSTRING "${line}" 0 ${columns} head)
    string(FIND "${head}" " " cut REVERSE)
    # Within the indent there is no blank to break at: the line is cut at
    # the last column.
    if(cut LESS_EQUAL indent_length)
      set(cut ${columns})
    endif()
    string(SUBSTRING "${line}" 0 ${cut} head)
    string(REGEX REPLACE " +$" "" head "${head}")
    string(SUBSTRING "${line}" ${cut} -1 rest)
    string(REGEX REPLACE "^ +" "" rest "${rest}")
    string(APPEND wrapped "${head}\r\n")
    set(line "${indent}  ${rest}")
    string(LENGTH "${line}" length)
  endwhile()
  string(APPEND wrapped "${line}\r\n")
endwhile()
file(WRITE ${TEXT} "${wrapped}")
