# SKERROW_SANITIZE: the sanitizers every target of the build is compiled and
# linked with, as a list of address, undefined, thread and fuzzer (the last
# instruments for libFuzzer; the fuzz targets add its driver themselves).
# Read it with IN_LIST rather than matching compiler flags.
set(SKERROW_SANITIZE "" CACHE STRING
  "Sanitizers for the whole build: a list of address, undefined, thread, fuzzer")

foreach(sanitizer IN LISTS SKERROW_SANITIZE)
  if(NOT sanitizer MATCHES "^(address|undefined|thread|fuzzer)$")
    message(FATAL_ERROR "SKERROW_SANITIZE: unknown sanitizer \"${sanitizer}\" "
                        "(known: address, undefined, thread, fuzzer)")
  endif()
endforeach()
if("thread" IN_LIST SKERROW_SANITIZE AND "address" IN_LIST SKERROW_SANITIZE)
  message(FATAL_ERROR "SKERROW_SANITIZE: thread and address cannot be combined")
endif()
if("fuzzer" IN_LIST SKERROW_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SKERROW_SANITIZE: fuzzer needs clang")
endif()

if(SKERROW_SANITIZE)
  set(runtimes ${SKERROW_SANITIZE})
  list(REMOVE_ITEM runtimes fuzzer)
  set(compiled ${runtimes})
  if("fuzzer" IN_LIST SKERROW_SANITIZE)
    list(PREPEND compiled fuzzer-no-link)
  endif()
  list(JOIN compiled "," compiled)
  add_compile_options(-fsanitize=${compiled} -fno-omit-frame-pointer)
  if("undefined" IN_LIST SKERROW_SANITIZE)
    # Undefined behaviour stops the run instead of scrolling past.
    add_compile_options(-fno-sanitize-recover=all)
  endif()
  if(runtimes)
    list(JOIN runtimes "," runtimes)
    add_link_options(-fsanitize=${runtimes})
  endif()
endif()
