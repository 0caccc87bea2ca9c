# Minimises a fuzz target's corpus in the build tree: the inputs kept there
# and the committed seeds, merged with libFuzzer's -merge=1 into a fresh
# directory that then replaces the kept one, so that it holds only inputs
# that add coverage. Run as a script:
#   cmake -DFUZZER=<fuzz target> -DCORPUS=<build-tree corpus>
#         [-DSEEDS=<committed seeds>] -P merge_corpus.cmake
foreach(variable FUZZER CORPUS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "merge_corpus.cmake needs -D${variable}=...")
  endif()
endforeach()

set(merged "${CORPUS}.merging")
file(REMOVE_RECURSE "${merged}")
file(MAKE_DIRECTORY "${merged}" "${CORPUS}")
set(inputs "${CORPUS}")
if(DEFINED SEEDS AND IS_DIRECTORY "${SEEDS}")
  list(APPEND inputs "${SEEDS}")
endif()

execute_process(
  COMMAND "${FUZZER}" -merge=1 "${merged}" ${inputs}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${merged}")
  message(FATAL_ERROR "${FUZZER} -merge=1 failed (${result}):\n${output}")
endif()

file(GLOB before "${CORPUS}/*")
file(GLOB after "${merged}/*")
list(LENGTH before before_count)
list(LENGTH after after_count)
file(REMOVE_RECURSE "${CORPUS}")
file(RENAME "${merged}" "${CORPUS}")
get_filename_component(target "${FUZZER}" NAME)
message(STATUS "${target}: corpus minimised, ${before_count} inputs kept "
               "before, ${after_count} after")
