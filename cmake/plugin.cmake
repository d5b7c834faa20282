# Settings of every piece of the plug-in (node, kernel, entry points). The
# host's own toolchain for plug-ins lacks most of C++17, so the plug-in is
# C++14 in every build, not only in a devkit one. Only the entry points are
# exported.
function(skerrow_plugin_code target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 14
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  skerrow_warnings(${target})
endfunction()
