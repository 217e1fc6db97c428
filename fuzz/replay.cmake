# Replays the fuzz seeds and regression inputs through the three replay programs (see CMakeLists.txt):
# the script texts of the test suites and fuzz/regressions/compile*/ through the compile targets, and their
# containers (made with qvrun --emit) and fuzz/regressions/container/ through the container target.
foreach(var COMPILE COMPILE_RUN CONTAINER QVRUN SOURCE_DIR REGRESSIONS WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "replay: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/containers)
file(GLOB scripts ${SOURCE_DIR}/tests/scripts/*.pas ${SOURCE_DIR}/tests/conformance/*.pas ${SOURCE_DIR}/examples/*.pas)

# The containers of the scripts that compile.
foreach(script IN LISTS scripts)
  get_filename_component(name ${script} NAME_WE)
  get_filename_component(dir ${script} DIRECTORY)
  get_filename_component(group ${dir} NAME)
  execute_process(COMMAND ${QVRUN} --emit ${WORK_DIR}/containers/${group}_${name}.bin ${script}
                  OUTPUT_QUIET ERROR_QUIET)
endforeach()

function(replay program)
  set(inputs)
  foreach(p IN LISTS ARGN)
    if(EXISTS ${p})
      list(APPEND inputs ${p})
    endif()
  endforeach()
  if(NOT inputs)
    return()
  endif()
  execute_process(COMMAND ${program} ${inputs} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    # The program names each input before it runs it: the last name is the input that failed.
    string(REGEX MATCHALL "replay: [^\n]*" named "${err}")
    list(POP_BACK named last)
    string(REGEX REPLACE "replay: [^\n]*\n" "" report "${err}")
    message(FATAL_ERROR "replay: ${program} failed (${rc}) on the input\n  ${last}\n${report}")
  endif()
  message(STATUS "${program}: ${out}")
endfunction()

replay(${COMPILE} ${scripts} ${REGRESSIONS}/compile)
replay(${COMPILE_RUN} ${scripts} ${REGRESSIONS}/compile ${REGRESSIONS}/compile_run)
replay(${CONTAINER} ${WORK_DIR}/containers ${REGRESSIONS}/container)
file(REMOVE_RECURSE ${WORK_DIR})
