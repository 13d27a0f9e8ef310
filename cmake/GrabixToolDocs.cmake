# Man pages (tools/man/*.scd, converted by scdoc) and bash completion
# (tools/completion/grabix) of the tools this build makes.

set(GRABIX_TOOLS grabix-probe grabix-import grabix-capture)
set(GRABIX_BUILT_TOOLS)
foreach(tool IN LISTS GRABIX_TOOLS)
  if(TARGET ${tool})
    list(APPEND GRABIX_BUILT_TOOLS ${tool})
  endif()
endforeach()

find_program(GRABIX_SCDOC scdoc)
find_program(GRABIX_GZIP gzip)
if(NOT GRABIX_SCDOC OR NOT GRABIX_GZIP)
  if(GRABIX_DEB_LAYOUT)
    message(FATAL_ERROR "The packages need the man pages: install scdoc and gzip (apt-get install scdoc gzip)")
  endif()
  message(STATUS "scdoc not found: the man pages are not built (apt-get install scdoc)")
else()
  set(GRABIX_MAN_PAGES)
  foreach(tool IN LISTS GRABIX_BUILT_TOOLS)
    set(source ${PROJECT_SOURCE_DIR}/tools/man/${tool}.1.scd)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${tool} has no man page: write tools/man/${tool}.1.scd")
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    # scdoc dates the page from SOURCE_DATE_EPOCH when it is set; gzip -n
    # leaves out the name and time, so that builds are reproducible.
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${GRABIX_SCDOC} < ${source} > ${page}
      COMMAND ${GRABIX_GZIP} -9nc ${page} > ${page}.gz
      DEPENDS ${source}
      COMMENT "Generating the man page ${tool}(1)"
      VERBATIM)
    list(APPEND GRABIX_MAN_PAGES ${page} ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${GRABIX_MAN_INSTALL_DIR}/man1 COMPONENT tools)
    if(GRABIX_BUILD_TESTS)
      # --help and the man page name the same options.
      add_test(NAME man.${tool}.options
        COMMAND bash ${PROJECT_SOURCE_DIR}/tools/man/check-options.sh $<TARGET_FILE:${tool}> ${page})
    endif()
  endforeach()
  add_custom_target(grabix-man ALL DEPENDS ${GRABIX_MAN_PAGES})
endif()

# One completion script for all tools; bash-completion loads it by the
# command's name, so each further tool gets a link to it.
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/grabix
  DESTINATION ${GRABIX_COMPLETION_INSTALL_DIR} RENAME grabix-probe COMPONENT tools)
foreach(tool IN LISTS GRABIX_BUILT_TOOLS)
  if(NOT tool STREQUAL "grabix-probe")
    set(link ${PROJECT_BINARY_DIR}/completion-links/${tool})
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/completion-links)
    file(CREATE_LINK grabix-probe ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${GRABIX_COMPLETION_INSTALL_DIR} COMPONENT tools)
  endif()
endforeach()
