# Starts or stops the wineserver of a build's wine prefix, around the suite:
#
#   cmake -DWINE=wine -DWINESERVER=wineserver -DWINEPREFIX=build-win/wineprefix -DACTION=start
#         [-DLAUNCHER="setarch x86_64 -R"] -P tests/wineserver.cmake
#
# LAUNCHER, words split at spaces, starts wine (wineboot) as the tests are
# started (see cmake/mingw-w64-x86_64.cmake).
#
# Left to itself, a wineserver ends a few seconds after its last program, and
# a program that starts while it is ending loses its connection to it ("wine
# client error:0: recvmsg: Connection reset by peer") and dies with none of
# its output. ACTION=start ends a server still running (one that listed
# the tests, say), waits for it to go, and starts one that stays until ACTION=stop ends it,
# so that every test of the run talks to one server. wine's own services
# start with the first program and stay as long as the server: started here
# on /dev/null, they hold no test's output open.
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
if(ACTION STREQUAL "start")
  # A server left over from a run that was stopped before its end (a
  # persistent one would never end by itself) is ended first.
  # wineserver -p refuses to start while another server of the prefix is
  # still there (one that went on ending after -w saw it gone, or that a
  # program started meanwhile): then the server is ended again and -p tried
  # again, a few times.
  foreach(attempt RANGE 1 10)
    execute_process(COMMAND "${WINESERVER}" -k INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    execute_process(COMMAND "${WINESERVER}" -w INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    # The server goes on in the background with what it was given:
    # /dev/null, never a pipe that ctest waits to see closed.
    execute_process(COMMAND "${WINESERVER}" -p RESULT_VARIABLE status
                    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    if(status EQUAL 0)
      break()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.5)
  endforeach()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${WINESERVER} -p for ${WINEPREFIX} failed (${status})")
  endif()
  separate_arguments(launcher UNIX_COMMAND "${LAUNCHER}")
  execute_process(COMMAND ${launcher} "${WINE}" wineboot --init RESULT_VARIABLE status
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineboot in ${WINEPREFIX} failed (${status})")
  endif()
elseif(ACTION STREQUAL "stop")
  execute_process(COMMAND "${WINESERVER}" -k INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND "${WINESERVER}" -w INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
else()
  message(FATAL_ERROR "ACTION must be start or stop, not \"${ACTION}\"")
endif()
