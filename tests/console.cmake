# The splitter under wine on a console (a terminal that script(1) makes), as
# cmd.exe runs it: the names in its listing and in a report on standard error
# show as they are, each line in its place, and the console's output code
# page is the one it had before (437, set by code_page), after the runs as
# before them. The first run splits; for the second, output 1 is a folder;
# the third has no input, and its banner comes before its report; then the
# scanner lists the input.
#
#   cmake -DSCRIPT=script -DEMULATOR="env;WINEPREFIX=...;wine" -DPROGRAM=build/Quorvane.exe
#         -DSCANNER=build/Quorvane-scan.exe -DCODE_PAGE=build/tests/code_page.exe -DDEMO=examples/demo.bin
#         -DDIR=scratch -P tests/console.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
set(name "música")
configure_file("${DEMO}" "${DIR}/${name}.bin" COPYONLY)

set(command "")
foreach(word IN LISTS EMULATOR)
  string(APPEND command "'${word}' ")
endforeach()
string(APPEND command "cmd /c 'Z:${CODE_PAGE} 437 & Z:${PROGRAM} ${name}.bin & del ${name}.bin_001 & "
                       "mkdir ${name}.bin_001 & Z:${PROGRAM} ${name}.bin & Z:${PROGRAM} missing.bin & "
                       "Z:${SCANNER} ${name}.bin & Z:${CODE_PAGE}'")
execute_process(COMMAND "${SCRIPT}" -qec "${command}" /dev/null WORKING_DIRECTORY "${DIR}"
                INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE screen ERROR_VARIABLE errors)
# wine's console moves the cursor over blanks and shows and hides it around
# each character.
string(ASCII 27 escape)
string(REPLACE "${escape}[1C" " " text "${screen}")
string(REGEX REPLACE "${escape}\\[[?0-9;]*[A-Za-z]" "" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REGEX REPLACE " +\n" "\n" text "${text}")

set(listing "Quorvane 0.0\n0: ${name}.bin_000\n1: ${name}.bin_001\n2: ${name}.bin_002\nDone!\n")
set(refused "Quorvane 0.0\n0: ${name}.bin_000\nQuorvane.cpp:[0-9]+:main:fopen output ${name}.bin_001: [^\n]+\n")
set(missing "Quorvane 0.0\nQuorvane.cpp:[0-9]+:main:fopen input: No such file or directory\n")
# The console is 80 columns wide: the scanner's longer lines wrap, its
# summary among them.
set(scanned "# ${name}.bin\n.*\n# ${name}.bin: 1 found: .*\n")
set(wrong "")
if(NOT status EQUAL 0 OR
   NOT text MATCHES "output code page 437\n${listing}${refused}${missing}${scanned}output code page 437\n")
  set(wrong "the console does not show the names as they are, between the same code pages")
endif()
file(REMOVE_RECURSE "${DIR}")
if(wrong)
  message(FATAL_ERROR "${wrong}; status ${status}; the console showed:\n${text}\n${errors}")
endif()
