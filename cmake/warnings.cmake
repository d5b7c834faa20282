# Applies the project's warning set to a target.
function(skerrow_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The host's plug-in entry points are C-linkage functions returning MStatus.
    target_compile_options(${target} PRIVATE -Wno-return-type-c-linkage)
  endif()
  if(SKERROW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
