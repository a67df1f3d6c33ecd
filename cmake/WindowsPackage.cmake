# Windows package: the three executables (customer window, developer window, console face), the Qt
# libraries and plugins beside them, the compiler's runtime libraries beside them, and the resource folder
# next to them; `cpack` wraps the same tree in an installer (cmake/WindowsInstaller.cmake). The two windows
# carry a manifest that asks for administrator rights; the console one is a console-subsystem program whose
# manifest runs it as its caller (it asks for the rights itself where an update needs them).
#
# Two routes to the same tree:
#   MSVC (on Windows): windeployqt deploys Qt; CMake's InstallRequiredSystemLibraries adds the Visual C++
#     runtime (vcruntime140.dll, msvcp140.dll ...). Windows 10 and 11 carry the Universal CRT themselves.
#   MinGW-w64 (cross-built on Linux, scripts/windows-build.sh): there is no windeployqt for this Qt, so the
#     Qt libraries and the two plugins are installed from Qt's imported targets, and MinGW's own runtime
#     (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) is shipped beside the executables.
if(NOT WIN32)
  return()
endif()

set(ORVI_WINDOWS_EXECUTABLES orvi-updater orvi-updater-dev orvi-updater-cli)
if(MSVC)
  # The manifest is embedded through the .rc file; keep MSVC's linker from adding a second one.
  foreach(target ${ORVI_WINDOWS_EXECUTABLES})
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endforeach()
endif()
# Two installer components (cmake/WindowsInstaller.cmake): everything belongs to the program, except the
# developer window and the command line, the optional "Technician tools".
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME application)
install(TARGETS orvi-updater RUNTIME DESTINATION . COMPONENT application)
install(TARGETS orvi-updater-dev orvi-updater-cli RUNTIME DESTINATION . COMPONENT technician)
install(DIRECTORY ${ORVI_RESOURCE_OUT}/ DESTINATION resources)
# Qt's own German and French texts for the customer window's message boxes (cmake/Translations.cmake);
# the window loads them from translations/ beside the executable.
install(FILES ${ORVI_QT_TRANSLATION_FILES} DESTINATION translations)

if(MSVC)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  include(InstallRequiredSystemLibraries)
  find_program(WINDEPLOYQT windeployqt HINTS ${Qt6_DIR}/../../../bin)
  if(NOT WINDEPLOYQT)
    message(FATAL_ERROR "windeployqt not found beside Qt (${Qt6_DIR}): the package would lack the Qt libraries")
  endif()
  # A failing windeployqt fails the install: a package without Qt cannot start.
  install(CODE "
    execute_process(COMMAND \"${WINDEPLOYQT}\" --release --no-translations
                    --no-system-d3d-compiler --no-opengl-sw --no-compiler-runtime
                    \"\${CMAKE_INSTALL_PREFIX}/orvi-updater.exe\" \"\${CMAKE_INSTALL_PREFIX}/orvi-updater-dev.exe\"
                    \"\${CMAKE_INSTALL_PREFIX}/orvi-updater-cli.exe\"
                    RESULT_VARIABLE orvi_deploy_result)
    if(NOT orvi_deploy_result EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed (\${orvi_deploy_result}): the Qt libraries are not deployed\")
    endif()")
else()
  # Qt's libraries the executables load, and the plugins: the Windows platform plugin and the style.
  foreach(module Core Gui Widgets SerialPort)
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${module} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  endforeach()
  install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin LIBRARY DESTINATION platforms
          RUNTIME DESTINATION platforms)
  if(TARGET Qt6::QWindowsVistaStylePlugin)
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin LIBRARY DESTINATION styles
            RUNTIME DESTINATION styles)
  endif()
  # MinGW's runtime, found where the compiler itself finds it.
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
      message(FATAL_ERROR "${dll} not found by ${CMAKE_CXX_COMPILER}: the package could not start without it")
    endif()
    get_filename_component(dll_path "${dll_path}" REALPATH)
    install(FILES ${dll_path} DESTINATION .)
  endforeach()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
