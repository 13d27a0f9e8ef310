# Scenario plug-ins: real tiny plug-in libraries that the tests load, one
# directory per scenario, each named as the factory's built-in list (or a
# search directory) names it.
#
# A suite first names its set of scenario plug-ins:
#
#   grabix_scenario_set(<set target> ROOT <directory> [LINK <libraries...>])
#
# makes the custom target <set target>, which the suite's tests depend on, and
# sets GRABIX_SCENARIO_SET, GRABIX_SCENARIO_ROOT and GRABIX_SCENARIO_LINK in the
# calling scope. Then, for each plug-in:
#
#   grabix_scenario_plugin(<scenario> <plug-in name> <source>
#                          [DIRECTORY <directory>] [DEFINES ...] [LINK ...] [LINK_OPTIONS ...])
#
# builds <source> (relative to the calling folder) as the module
# <root>/<scenario>/lib<plug-in name>.so (<plug-in name>.dll on Windows), or in
# DIRECTORY when given. It is linked like a real plug-in, against
# Grabix::Interfaces (plus the set's LINK libraries and its own), has its
# source's folder on the include path, and is compiled with
# GRABIX_SCENARIO_PLUGIN_NAME="<plug-in name>" and
# GRABIX_SCENARIO_KEY="<scenario>/<plug-in name>". Its target is
# <set target>_<scenario>_<plug-in name> as a C identifier, and the set target
# depends on it.

macro(grabix_scenario_set set)
  cmake_parse_arguments(GRABIX_SCENARIO_SET_ARG "" "ROOT" "LINK" ${ARGN})
  if(NOT GRABIX_SCENARIO_SET_ARG_ROOT)
    message(FATAL_ERROR "grabix_scenario_set(${set}): ROOT <directory> is required")
  endif()
  set(GRABIX_SCENARIO_SET ${set})
  set(GRABIX_SCENARIO_ROOT ${GRABIX_SCENARIO_SET_ARG_ROOT})
  set(GRABIX_SCENARIO_LINK ${GRABIX_SCENARIO_SET_ARG_LINK})
  add_custom_target(${set} ALL)
  file(MAKE_DIRECTORY ${GRABIX_SCENARIO_ROOT})
endmacro()

function(grabix_scenario_plugin scenario name source)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "DIRECTORY" "DEFINES;LINK;LINK_OPTIONS")
  if(NOT GRABIX_SCENARIO_SET)
    message(FATAL_ERROR "grabix_scenario_plugin(${scenario} ${name}): call grabix_scenario_set first")
  endif()
  if(NOT arg_DIRECTORY)
    set(arg_DIRECTORY ${GRABIX_SCENARIO_ROOT}/${scenario})
  endif()
  string(MAKE_C_IDENTIFIER "${GRABIX_SCENARIO_SET}_${scenario}_${name}" target)
  get_filename_component(sourceDir ${CMAKE_CURRENT_SOURCE_DIR}/${source} DIRECTORY)
  add_library(${target} MODULE ${source})
  set_target_properties(${target} PROPERTIES
    PREFIX "${CMAKE_SHARED_MODULE_PREFIX}"
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${arg_DIRECTORY})
  target_include_directories(${target} PRIVATE ${sourceDir})
  target_compile_definitions(${target} PRIVATE
    "GRABIX_SCENARIO_PLUGIN_NAME=\"${name}\"" "GRABIX_SCENARIO_KEY=\"${scenario}/${name}\"" ${arg_DEFINES})
  target_link_libraries(${target} PRIVATE Grabix::Interfaces ${GRABIX_SCENARIO_LINK} grabix_warnings ${arg_LINK})
  target_link_options(${target} PRIVATE ${arg_LINK_OPTIONS})
  add_dependencies(${GRABIX_SCENARIO_SET} ${target})
endfunction()
