# Install-time step of the Windows package: puts into bin/ every DLL that the
# DLLs and programs installed there import, found in GRABIX_RUNTIME_DLL_DIRS,
# and stops when one is neither found there nor a Windows DLL.
#
#   GRABIX_BIN_DIR            bin/ below the install prefix
#   GRABIX_RUNTIME_DLL_DIRS   where the DLLs the build uses come from
#   GRABIX_SYSTEM_IMPLIB_DIR  mingw-w64's import libraries of Windows' DLLs
#   GRABIX_OBJDUMP            objdump for the target
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${GRABIX_BIN_DIR}")
file(GLOB libraries "${bin}/*.dll")
file(GLOB programs "${bin}/*.exe")

# What is installed already is scanned, not looked up: CMake takes imported
# DLL names in lower case, which would miss GrabixFoundation.dll on a Linux
# file system.
set(installed)
foreach(file IN LISTS libraries programs)
  get_filename_component(name "${file}" NAME)
  string(TOLOWER "${name}" name)
  string(REGEX REPLACE "([.+])" "[\\1]" name "${name}")
  list(APPEND installed "^${name}$")
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${GRABIX_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  LIBRARIES ${libraries}
  EXECUTABLES ${programs}
  DIRECTORIES ${GRABIX_RUNTIME_DLL_DIRS}
  PRE_EXCLUDE_REGEXES ${installed}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting)
if(conflicting_FILENAMES)
  message(FATAL_ERROR "Windows package: more than one file in ${GRABIX_RUNTIME_DLL_DIRS} "
    "for ${conflicting_FILENAMES}: remove all but one")
endif()

# A DLL found nowhere must be part of Windows: mingw-w64 has an import library
# for each of those (libkernel32.a for kernel32.dll), and the API sets are
# resolved by the system loader.
foreach(dll IN LISTS unresolved)
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "[.]dll$" "" name "${name}")
  if(NOT name MATCHES "^(api|ext)-ms-" AND NOT EXISTS "${GRABIX_SYSTEM_IMPLIB_DIR}/lib${name}.a")
    message(FATAL_ERROR "Windows package: ${dll}, imported by a binary in ${bin}, is in none of "
      "${GRABIX_RUNTIME_DLL_DIRS} and is not a Windows DLL (no lib${name}.a in ${GRABIX_SYSTEM_IMPLIB_DIR}): "
      "put it into one of those directories")
  endif()
endforeach()
if(resolved)
  # file(INSTALL) puts DESTDIR in front itself.
  file(INSTALL ${resolved} DESTINATION "${CMAKE_INSTALL_PREFIX}/${GRABIX_BIN_DIR}")
endif()
