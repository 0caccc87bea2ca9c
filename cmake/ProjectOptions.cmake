# The project's compile and link options, as usage requirements of two
# INTERFACE libraries that every target of the project links:
#
#   iop_warnings     warnings are errors, on every build.
#   iop_sanitizers   ASan and UBSan with IOP_SANITIZE (preset host-asan);
#                    with IOP_FUZZ (preset fuzz) also libFuzzer's coverage
#                    hooks. Empty otherwise, and always in the cross build.
#
# Nobody links them by hand: iop_link_project_options(), called once at the
# end of the top-level CMakeLists.txt, links both to every library and
# executable defined in the project's folders, so that a target added with
# a plain add_executable or add_library gets them too. A target that must
# not have them sets the target property IOP_NO_PROJECT_OPTIONS.

add_library(iop_warnings INTERFACE)
target_compile_options(iop_warnings INTERFACE -Wall -Wextra -Werror -Wshadow)

option(IOP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(IOP_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

add_library(iop_sanitizers INTERFACE)
if(IOP_SANITIZE OR IOP_FUZZ)
  target_compile_options(iop_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(iop_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(IOP_FUZZ)
  # All code gets the coverage hooks; only the fuzz targets (fuzz/) link
  # libFuzzer's driver, with -fsanitize=fuzzer.
  target_compile_options(iop_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Links iop_warnings and iop_sanitizers to every library and executable
# defined in `dir` and the folders below it.
function(iop_link_project_options dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(opt_out ${target} IOP_NO_PROJECT_OPTIONS)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       AND NOT opt_out)
      target_link_libraries(${target} PRIVATE iop_warnings iop_sanitizers)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    iop_link_project_options("${subdir}")
  endforeach()
endfunction()

# Code that goes into the IOP image: freestanding, no exceptions, no RTTI,
# and nothing the compiler may rewrite into library calls (printf into puts,
# copy loops into memcpy).
function(iop_freestanding target)
  target_compile_options(${target} PRIVATE
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti
    $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
endfunction()
