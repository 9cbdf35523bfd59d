# What the sources learn from the build: the one version number of the
# project (window caption, --version, package) and where the installed data
# directory lies relative to the installed programs, so that an installed
# tree finds its report font wherever its prefix is moved to. Both go into a
# generated header, build/generated/QuillmarkBuildInfo.h.
include(GNUInstallDirs)

# The data directory as seen from the bin directory. Relative install dirs
# (the usual case) give a path that holds for any prefix; absolute ones are
# taken as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  file(RELATIVE_PATH QUILLMARK_DATA_FROM_BIN
    "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/quillmark")
else()
  file(RELATIVE_PATH QUILLMARK_DATA_FROM_BIN
    "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_DATADIR}/quillmark")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/QuillmarkBuildInfo.h.in
  ${CMAKE_BINARY_DIR}/generated/QuillmarkBuildInfo.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
