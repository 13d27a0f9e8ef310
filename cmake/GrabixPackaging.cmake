# Debian packages made by CPack's DEB generator (./dev.sh package; the layout
# is GRABIX_DEB_LAYOUT's, see cmake/GrabixLayout.cmake and docs/PACKAGING.md):
#   libgrabixN     runtime: the three libraries (N: the SONAME's major version)
#   grabix-plugins plugins: Grabix's own capture plug-ins
#   grabix-tools   tools:   grabix-probe and the other tools, man pages, completion
#   libgrabix-dev  dev:     headers, CMake package, pkg-config file, documentation
# Each package's dependencies on other packages come from its binaries
# (dpkg-shlibdeps); those among our own packages are exact versions.

set(GRABIX_PACKAGE_MAINTAINER "Grabix maintainers <maintainers@users.noreply.c-seed-57e72407.example>"
  CACHE STRING "Maintainer field and changelog signature of the Debian packages")
set(GRABIX_DEB_RELEASE 1)
set(GRABIX_DEB_VERSION ${PROJECT_VERSION}-${GRABIX_DEB_RELEASE})
set(GRABIX_RUNTIME_PACKAGE libgrabix${PROJECT_VERSION_MAJOR})

# Package name of each component, and its documentation directory.
set(GRABIX_PACKAGE_runtime ${GRABIX_RUNTIME_PACKAGE})
set(GRABIX_PACKAGE_plugins grabix-plugins)
set(GRABIX_PACKAGE_tools grabix-tools)
set(GRABIX_PACKAGE_dev libgrabix-dev)
set(GRABIX_PACKAGE_COMPONENTS runtime plugins tools dev)

if(GRABIX_DEB_LAYOUT)
  set(GRABIX_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${GRABIX_PACKAGE_dev})
else()
  set(GRABIX_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/grabix)
endif()
file(GLOB GRABIX_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${GRABIX_DOCS} DESTINATION ${GRABIX_DOC_INSTALL_DIR} COMPONENT dev)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs)

# The Windows build makes one ZIP instead (cpack in the build directory).
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/GrabixWindowsPackage.cmake)
  return()
endif()

if(NOT GRABIX_DEB_LAYOUT)
  return()
endif()

# Every package carries the copyright file and the Debian changelog, dated by
# SOURCE_DATE_EPOCH when set (./dev.sh package sets the last commit's time).
string(TIMESTAMP GRABIX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(GRABIX_DEB_DIR ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${GRABIX_DEB_DIR}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${GRABIX_DEB_DIR}/copyright @ONLY)
execute_process(COMMAND gzip -9nc ${GRABIX_DEB_DIR}/changelog.Debian
  OUTPUT_FILE ${GRABIX_DEB_DIR}/changelog.Debian.gz RESULT_VARIABLE gzipResult)
if(NOT gzipResult EQUAL 0)
  message(FATAL_ERROR "gzip of ${GRABIX_DEB_DIR}/changelog.Debian failed: ${gzipResult}")
endif()

# Only the components that have install rules become packages.
get_cmake_property(GRABIX_INSTALL_COMPONENTS COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component IN LISTS GRABIX_INSTALL_COMPONENTS)
  if(NOT component IN_LIST GRABIX_PACKAGE_COMPONENTS)
    message(FATAL_ERROR "An install rule names the component '${component}', which no package holds: "
      "use one of ${GRABIX_PACKAGE_COMPONENTS} (see cmake/GrabixLayout.cmake)")
  endif()
endforeach()
foreach(component IN LISTS GRABIX_PACKAGE_COMPONENTS)
  if(component IN_LIST GRABIX_INSTALL_COMPONENTS)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    install(FILES ${GRABIX_DEB_DIR}/copyright ${GRABIX_DEB_DIR}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${GRABIX_PACKAGE_${component}} COMPONENT ${component})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME grabix)
set(CPACK_PACKAGE_VENDOR "The Grabix developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own synopsis line: CPack puts the
# summary in front unless it is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE grabix)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${GRABIX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GRABIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds our own libraries in the build tree; it maps them to no
# package (CPack passes --ignore-missing-info), the exact dependencies below do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
# Binaries are stripped (lintian requires it); their debug information and
# full symbol tables go to <package>-dbgsym (.ddeb), found by build id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(GRABIX_EXACT_VERSION "(= ${GRABIX_DEB_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${GRABIX_PACKAGE_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file lets dpkg-shlibdeps give packages built against the
# libraries (third-party plug-ins, hosts) a dependency on this package, as
# dh_makeshlibs would write it; the trigger updates the ld.so cache.
set(GRABIX_SHLIBS "")
foreach(library IN LISTS GRABIX_LIBRARIES)
  string(APPEND GRABIX_SHLIBS "lib${library} ${PROJECT_VERSION_MAJOR} ${GRABIX_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${GRABIX_DEB_DIR}/control/shlibs "${GRABIX_SHLIBS}")
file(WRITE ${GRABIX_DEB_DIR}/control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${GRABIX_DEB_DIR}/control/shlibs ${GRABIX_DEB_DIR}/control/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "capture-device plug-in and discovery library
Grabix lets a host find capture devices (V4L2 cameras, AVCHD camcorders and
cards), import recordings and stream frames through capture plug-ins that it
loads at run time.

This package holds the shared libraries: the foundation (reference counting,
paths, the plug-in loader), the capture interfaces and the capture factory.")

set(CPACK_DEBIAN_PLUGINS_PACKAGE_NAME ${GRABIX_PACKAGE_plugins})
set(CPACK_DEBIAN_PLUGINS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLUGINS_PACKAGE_DEPENDS "${GRABIX_RUNTIME_PACKAGE} ${GRABIX_EXACT_VERSION}")
set(CPACK_COMPONENT_PLUGINS_DESCRIPTION "capture plug-ins of the Grabix library
Grabix lets a host find capture devices (V4L2 cameras, AVCHD camcorders and
cards), import recordings and stream frames through capture plug-ins that it
loads at run time.

This package holds Grabix's own plug-ins: GrabixCommon (the device aggregator),
GrabixCamcorder (AVCHD volumes) and GrabixCamera (V4L2 cameras).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${GRABIX_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${GRABIX_RUNTIME_PACKAGE} ${GRABIX_EXACT_VERSION}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "${GRABIX_PACKAGE_plugins} ${GRABIX_EXACT_VERSION}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line tools of the Grabix capture library
Grabix lets a host find capture devices (V4L2 cameras, AVCHD camcorders and
cards), import recordings and stream frames through capture plug-ins that it
loads at run time.

This package holds the tools built on it, with their man pages and bash
completion: grabix-probe reports the plug-ins, monitors and devices,
grabix-import copies a camcorder card's recordings, grabix-capture writes a
camera's frames to files.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${GRABIX_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${GRABIX_RUNTIME_PACKAGE} ${GRABIX_EXACT_VERSION}, libboost1.81-dev, libgoogle-glog-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${GRABIX_PACKAGE_plugins}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files of the Grabix capture library
Grabix lets a host find capture devices (V4L2 cameras, AVCHD camcorders and
cards), import recordings and stream frames through capture plug-ins that it
loads at run time.

This package holds what hosts and plug-ins are built with: the headers, the
CMake package (find_package(Grabix)), the pkg-config file (grabix) and the
documentation.")

include(CPack)
