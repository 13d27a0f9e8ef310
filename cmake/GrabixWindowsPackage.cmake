# The Windows package: one ZIP made by CPack (grabix-<version>-win32.zip) with
#   bin/            the Grabix DLLs, the plug-ins, the programs and every DLL
#                   they import that is not part of Windows (C++ runtime, glog)
#   include/grabix  headers
#   lib/            import libraries; lib/cmake/Grabix, the CMake package
#   share/doc/grabix  README, documentation, copyright
# Tests are not installed, so none end up in it.

# The DLLs the installed binaries import are looked up, at install time, in the
# directories the build takes them from: the cross compiler's runtime, the
# mingw-w64 threads library, glog's DLL and the rest of the prefix with the
# cross-built dependencies (GRABIX_WIN_SYSROOT's bin/ and lib/). A DLL
# found in none of them must be a Windows one, known by mingw-w64's import
# library for it (lib<name>.a beside libkernel32.a); any other stops the install.
set(GRABIX_RUNTIME_DLL_DIRS)
foreach(dll IN LISTS GRABIX_RUNTIME_DLLS)
  get_filename_component(dir ${dll} DIRECTORY)
  list(APPEND GRABIX_RUNTIME_DLL_DIRS ${dir})
endforeach()
list(APPEND GRABIX_RUNTIME_DLL_DIRS $<TARGET_FILE_DIR:glog::glog>)
foreach(dir IN ITEMS bin lib)
  if(GRABIX_WIN_SYSROOT AND IS_DIRECTORY ${GRABIX_WIN_SYSROOT}/${dir})
    list(APPEND GRABIX_RUNTIME_DLL_DIRS ${GRABIX_WIN_SYSROOT}/${dir})
  endif()
endforeach()
list(REMOVE_DUPLICATES GRABIX_RUNTIME_DLL_DIRS)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libkernel32.a
  OUTPUT_VARIABLE GRABIX_SYSTEM_IMPLIB OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${GRABIX_SYSTEM_IMPLIB}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where libkernel32.a is "
    "(-print-file-name gave '${GRABIX_SYSTEM_IMPLIB}'): is mingw-w64's runtime installed?")
endif()
get_filename_component(GRABIX_SYSTEM_IMPLIB_DIR ${GRABIX_SYSTEM_IMPLIB} DIRECTORY REALPATH)
if(NOT CMAKE_OBJDUMP)
  message(FATAL_ERROR "The Windows package needs objdump for the target (CMAKE_OBJDUMP is not set)")
endif()

# Runs last (the rule comes after every subdirectory's): it reads what the
# rules before it installed into bin/.
install(CODE "
  set(GRABIX_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
  set(GRABIX_RUNTIME_DLL_DIRS \"${GRABIX_RUNTIME_DLL_DIRS}\")
  set(GRABIX_SYSTEM_IMPLIB_DIR \"${GRABIX_SYSTEM_IMPLIB_DIR}\")
  set(GRABIX_OBJDUMP \"${CMAKE_OBJDUMP}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/GrabixWindowsRuntimeDlls.cmake\")"
  COMPONENT runtime)

configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/windows/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/windows/copyright DESTINATION ${GRABIX_DOC_INSTALL_DIR} COMPONENT dev)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME grabix)
set(CPACK_PACKAGE_VENDOR "The Grabix developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME grabix-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Every component in the one archive, under a top directory named like it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
