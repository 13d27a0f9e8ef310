# The three Grabix libraries: foundation, capture interfaces, capture factory.

function(grabix_library target exportName buildingDefine)
  add_library(${target} SHARED ${ARGN})
  add_library(Grabix::${exportName} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${exportName}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${target} PRIVATE ${buildingDefine})
  # C++17 or newer for the library and for whoever links it; a C++20 host stays
  # C++20. The library itself builds as C++17: there BOOST_CURRENT_LOCATION
  # records the unqualified function name that capture errors carry.
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/grabix>)
  target_link_libraries(${target} PRIVATE grabix_warnings)
  # A library must say everything it needs: no undefined symbols left for the host.
  target_link_options(${target} PRIVATE "LINKER:--no-undefined")
endfunction()

# Platform layer: one file per platform, chosen here.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(GRABIX_PLATFORM_SOURCES foundation/CallStack_linux.cpp foundation/DyLib_linux.cpp foundation/SysPaths_linux.cpp
    foundation/LibraryFile_linux.cpp foundation/HelperProcess_linux.cpp)
  set(GRABIX_PLATFORM_DEFINITIONS)
  set(GRABIX_PLATFORM_LIBRARIES ${CMAKE_DL_LIBS})
  set(GRABIX_FACTORY_PLATFORM_SOURCES)
elseif(WIN32)
  set(GRABIX_PLATFORM_SOURCES foundation/CallStack_windows.cpp foundation/DyLib_windows.cpp
    foundation/SysPaths_windows.cpp foundation/WindowsText_windows.cpp foundation/LibraryFile_windows.cpp
    foundation/HelperProcess_windows.cpp)
  set(GRABIX_PLATFORM_DEFINITIONS WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  set(GRABIX_PLATFORM_LIBRARIES dbghelp)
  set(GRABIX_FACTORY_PLATFORM_SOURCES CaptureFactory/ModuleHook_windows.cpp)
  # Library files are named X.dll, the name GetPlatformModuleName composes for
  # plug-ins, and plug-in modules land beside the libraries and programs (the
  # default plug-in directory is the foundation's own).
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
  set(CMAKE_SHARED_MODULE_PREFIX "")
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
else()
  message(FATAL_ERROR "Grabix has no platform layer for ${CMAKE_SYSTEM_NAME}")
endif()

grabix_library(GrabixFoundation Foundation GRABIX_BUILDING_FOUNDATION
  foundation/IRefCountable.cpp
  foundation/Exception.cpp
  foundation/ioPath.cpp
  foundation/DyLib.cpp
  foundation/SysPaths.cpp
  foundation/CallFrames.cpp
  Core/PluginLoader/PluginLoader.cpp
  ${GRABIX_PLATFORM_SOURCES})
target_compile_definitions(GrabixFoundation PRIVATE ${GRABIX_PLATFORM_DEFINITIONS})
# Where the isolated scan finds its helper, relative to the foundation
# library's real file (tools/grabix-plugin-scan installs it there; the
# packages' layout puts that file in a subdirectory of the library directory).
file(RELATIVE_PATH GRABIX_SCAN_HELPER ${CMAKE_INSTALL_PREFIX}/${GRABIX_LIBRARY_INSTALL_DIR}
  ${CMAKE_INSTALL_FULL_LIBEXECDIR}/grabix/grabix-plugin-scan)
set_property(SOURCE Core/PluginLoader/PluginLoader.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "GRABIX_SCAN_HELPER=\"${GRABIX_SCAN_HELPER}\"")
target_link_libraries(GrabixFoundation
  PUBLIC Boost::headers glog::glog Threads::Threads
  PRIVATE ${GRABIX_PLATFORM_LIBRARIES})

grabix_library(GrabixInterfaces Interfaces GRABIX_BUILDING_INTERFACES
  interfaces/Interfaces.cpp)
target_link_libraries(GrabixInterfaces PUBLIC GrabixFoundation)

grabix_library(GrabixCaptureFactory CaptureFactory GRABIX_BUILDING_CAPTURE_FACTORY
  CaptureFactory/CaptureFactory.cpp
  errors/AttachCallStack.cpp
  ${GRABIX_FACTORY_PLATFORM_SOURCES})
target_compile_definitions(GrabixCaptureFactory PRIVATE ${GRABIX_PLATFORM_DEFINITIONS})
target_link_libraries(GrabixCaptureFactory PUBLIC GrabixInterfaces)

if(WIN32)
  # Programs find their DLLs in their own directory: put the C++ runtime
  # (shared, so that exceptions cross module boundaries), the threads library
  # and glog beside the Grabix libraries and the programs of the build tree.
  set(GRABIX_RUNTIME_DLLS)
  foreach(dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
      list(APPEND GRABIX_RUNTIME_DLLS "${found}")
    endif()
  endforeach()
  add_custom_command(TARGET GrabixFoundation POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${GRABIX_RUNTIME_DLLS} $<TARGET_FILE:glog::glog>
      $<TARGET_FILE_DIR:GrabixFoundation>
    VERBATIM)
endif()
