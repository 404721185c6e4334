# Checks which of glibc's own stream calls a program links, from the
# undefined symbols nm lists: with EXPECT=present it must link every one of
# them, with EXPECT=absent none.
#
#   cmake -DNM=nm -DPROGRAM=build/Quorvane -DEXPECT=absent -P tests/stream_calls.cmake
#
# __fsetlocking turns a stream's locking off, fread_unlocked and
# fwrite_unlocked are the block calls without the lock; getc_unlocked is a
# call without optimization and otherwise a macro that calls __uflow when the
# stream's buffer is empty.
set(glibc_calls __fsetlocking fread_unlocked fwrite_unlocked "getc_unlocked|__uflow")

execute_process(COMMAND ${NM} --dynamic --undefined-only ${PROGRAM}
                RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}: ${errors}")
endif()
# A program linked statically lists nothing, and could not tell anything.
if(NOT symbols MATCHES "[ \t]U[ \t]")
  message(FATAL_ERROR "nm lists no undefined symbols in ${PROGRAM}:\n${symbols}")
endif()

set(wrong "")
foreach(call IN LISTS glibc_calls)
  string(REGEX MATCH "[ \t](${call})(@|\n)" found "${symbols}")
  if(EXPECT STREQUAL "present" AND NOT found)
    string(APPEND wrong " ${call} (missing)")
  elseif(EXPECT STREQUAL "absent" AND found)
    string(APPEND wrong " ${call} (linked)")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${PROGRAM}, expected with glibc's stream calls ${EXPECT}:${wrong}")
endif()
