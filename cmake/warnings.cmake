# Applies the project's warning set to a target. SHADOW adds -Wshadow, for
# the program's own libraries; the plug-in keeps the host's usual set, and
# test suites leave it out since the test framework's parameter-name
# macros shadow their own arguments.
function(skerrow_warnings target)
  cmake_parse_arguments(W "SHADOW" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(W_SHADOW)
    target_compile_options(${target} PRIVATE -Wshadow)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The host's plug-in entry points are C-linkage functions returning MStatus.
    target_compile_options(${target} PRIVATE -Wno-return-type-c-linkage)
  endif()
  if(SKERROW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
