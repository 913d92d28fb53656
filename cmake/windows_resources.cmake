# Windows only: each shipped program gets the project's icon and a version
# resource (compiled by windres), and the window's programs find the Qt and
# runtime DLLs and the plugins they load beside them in bin/, as in the
# package, so they run there under wine.
enable_language(RC)

set(tarvex_program_descriptions
  "TarvexTool=TarvexTool USB4 compliance bench launcher"
  "TarvexToolCLI=TarvexTool USB4 compliance test engine"
  "tarvex-margin=TarvexTool receiver margin scan"
  "tarvex-plan=TarvexTool test plan runner")
foreach(entry ${tarvex_program_descriptions})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 TARVEX_RC_TARGET)
  list(GET pair 1 TARVEX_RC_DESCRIPTION)
  if(NOT TARGET ${TARVEX_RC_TARGET})
    continue()
  endif()
  set(TARVEX_RC_FILE ${TARVEX_RC_TARGET}.exe)
  set(TARVEX_RC_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/tarvex.ico)
  set(rc ${CMAKE_BINARY_DIR}/resources/${TARVEX_RC_TARGET}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tarvex.rc.in ${rc} @ONLY)
  target_sources(${TARVEX_RC_TARGET} PRIVATE ${rc})
endforeach()

if(TARVEX_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  # Qt's DLLs and plugins, and the mingw-w64 runtime DLLs they need (the
  # project's own programs link the runtime statically).
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
  endif()
  get_filename_component(qt_bin ${qt_core_dll} DIRECTORY)
  get_filename_component(qt_prefix ${qt_bin} DIRECTORY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE stdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                  OUTPUT_VARIABLE gcc_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_file(TARVEX_WINPTHREAD_DLL libwinpthread-1.dll
            PATHS /usr/${TARVEX_MINGW_TRIPLE}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(TARVEX_QT_RUNTIME_FILES
    ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll
    ${stdcxx_dll} ${gcc_dll} ${TARVEX_WINPTHREAD_DLL}
    CACHE INTERNAL "DLLs every Qt program of the project needs beside it")
  set(TARVEX_QT_PLUGIN_FILES
    platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll
    CACHE INTERNAL "Qt plugins the window loads, under Qt's plugins folder")
  set(TARVEX_QT_PREFIX ${qt_prefix} CACHE INTERNAL "Qt for Windows")
  set(copies)
  foreach(file ${TARVEX_QT_RUNTIME_FILES} ${qt_bin}/Qt6Test.dll)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${CMAKE_BINARY_DIR}/bin/)
  endforeach()
  # qoffscreen.dll for the suites (not shipped).
  foreach(plugin ${TARVEX_QT_PLUGIN_FILES} platforms/qoffscreen.dll)
    get_filename_component(folder ${plugin} DIRECTORY)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/${folder}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qt_prefix}/plugins/${plugin}
                               ${CMAKE_BINARY_DIR}/bin/${folder}/)
  endforeach()
  add_custom_target(tarvex_qt_runtime ALL ${copies} VERBATIM)
  if(TARGET TarvexTool)
    add_dependencies(TarvexTool tarvex_qt_runtime)
  endif()
endif()
