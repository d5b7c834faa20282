# The host's developer kit in SKERROW_DEVKIT: headers under include/maya and
# the three libraries a plug-in links, under lib. Defines skerrow::host as
# the kit, and TBB::tbb as the kit's own TBB when it ships one (the host
# loads that one, so the plug-in must link it), else as the system's.
get_filename_component(SKERROW_DEVKIT_DIR "${SKERROW_DEVKIT}" ABSOLUTE)
set(devkit_libraries OpenMaya OpenMayaAnim Foundation)

foreach(needed include/maya/MFnPlugin.h include/maya/MPxDeformerNode.h)
  if(NOT EXISTS "${SKERROW_DEVKIT_DIR}/${needed}")
    message(FATAL_ERROR "SKERROW_DEVKIT=${SKERROW_DEVKIT}: no ${needed}; "
                        "expected the host's developer kit")
  endif()
endforeach()

add_library(skerrow_devkit INTERFACE)
add_library(skerrow::host ALIAS skerrow_devkit)
target_include_directories(skerrow_devkit INTERFACE "${SKERROW_DEVKIT_DIR}/include")
# What the host's plug-ins are compiled with on Linux.
target_compile_definitions(skerrow_devkit INTERFACE LINUX _BOOL REQUIRE_IOSTREAM)
foreach(name IN LISTS devkit_libraries)
  set(file "${SKERROW_DEVKIT_DIR}/lib/lib${name}.so")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "SKERROW_DEVKIT=${SKERROW_DEVKIT}: no lib/lib${name}.so")
  endif()
  add_library(skerrow_devkit_${name} SHARED IMPORTED)
  set_target_properties(skerrow_devkit_${name} PROPERTIES IMPORTED_LOCATION "${file}")
  target_link_libraries(skerrow_devkit INTERFACE skerrow_devkit_${name})
endforeach()

if(EXISTS "${SKERROW_DEVKIT_DIR}/lib/libtbb.so")
  # Its headers are in the kit's include folder, which skerrow::host already
  # gives as an ordinary one: naming it here too would make it a system
  # folder, and hide the warnings of the host's headers.
  add_library(TBB::tbb SHARED IMPORTED)
  set_target_properties(TBB::tbb PROPERTIES IMPORTED_LOCATION "${SKERROW_DEVKIT_DIR}/lib/libtbb.so")
  message(STATUS "skerrow: TBB from the developer kit, ${SKERROW_DEVKIT_DIR}/lib/libtbb.so")
else()
  find_package(TBB REQUIRED)
  message(STATUS "skerrow: TBB from the system (the developer kit has none)")
endif()
