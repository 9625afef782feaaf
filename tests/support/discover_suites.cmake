# Run after a test executable is linked: lists its tests and writes a CTest
# script with one test per suite, named <folder>/<suite>, which runs the
# suite's tests in one process (--gtest_filter=<suite>.*).
#
# Each writes its results as GoogleTest's XML to RESULTS/<folder>.<suite>.xml
# (.immediate.xml for the twin below), where the test command looks for
# skipped tests (support/check_skips.py).
#
# Expects: EXECUTABLE, FOLDER, WORKING_DIRECTORY, OUTPUT, RESULTS.
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends with a dot (a typed
  # or value-parameterised suite's line may carry a comment after it);
  # its tests follow, indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND script
           "add_test([==[${FOLDER}/${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==] "
           "[==[--gtest_output=xml:${RESULTS}/${FOLDER}.${suite}.xml]==])\n"
           "set_tests_properties([==[${FOLDER}/${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
    # The suites that compose layers run a second time with every area
    # composed at once (the test switch of display/compose.h), so that both
    # roads give what the tests expect.
    if(FOLDER MATCHES "^(display|image|text|vector|fx|media|player)$" AND
       suite MATCHES "Layer|Redraw|Render|Filter|Scaling|Select|Move|Collision|Sprite|AnimPlay|AsyncDraw|Examples|DoubleBuffer|Compos")
      string(APPEND script
             "add_test([==[${FOLDER}/${suite}/immediate]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==] "
             "[==[--gtest_output=xml:${RESULTS}/${FOLDER}.${suite}.immediate.xml]==])\n"
             "set_tests_properties([==[${FOLDER}/${suite}/immediate]==] PROPERTIES WORKING_DIRECTORY "
             "[==[${WORKING_DIRECTORY}]==] ENVIRONMENT VL_TEST_COMPOSITION=immediate)\n")
    endif()
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists no test")
endif()
file(WRITE ${OUTPUT} "${script}")
