# Installs the engine from a build tree into a fresh prefix, then configures, builds and runs
# examples/host_project against it through find_package(Quarvel).
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DTOOLCHAIN=...] -P install_check.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(host_build ${WORK_DIR}/host)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install_check: ${what} failed (${rc})\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(toolchain_arg)
if(TOOLCHAIN)
  set(toolchain_arg -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run_step("configuring the host project" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host_project -B ${host_build}
         -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_arg})
run_step("building the host project" ${CMAKE_COMMAND} --build ${host_build})
# Runs one program of the host project and checks its output against a pattern.
function(run_and_expect program pattern)
  run_step("running ${program}" ${host_build}/${program} ${ARGN})
  if(NOT step_output MATCHES "${pattern}")
    message(FATAL_ERROR "install_check: unexpected output of ${program}:\n${step_output}")
  endif()
endfunction()
run_and_expect(host_example "ran [0-9]+ bytes of container" "begin end.")
# The hosts written on the binding layer, against the installed engine as well.
run_and_expect(first_host "Add\\(1, 2\\) = 5")
run_and_expect(rules_engine "rule Shipping failed at line 17, column 3")
run_and_expect(object_model "A2=100 changes=3")
run_and_expect(debugging "stopped at line 3 in Twice, Total = 0\nstopped at line 4 in Twice, Total = 6\nstopped at line 8 in main, Total = 6\nstopped at line 9 in main, Total = 7\nfinished")
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "install_check: the installed engine works through find_package(Quarvel)")
