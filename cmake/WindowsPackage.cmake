# The Windows download: lumatrak-<version>-win64.zip with the program, the Qt DLLs and plugins it
# loads and the compiler's run-time DLLs, all stripped (scripts/windows-zip.sh makes it).
#   cpack --config <build>/CPackConfig.cmake
set(qt_prefix "${QT6_INSTALL_PREFIX}")
if(NOT qt_prefix)
  get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
endif()

install(TARGETS lumatrak RUNTIME DESTINATION .)
set(dlls)
foreach(module Core Gui Widgets)
  list(APPEND dlls "${qt_prefix}/bin/Qt6${module}.dll")
endforeach()
# The compiler's run-time libraries, from the compiler's own folders.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(LUMATRAK_WINPTHREAD_DLL libwinpthread-1.dll PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
list(APPEND dlls "${libstdcxx}" "${libgcc}" "${LUMATRAK_WINPTHREAD_DLL}")
foreach(dll ${dlls})
  if(NOT EXISTS "${dll}")
    message(FATAL_ERROR "The Windows zip needs ${dll}")
  endif()
endforeach()
install(FILES ${dlls} DESTINATION .)
# The window's platform, the headless run's (a folder without it hangs instead of failing), and
# the native look.
install(FILES "${qt_prefix}/plugins/platforms/qwindows.dll" "${qt_prefix}/plugins/platforms/qoffscreen.dll"
        DESTINATION platforms)
install(FILES "${qt_prefix}/plugins/styles/qwindowsvistastyle.dll" DESTINATION styles)

# Stripped: the program through CPack's own switch, every DLL here.
set(CPACK_STRIP_FILES ON)
install(CODE "
  file(GLOB_RECURSE shipped \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
  foreach(file \${shipped})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${file}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"cannot strip \${file}\")
    endif()
  endforeach()")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lumatrak)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "lumatrak-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)
