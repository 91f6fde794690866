# corvell_version_resource(<target> FILE_NAME <name> INTERNAL_NAME <name>
#                          DESCRIPTION <text> TYPE DLL|APP)
#
# Gives a shipped PE file a version resource made from the project's version,
# so that Explorer, installers and GetFileVersionInfo tell one build from
# another. tests/release/version_check.c reads it back under Wine.
include_guard(GLOBAL)
set(CORVELL_COPYRIGHT_HOLDER "The Corvell authors")

include(${CMAKE_CURRENT_LIST_DIR}/SourceState.cmake)

function(corvell_version_resource target)
  cmake_parse_arguments(ARG "" "FILE_NAME;INTERNAL_NAME;DESCRIPTION;TYPE" "" ${ARGN})
  set(CORVELL_RC_FILE_NAME "${ARG_FILE_NAME}")
  set(CORVELL_RC_INTERNAL_NAME "${ARG_INTERNAL_NAME}")
  set(CORVELL_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  if(ARG_TYPE STREQUAL "DLL")
    set(CORVELL_RC_FILE_TYPE VFT_DLL)
  else()
    set(CORVELL_RC_FILE_TYPE VFT_APP)
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
