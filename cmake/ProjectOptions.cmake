# Warnings are errors everywhere, on every build.
add_compile_options(-Wall -Wextra -Werror -Wshadow)

option(IOP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(IOP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Code that goes into the IOP image: freestanding, no exceptions, no RTTI,
# and nothing the compiler may rewrite into library calls (printf into puts,
# copy loops into memcpy).
function(iop_freestanding target)
  target_compile_options(${target} PRIVATE
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti
    $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
endfunction()
