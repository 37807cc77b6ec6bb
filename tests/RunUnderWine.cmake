# Runs one Qt test of the Windows build under Wine with its results in a file, then prints the
# file: Qt Test's own output does not reach the terminal there.
#   cmake -DEMULATOR=wine -DTEST=tst_x.exe -DOUT=tst_x.txt -P RunUnderWine.cmake
file(REMOVE ${OUT})
execute_process(COMMAND ${EMULATOR} ${TEST} -o ${OUT},txt RESULT_VARIABLE status)
if(EXISTS ${OUT})
  file(READ ${OUT} results)
  message("${results}")
else()
  message("${TEST} wrote no results")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST} ended with ${status}")
endif()
