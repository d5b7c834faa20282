# Applies the project's warning set to a target.
function(skerrow_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(SKERROW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
