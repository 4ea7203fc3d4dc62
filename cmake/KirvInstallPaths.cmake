# KirvInstallPaths.cmake -- where installed files find each other: the run
# path of installed programs, the servers' directory and the prefix of the
# pkg-config files, all relative so that an installed tree can move.
include(GNUInstallDirs)

# Installed programs and the helpers yav starts live here.
set(KIRV_INSTALL_HELPERDIR "${CMAKE_INSTALL_LIBEXECDIR}/kirv")

# kirv_relative_path sets var to the path from directory `from` to `to`,
# both relative to the prefix (or absolute).
function(kirv_relative_path var from to)
  foreach(dir from to)
    if(IS_ABSOLUTE "${${dir}}")
      set(${dir}_full "${${dir}}")
    else()
      set(${dir}_full "/prefix/${${dir}}")
    endif()
  endforeach()
  file(RELATIVE_PATH relative "${from_full}" "${to_full}")
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(relative ".")
  endif()
  set(${var} "${relative}" PARENT_SCOPE)
endfunction()

# kirv_install_rpath gives an installed program in install_dir a run path to
# the libraries ($ORIGIN-relative), so a private prefix works without
# LD_LIBRARY_PATH.  A distribution build turns it off with
# CMAKE_SKIP_INSTALL_RPATH.
function(kirv_install_rpath target install_dir)
  kirv_relative_path(to_lib "${install_dir}" "${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
endfunction()

kirv_relative_path(KIRV_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" ".")
kirv_relative_path(KIRV_HELPERDIR_FROM_BINDIR "${CMAKE_INSTALL_BINDIR}" "${KIRV_INSTALL_HELPERDIR}")
