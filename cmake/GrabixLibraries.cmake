# The three Grabix libraries: foundation, capture interfaces, capture factory.

function(grabix_library target exportName buildingDefine)
  add_library(${target} SHARED ${ARGN})
  add_library(Grabix::${exportName} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${exportName}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${target} PRIVATE ${buildingDefine})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/grabix>)
  target_link_libraries(${target} PRIVATE grabix_warnings)
  # A library must say everything it needs: no undefined symbols left for the host.
  target_link_options(${target} PRIVATE "LINKER:--no-undefined")
endfunction()

# Platform layer: one file per platform, chosen here.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(GRABIX_PLATFORM_SOURCES foundation/DyLib_linux.cpp foundation/SysPaths_linux.cpp)
else()
  message(FATAL_ERROR "Grabix has no platform layer for ${CMAKE_SYSTEM_NAME}")
endif()

grabix_library(GrabixFoundation Foundation GRABIX_BUILDING_FOUNDATION
  foundation/IRefCountable.cpp
  foundation/CallStack.cpp
  foundation/ioPath.cpp
  Core/PluginLoader/PluginLoader.cpp
  ${GRABIX_PLATFORM_SOURCES})
target_compile_definitions(GrabixFoundation PRIVATE BOOST_STACKTRACE_LINK)
target_link_libraries(GrabixFoundation
  PUBLIC Boost::headers glog::glog Threads::Threads
  PRIVATE Boost::stacktrace_backtrace ${CMAKE_DL_LIBS})

grabix_library(GrabixInterfaces Interfaces GRABIX_BUILDING_INTERFACES
  interfaces/Interfaces.cpp)
target_link_libraries(GrabixInterfaces PUBLIC GrabixFoundation)

grabix_library(GrabixCaptureFactory CaptureFactory GRABIX_BUILDING_CAPTURE_FACTORY
  CaptureFactory/CaptureFactory.cpp
  errors/AttachCallStack.cpp)
target_link_libraries(GrabixCaptureFactory PUBLIC GrabixInterfaces)
