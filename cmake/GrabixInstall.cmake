# Installation: headers, libraries, CMake package, pkg-config file.

set(GRABIX_HEADER_DIRS CaptureFactory Core interfaces errors foundation)
foreach(dir IN LISTS GRABIX_HEADER_DIRS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/grabix/${dir}
    FILES_MATCHING PATTERN "*.h"
    PATTERN "CaptureFactory.h" EXCLUDE
    # Internal headers of the platform layer.
    PATTERN "SysPathsPlatform.h" EXCLUDE
    PATTERN "LibraryFile.h" EXCLUDE
    PATTERN "HelperProcess.h" EXCLUDE
    PATTERN "CallFrames.h" EXCLUDE
    PATTERN "WindowsText.h" EXCLUDE)
endforeach()

# The installed factory header is the source one without its test-only hooks.
file(READ ${PROJECT_SOURCE_DIR}/CaptureFactory/CaptureFactory.h GRABIX_FACTORY_HEADER)
string(REGEX REPLACE "[ ]*// GRABIX-TEST-ONLY-BEGIN.*// GRABIX-TEST-ONLY-END\n" ""
  GRABIX_FACTORY_HEADER "${GRABIX_FACTORY_HEADER}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/install-include/CaptureFactory/CaptureFactory.h
  CONTENT "${GRABIX_FACTORY_HEADER}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CaptureFactory/CaptureFactory.h)
install(FILES ${PROJECT_BINARY_DIR}/install-include/CaptureFactory/CaptureFactory.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/grabix/CaptureFactory)

set(GRABIX_LIBRARIES GrabixFoundation GrabixInterfaces GrabixCaptureFactory)
if(GRABIX_DEB_LAYOUT)
  # The real files in the private directory; the SONAME links (runtime) and
  # the development links (dev) in the public one point into it.
  install(TARGETS ${GRABIX_LIBRARIES}
    EXPORT GrabixTargets
    LIBRARY DESTINATION ${GRABIX_LIBRARY_INSTALL_DIR} COMPONENT runtime NAMELINK_SKIP)
  file(RELATIVE_PATH GRABIX_PRIVATE_LINK_DIR /${CMAKE_INSTALL_LIBDIR} /${GRABIX_LIBRARY_INSTALL_DIR})
  foreach(library IN LISTS GRABIX_LIBRARIES)
    set(soname lib${library}.so.${PROJECT_VERSION_MAJOR})
    set(links ${PROJECT_BINARY_DIR}/deb-links/${library})
    file(MAKE_DIRECTORY ${links})
    file(CREATE_LINK ${GRABIX_PRIVATE_LINK_DIR}/lib${library}.so.${PROJECT_VERSION} ${links}/${soname} SYMBOLIC)
    file(CREATE_LINK ${soname} ${links}/lib${library}.so SYMBOLIC)
    install(FILES ${links}/${soname} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
    install(FILES ${links}/lib${library}.so DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  endforeach()
else()
  install(TARGETS ${GRABIX_LIBRARIES}
    EXPORT GrabixTargets
    LIBRARY DESTINATION ${GRABIX_LIBRARY_INSTALL_DIR} COMPONENT runtime NAMELINK_COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

set(GRABIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Grabix)
# How the package asks for Boost's headers: Debian's Boost has a CMake package,
# a Windows prefix has the headers alone (CMake's FindBoost finds them).
if(WIN32)
  set(GRABIX_BOOST_FIND_MODE MODULE)
else()
  set(GRABIX_BOOST_FIND_MODE CONFIG)
endif()
install(EXPORT GrabixTargets NAMESPACE Grabix:: DESTINATION ${GRABIX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/GrabixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/GrabixConfig.cmake INSTALL_DESTINATION ${GRABIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/GrabixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/GrabixConfig.cmake ${PROJECT_BINARY_DIR}/GrabixConfigVersion.cmake
  DESTINATION ${GRABIX_CMAKE_DIR})

# The pkg-config file, for Linux hosts. Plain layout: paths relative to the
# file's own directory, and a run path, so that the prefix may move. Package
# layout: the system's fixed paths.
if(WIN32)
  # Windows hosts use the CMake package.
elseif(GRABIX_DEB_LAYOUT)
  set(GRABIX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(GRABIX_PC_RPATH "")
else()
  file(RELATIVE_PATH GRABIX_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(GRABIX_PC_PREFIX "\${pcfiledir}/${GRABIX_PC_PREFIX}")
  set(GRABIX_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/grabix.pc.in ${PROJECT_BINARY_DIR}/grabix.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/grabix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The tools; on Windows the .exe files land in bin/ beside the DLLs, whose
# directory is the default plug-in directory there.
if(TARGET grabix-import)
  install(TARGETS grabix-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET grabix-capture)
  install(TARGETS grabix-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
