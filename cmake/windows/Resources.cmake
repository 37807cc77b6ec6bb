# The Windows programs' resources: the icon made from packaging/lumatrak.png at build time (netpbm
# and icoutils), the manifest (src/app/windows/lumatrak.manifest) and the version information
# from the project's version.
#   lumatrak_windows_resources(<target> <file description>)
enable_language(RC)
find_program(LUMATRAK_ICOTOOL icotool)
find_program(LUMATRAK_PAMSCALE pamscale)
if(NOT LUMATRAK_ICOTOOL OR NOT LUMATRAK_PAMSCALE)
  message(FATAL_ERROR "The Windows icon needs icotool and pamscale (Debian: icoutils, netpbm)")
endif()
set(LUMATRAK_ICON_FILE "${CMAKE_BINARY_DIR}/windows/lumatrak.ico")
add_custom_command(OUTPUT "${LUMATRAK_ICON_FILE}"
  COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/windows/make-icon.sh" "${PROJECT_SOURCE_DIR}/packaging/lumatrak.png"
          "${LUMATRAK_ICON_FILE}" "${CMAKE_BINARY_DIR}/windows/icon-sizes"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/lumatrak.png" "${PROJECT_SOURCE_DIR}/cmake/windows/make-icon.sh"
  COMMENT "Making the Windows icon from packaging/lumatrak.png"
  VERBATIM)
add_custom_target(lumatrak_icon DEPENDS "${LUMATRAK_ICON_FILE}")

set(LUMATRAK_MANIFEST_FILE "${PROJECT_SOURCE_DIR}/src/app/windows/lumatrak.manifest")
set(LUMATRAK_PUBLISHER "The Lumatrak developers")
set(LUMATRAK_COPYRIGHT "Copyright 2026 The Lumatrak developers")
# The resource compiler wants four numbers; a version with two gives 1,1,0,0.
set(LUMATRAK_VERSION_MINOR 0)
set(LUMATRAK_VERSION_PATCH 0)
if(PROJECT_VERSION_MINOR)
  set(LUMATRAK_VERSION_MINOR ${PROJECT_VERSION_MINOR})
endif()
if(PROJECT_VERSION_PATCH)
  set(LUMATRAK_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()

function(lumatrak_windows_resources target description)
  set(LUMATRAK_EXE_NAME ${target})
  set(LUMATRAK_FILE_DESCRIPTION "${description}")
  set(rc "${CMAKE_BINARY_DIR}/windows/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/src/app/windows/lumatrak.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${LUMATRAK_ICON_FILE};${LUMATRAK_MANIFEST_FILE}")
  target_sources(${target} PRIVATE "${rc}")
  add_dependencies(${target} lumatrak_icon)
endfunction()
