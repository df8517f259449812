# The program's texts are written in UTF-8 in the sources and stored as GBK
# in the binary, so that every width in a format counts GBK bytes, as the
# console shows them. emp_gbk_texts(TARGET) makes it so for the .cc files
# of TARGET:
#   - GCC (mingw-w64 too) converts them itself (-fexec-charset=GBK);
#   - Clang has no such option: each file is compiled from a copy of it in
#     the build folder whose non-ASCII characters are the octal escapes of
#     their GBK bytes (tools/gbk_escape.cc, built for the build machine).
# Headers are included as they are, so they hold ASCII only. The tests keep
# UTF-8 and convert their expectations at run time.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET emp_gbk_escape)
  add_executable(emp_gbk_escape ${CMAKE_CURRENT_LIST_DIR}/../tools/gbk_escape.cc)
  emp_warnings(emp_gbk_escape)
endif()

function(emp_gbk_texts target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -finput-charset=UTF-8
                           -fexec-charset=GBK)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(compiled)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cc$")
      list(APPEND compiled ${src})
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE)
    cmake_path(RELATIVE_PATH src BASE_DIRECTORY ${EMP_ROOT}
               OUTPUT_VARIABLE name)
    # One folder per target: two targets may compile the same file.
    set(out ${CMAKE_CURRENT_BINARY_DIR}/gbk/${target}/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND emp_gbk_escape ${src} ${out}
      DEPENDS emp_gbk_escape ${src}
      COMMENT "Turning the texts of ${name} into GBK escapes"
      VERBATIM)
    list(APPEND compiled ${out})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${compiled})
endfunction()
