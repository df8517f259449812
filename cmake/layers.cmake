# The program's layers, one static library each, and the sources of each,
# listed here once: a new file of a layer is one line in its list below.
# Included by the program's CMakeLists.txt and by fuzz/CMakeLists.txt,
# which set EMP_ROOT (the top of the tree) and EMP_VERSION first.
#
# Each layer uses only the ones below it, and links only those:
#
#   emp_shell -> emp_ops -> emp_store   -> emp_os
#                        -> emp_console -> emp_os
#
# emp_os is the one library that differs by build: the program's, over the
# platform's data file, or the tests' (tests/store/fault_file.cc in its
# place); emp_layers builds the other four over either.

# src/os: the portable part, then each platform's, the data file's half
# kept apart so that a fake can stand in for it.
set(EMP_OS_SOURCES
  src/os/file.cc
)
set(EMP_OS_POSIX_FILE_SOURCES
  src/os/posix/file.cc
)
set(EMP_OS_POSIX_SOURCES
  src/os/posix/terminal.cc
  src/os/posix/line_editor.cc
  src/os/posix/keys.cc
  src/os/posix/wide_text.cc
  src/os/posix/codec.cc
)
set(EMP_OS_WIN32_FILE_SOURCES
  src/os/win32/file.cc
)
set(EMP_OS_WIN32_SOURCES
  src/os/win32/terminal.cc
  src/os/win32/codec.cc
)
if(WIN32)
  set(EMP_OS_PLATFORM_FILE_SOURCES ${EMP_OS_WIN32_FILE_SOURCES})
  set(EMP_OS_PLATFORM_SOURCES ${EMP_OS_WIN32_SOURCES})
else()
  set(EMP_OS_PLATFORM_FILE_SOURCES ${EMP_OS_POSIX_FILE_SOURCES})
  set(EMP_OS_PLATFORM_SOURCES ${EMP_OS_POSIX_SOURCES})
endif()

set(EMP_STORE_SOURCES
  src/store/record.cc
  src/store/table.cc
  src/store/snapshot.cc
  src/store/rewrite.cc
  src/store/appender.cc
  src/store/journal.cc
  src/store/journal_format.cc
  src/store/recovery.cc
  src/store/transaction.cc
)

set(EMP_CONSOLE_SOURCES
  src/console/format.cc
  src/console/charset.cc
  src/console/console.cc
  src/console/ask.cc
  src/console/pager.cc
  src/console/colour.cc
)

# One file per operation, and what several of them share.
set(EMP_OPS_SOURCES
  src/ops/common.cc
  src/ops/fields.cc
  src/ops/enter.cc
  src/ops/browse.cc
  src/ops/search.cc
  src/ops/modify.cc
  src/ops/delete.cc
  src/ops/count.cc
  src/ops/check.cc
  src/ops/csv.cc
  src/ops/csv_reader.cc
  src/ops/csv_rows.cc
  src/ops/export.cc
  src/ops/import.cc
  src/ops/import_judging.cc
  src/ops/import_numbers.cc
  src/ops/import_rows.cc
  src/ops/import_stream.cc
  src/ops/import_threads.cc
)

# The menu and one session; main.cc is the program's own (emp).
set(EMP_SHELL_SOURCES
  src/shell/args.cc
  src/shell/menu.cc
  src/shell/session.cc
)

# Lines typed at a terminal are edited with libedit (BSD-licensed).
if(NOT WIN32)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBEDIT IMPORTED_TARGET libedit)
  endif()
  if(NOT LIBEDIT_FOUND)
    message(FATAL_ERROR
      "emp needs libedit for line editing at a terminal, found with "
      "pkg-config: install Debian's libedit-dev and pkg-config "
      "(apt-get install libedit-dev pkg-config)")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gbk.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/posix.cmake)

# Makes the static library NAME of the os layer: the portable part, the
# platform's terminal and codec, and FILE_SOURCES, the data file's half
# (the platform's, or a fake's). Paths under src/ are taken from
# EMP_ROOT, others from the folder that calls it.
function(emp_os_library name)
  set(sources ${EMP_OS_SOURCES} ${EMP_OS_PLATFORM_SOURCES} ${ARGN})
  list(TRANSFORM sources PREPEND ${EMP_ROOT}/ REGEX "^src/")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${EMP_ROOT}/src)
  if(NOT WIN32)
    emp_posix_definitions(${name})
    target_link_libraries(${name} PRIVATE PkgConfig::LIBEDIT)
  endif()
  emp_warnings(${name})
  emp_gbk_texts(${name})
endfunction()

# Makes emp_store, emp_console, emp_ops and emp_shell, each name followed
# by SUFFIX, over the os library OS. With EXCLUDE_FROM_ALL, each is built
# only where something links it.
function(emp_layers os)
  cmake_parse_arguments(arg "EXCLUDE_FROM_ALL" "SUFFIX" "" ${ARGN})
  set(exclude)
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  foreach(layer store console ops shell)
    string(TOUPPER ${layer} upper)
    set(sources ${EMP_${upper}_SOURCES})
    list(TRANSFORM sources PREPEND ${EMP_ROOT}/)
    add_library(emp_${layer}${arg_SUFFIX} STATIC ${exclude} ${sources})
    target_include_directories(emp_${layer}${arg_SUFFIX} PUBLIC ${EMP_ROOT}/src)
    emp_warnings(emp_${layer}${arg_SUFFIX})
    emp_gbk_texts(emp_${layer}${arg_SUFFIX})
  endforeach()
  set(s ${arg_SUFFIX})
  # PUBLIC where the layer's headers include the other's.
  target_link_libraries(emp_store${s} PUBLIC ${os})
  target_link_libraries(emp_console${s} PUBLIC ${os})
  target_link_libraries(emp_ops${s} PUBLIC emp_store${s} emp_console${s} ${os})
  target_link_libraries(emp_shell${s} PRIVATE emp_ops${s} emp_store${s}
                        emp_console${s} ${os})
  # The version that emp --version answers.
  target_compile_definitions(emp_shell${s} PRIVATE
                             EMP_VERSION="${EMP_VERSION}")
endfunction()
