# The splitter and the scanner under wine with standard output, then standard
# error, on a file that a Unix program opened, as a Unix shell's > opens it:
# wine hands such a file down as a handle whose file it cannot tell. The run
# is refused before the banner or the listing, the report names the stream
# (and goes nowhere when it is standard error), and nothing is made.
#
#   cmake -DEMULATOR="env;WINEPREFIX=...;wine" -DPROGRAM=build/Quorvane.exe
#         -DSCANNER=build/Quorvane-scan.exe -DDEMO=examples/demo.bin -DDIR=scratch
#         -P tests/unix_redirect.cmake
set(wrong "")
foreach(program IN ITEMS PROGRAM SCANNER)
  # The splitter's reports name their source site; the scanner's, the
  # program and what they are about.
  get_filename_component(source "${${program}}" NAME_WE)
  string(REPLACE "-" "\\-" source "${source}")
  if("x${program}" STREQUAL "xSCANNER")
    set(report_prefix "^${source}: ")
  else()
    set(report_prefix "^${source}\\.cpp:[0-9]+:main: ")
  endif()
  foreach(stream IN ITEMS output error)
    file(REMOVE_RECURSE "${DIR}")
    file(MAKE_DIRECTORY "${DIR}")
    configure_file("${DEMO}" "${DIR}/c.bin" COPYONLY)
    if(stream STREQUAL "output")
      execute_process(COMMAND ${EMULATOR} ${${program}} c.bin WORKING_DIRECTORY "${DIR}"
                      RESULT_VARIABLE status OUTPUT_FILE "${DIR}/redirected" ERROR_VARIABLE err)
      set(printed "${err}")
      set(expected "${report_prefix}standard output: cannot tell which file it is\n$")
    else()
      execute_process(COMMAND ${EMULATOR} ${${program}} c.bin WORKING_DIRECTORY "${DIR}"
                      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_FILE "${DIR}/redirected")
      set(printed "${out}")
      set(expected "^$")
    endif()
    file(READ "${DIR}/redirected" redirected)
    file(GLOB made RELATIVE "${DIR}" "${DIR}/*")
    list(SORT made)
    if(NOT status EQUAL 1 OR NOT printed MATCHES "${expected}" OR NOT redirected STREQUAL "" OR
       NOT made STREQUAL "c.bin;redirected")
      string(APPEND wrong "\n${${program}}, standard ${stream} on a Unix file: status ${status}, printed "
                          "[${printed}], the file holds [${redirected}], the folder holds ${made}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${DIR}")
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
