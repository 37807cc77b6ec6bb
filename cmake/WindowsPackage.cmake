# The Windows download: lumatrak-<version>-win64.zip with the program (the window, lumatrak.exe,
# and the console program, lumatrak-cli.exe), the Qt DLLs and plugins it loads and the
# compiler's run-time DLLs, all stripped (scripts/windows-zip.sh makes it).
#   cpack --config <build>/CPackConfig.cmake
set(qt_prefix "${QT6_INSTALL_PREFIX}")
if(NOT qt_prefix)
  get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
endif()

install(TARGETS lumatrak lumatrak-cli RUNTIME DESTINATION .)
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

# The notices beside the program: its own terms (from the Debian package's copyright file), the
# others' software it ships with their terms, and a short README.
file(READ "${PROJECT_SOURCE_DIR}/packaging/copyright" own_copyright)
string(REGEX MATCH "\nFiles: [*]\n([^\n]+\n)+" own_terms "${own_copyright}")
if(NOT own_terms)
  message(FATAL_ERROR "packaging/copyright names no terms for Files: *")
endif()
string(REGEX REPLACE "^\nFiles: [*]\n" "" own_terms "${own_terms}")
string(REGEX REPLACE "\n [.]?" "\n" LUMATRAK_OWN_TERMS "${own_terms}")
# scripts/windows-qt.sh keys its folder by the Debian source version it built.
get_filename_component(qt_folder "${qt_prefix}" NAME)
if(qt_folder MATCHES "^qt-(.+)-mingw64-posix$")
  set(LUMATRAK_QT_SOURCE_NOTE "Built from Debian's source package qt6-base, version ${CMAKE_MATCH_1}
  (https://snapshot.debian.org/package/qt6-base/${CMAKE_MATCH_1}/, or
  \"apt-get source qt6-base=${CMAKE_MATCH_1}\" on Debian): its upstream source with Debian's
  security fixes (debian/patches/cve-*) only, built with mingw-w64 by scripts/windows-qt.sh
  in Lumatrak's source.")
else()
  set(LUMATRAK_QT_SOURCE_NOTE "Built from the Qt ${Qt6_VERSION} source (https://download.qt.io/archive/qt/).")
endif()
foreach(package_version IN ITEMS "LUMATRAK_GCC_RUNTIME_VERSION gcc-mingw-w64-x86-64-posix-runtime"
                                 "LUMATRAK_MINGW_VERSION mingw-w64-x86-64-dev")
  separate_arguments(package_version)
  list(GET package_version 0 variable)
  list(GET package_version 1 package)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE ${variable}
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endforeach()
# What is filled in keeps the texts' CR LF.
string(REPLACE "\n" "\r\n" LUMATRAK_OWN_TERMS "${LUMATRAK_OWN_TERMS}")
string(REPLACE "\n" "\r\n" LUMATRAK_QT_SOURCE_NOTE "${LUMATRAK_QT_SOURCE_NOTE}")
set(notices "${CMAKE_BINARY_DIR}/windows/notices")
foreach(text LICENSE README THIRD-PARTY-NOTICES)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/${text}.txt.in" "${notices}/${text}.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${notices}/${text}.txt" DESTINATION .)
endforeach()
set(licence_texts
  /usr/share/common-licenses/LGPL-3 LGPL-3.txt
  /usr/share/common-licenses/GPL-3 GPL-3.txt
  /usr/share/doc/qt6-base-dev/copyright qt6-base-copyright.txt
  /usr/share/doc/gcc-mingw-w64-base/copyright gcc-mingw-w64-copyright.txt
  /usr/share/doc/mingw-w64-common/copyright mingw-w64-copyright.txt)
while(licence_texts)
  list(POP_FRONT licence_texts from to)
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "The Windows zip's notices need ${from}")
  endif()
  install(FILES "${from}" DESTINATION licenses RENAME "${to}")
endwhile()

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
