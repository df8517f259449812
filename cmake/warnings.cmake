# The warnings the program, its layers, its tools and its tests are built
# with, given to each target of this project rather than to the directory,
# so that GoogleTest, built from Debian's sources for Windows, keeps its own.
set(EMP_WARNING_FLAGS -Wall -Wextra -Wshadow)

# Gives each TARGET named the flags above, once; targets that compile
# nothing (custom targets, interface libraries) are passed over.
function(emp_warnings)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    get_target_property(done ${target} EMP_WARNINGS)
    if(done OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE ${EMP_WARNING_FLAGS})
    set_target_properties(${target} PROPERTIES EMP_WARNINGS ON)
  endforeach()
endfunction()
