# Install directories: the plain layout of `cmake --install --prefix P` (P/lib)
# or, with GRABIX_DEB_LAYOUT, the layout of the Debian packages.
#
# Every install rule names one of the components the packages are made of:
#   runtime  the three Grabix libraries
#   plugins  Grabix's own capture plug-ins
#   tools    programs, their helpers, man pages and shell completion
#   dev      headers, the CMake package, the pkg-config file, documentation
# Rules under tools/ and plugins/ that name none land in those folders'
# component (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME is set there).

option(GRABIX_DEB_LAYOUT "Install in the Debian packages' layout (used by ./dev.sh package)" OFF)

if(GRABIX_DEB_LAYOUT)
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "GRABIX_DEB_LAYOUT installs under /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr "
      "(this build has ${CMAKE_INSTALL_PREFIX})")
  endif()
  if(NOT CMAKE_LIBRARY_ARCHITECTURE OR NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    message(FATAL_ERROR "GRABIX_DEB_LAYOUT needs the multiarch library directory lib/<triplet>, but "
      "CMAKE_INSTALL_LIBDIR is '${CMAKE_INSTALL_LIBDIR}' (architecture '${CMAKE_LIBRARY_ARCHITECTURE}'): "
      "configure a fresh build directory with -DCMAKE_INSTALL_PREFIX=/usr")
  endif()
  # The libraries' real files and the plug-ins share a private directory, so
  # that the loader's default plug-in directory (the canonical directory of
  # libGrabixFoundation.so) holds no other package's files and the public
  # directory holds no unversioned plug-ins. The public SONAME and
  # development links point into it.
  set(GRABIX_LIBRARY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/grabix)
  # Everything is found in the system's directories: no run paths.
  set(CMAKE_SKIP_INSTALL_RPATH ON)
else()
  set(GRABIX_LIBRARY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(GRABIX_PLUGIN_INSTALL_DIR ${GRABIX_LIBRARY_INSTALL_DIR})
set(GRABIX_MAN_INSTALL_DIR ${CMAKE_INSTALL_MANDIR})
set(GRABIX_COMPLETION_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME dev)
