# add_script_tests(<prefix> <script> [ARGS <arg>...] [TRAILING_ARGS <arg>...]
#                  [CASES <case>...] [EXCLUDE <case>...] [DEPENDS <file>...]
#                  [PROPERTIES <property> <value>...] [NAMES <out-var>])
#
# One test per case of a Python test script: <prefix>.<case>, running
# ${Python3_EXECUTABLE} <script> ARGS... <case> TRAILING_ARGS..., with
# SKIP_RETURN_CODE 77 (the scripts' skip) and TIMEOUT 300 unless PROPERTIES
# sets them, and PROPERTIES' others. The cases are CASES or else what
# `<script> --list` prints, less EXCLUDE; the list is read again when the
# script or a DEPENDS file changes. The arguments reach add_test as given,
# generator expressions and empty ones too. NAMES receives the names of the
# tests made, for what the caller adds to them.
function(add_script_tests prefix script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAMES"
                        "ARGS;TRAILING_ARGS;CASES;EXCLUDE;DEPENDS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
            "add_script_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED arg_CASES)
    set(cases ${arg_CASES})
  else()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                           "${script}" ${arg_DEPENDS})
    execute_process(
      COMMAND "${Python3_EXECUTABLE}" "${script}" --list
      OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(DEFINED arg_EXCLUDE)
    list(REMOVE_ITEM cases ${arg_EXCLUDE})
  endif()
  # Each word bracket-quoted, so that an empty one stays an argument.
  foreach(list IN ITEMS ARGS TRAILING_ARGS)
    set(${list} "")
    foreach(word IN LISTS arg_${list})
      if(word MATCHES "]=]")
        message(FATAL_ERROR "add_script_tests: cannot quote ${word}")
      endif()
      string(APPEND ${list} " [=[${word}]=]")
    endforeach()
  endforeach()
  set(names "")
  foreach(case IN LISTS cases)
    set(name "${prefix}.${case}")
    cmake_language(EVAL CODE
      "add_test(NAME [=[${name}]=] COMMAND [=[${Python3_EXECUTABLE}]=]
                [=[${script}]=] ${ARGS} [=[${case}]=] ${TRAILING_ARGS})")
    set_tests_properties("${name}" PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                         ${arg_PROPERTIES})
    list(APPEND names "${name}")
  endforeach()
  if(DEFINED arg_NAMES)
    set(${arg_NAMES} "${names}" PARENT_SCOPE)
  endif()
endfunction()
