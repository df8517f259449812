# What src/os/posix takes from the system beyond POSIX, where it has it.
# Each call found becomes EMP_HAVE_<NAME> for the os layer, and each has a
# POSIX fallback in the code (the comment at its use says what the
# fallback loses). -DEMP_POSIX_FALLBACKS=ON takes every fallback, so that
# a Linux build shows the program works without them.
option(EMP_POSIX_FALLBACKS "Use the POSIX fallbacks of src/os/posix even where the system offers more" OFF)

set(EMP_POSIX_FEATURES)
if(NOT WIN32 AND NOT EMP_POSIX_FALLBACKS)
  include(CheckCXXSymbolExists)
  # name, header, what it is
  foreach(check
      "O_TMPFILE;fcntl.h;O_TMPFILE"      # a file with no name (Linux)
      "mkostemp;stdlib.h;MKOSTEMP"       # mkstemp with O_CLOEXEC
      "F_OFD_SETLKW;fcntl.h;OFD_LOCKS"   # locks of the open file (Linux)
      "ppoll;poll.h;PPOLL")              # poll with a signal mask
    list(GET check 0 symbol)
    list(GET check 1 header)
    list(GET check 2 name)
    check_cxx_symbol_exists(${symbol} ${header} EMP_HAVE_${name})
    if(EMP_HAVE_${name})
      list(APPEND EMP_POSIX_FEATURES EMP_HAVE_${name})
    endif()
  endforeach()
endif()

# Gives TARGET, a library of src/os/posix sources, the definitions above.
function(emp_posix_definitions target)
  target_compile_definitions(${target} PRIVATE ${EMP_POSIX_FEATURES})
endfunction()
