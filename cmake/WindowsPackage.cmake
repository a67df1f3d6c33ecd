# Windows package: the customer executable (and the developer one, and the console one) with the Qt
# libraries deployed beside them, the Visual C++ runtime beside them, and the resource folder installed
# next to them. All three carry the same manifest, which asks for administrator rights; the console one is
# a console-subsystem program. Built on Windows with
#   cmake -B build-win -DORVI_FROZEN=ON && cmake --build build-win --config Release
#   cmake --install build-win --config Release --prefix dist
if(WIN32)
  if(MSVC)
    # The manifest is embedded through the .rc file; keep MSVC's linker from adding a second one.
    foreach(target orvi-updater orvi-updater-dev orvi-updater-cli)
      target_link_options(${target} PRIVATE /MANIFEST:NO)
    endforeach()
  endif()
  install(TARGETS orvi-updater orvi-updater-dev orvi-updater-cli RUNTIME DESTINATION .)
  install(DIRECTORY ${ORVI_RESOURCE_OUT}/ DESTINATION resources)
  # windeployqt deploys Qt, not the compiler's runtime (vcruntime140.dll, msvcp140.dll …): a PC without
  # the Visual C++ Redistributable could not start the program. Windows 10 and 11 carry the Universal
  # CRT themselves, so only the compiler's own libraries are shipped, beside the executables.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  include(InstallRequiredSystemLibraries)
  find_program(WINDEPLOYQT windeployqt HINTS ${Qt6_DIR}/../../../bin)
  if(WINDEPLOYQT)
    install(CODE "execute_process(COMMAND \"${WINDEPLOYQT}\" --release --no-translations
                  --no-system-d3d-compiler --no-opengl-sw --no-compiler-runtime
                  \"\${CMAKE_INSTALL_PREFIX}/orvi-updater.exe\" \"\${CMAKE_INSTALL_PREFIX}/orvi-updater-dev.exe\"
                  \"\${CMAKE_INSTALL_PREFIX}/orvi-updater-cli.exe\")")
  else()
    message(WARNING "windeployqt not found: the Qt libraries will not be deployed beside the executables")
  endif()
endif()
