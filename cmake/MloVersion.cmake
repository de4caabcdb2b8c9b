# The release version: one line "MAJOR.MINOR.PATCH" in VERSION at the top of
# the repository. It goes into each deliverable's version resource and into
# the players' package (scripts/package reads the same file). The launcher's
# protocol version is a different number and stays where it is.
set(MLO_VERSION_FILE ${CMAKE_SOURCE_DIR}/VERSION)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MLO_VERSION_FILE})
file(STRINGS ${MLO_VERSION_FILE} MLO_VERSION LIMIT_COUNT 1)
if(NOT MLO_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must hold MAJOR.MINOR.PATCH, not '${MLO_VERSION}'")
endif()
set(MLO_VERSION_MAJOR ${CMAKE_MATCH_1})
set(MLO_VERSION_MINOR ${CMAKE_MATCH_2})
set(MLO_VERSION_PATCH ${CMAKE_MATCH_3})

# mlo_version_resource(TARGET FILE_NAME TYPE DESCRIPTION): links a version
# resource into TARGET. TYPE is VFT_APP or VFT_DLL; DESCRIPTION is a wide
# string body (non-ASCII as \xNNNN escapes, never followed by a hex digit).
function(mlo_version_resource target file type description)
  set(MLO_VR_FILE ${file})
  set(MLO_VR_TYPE ${type})
  set(MLO_VR_DESCRIPTION ${description})
  get_filename_component(MLO_VR_NAME ${file} NAME_WE)
  set(rc ${CMAKE_BINARY_DIR}/version/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
