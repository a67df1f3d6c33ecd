# Windows package: the customer executable (and the developer one, and the console one) with the Qt
# libraries deployed beside them and the resource folder installed next to them. All three carry the same
# manifest, which asks for administrator rights; the console one is a console-subsystem program. Built on Windows with
#   cmake -B build-win -DORVI_FROZEN=ON -DORVI_BUILD_SIM=OFF && cmake --build build-win --config Release
#   cmake --install build-win --prefix dist
if(WIN32)
  # The manifest is embedded through the .rc file; keep the linker from adding a second one.
  foreach(target orvi-updater orvi-updater-dev orvi-updater-cli)
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endforeach()
  install(TARGETS orvi-updater orvi-updater-dev orvi-updater-cli RUNTIME DESTINATION .)
  install(DIRECTORY ${ORVI_RESOURCE_OUT}/ DESTINATION resources)
  find_program(WINDEPLOYQT windeployqt HINTS ${Qt6_DIR}/../../../bin)
  if(WINDEPLOYQT)
    install(CODE "execute_process(COMMAND \"${WINDEPLOYQT}\" --release --no-translations
                  --no-system-d3d-compiler --no-opengl-sw
                  \"\${CMAKE_INSTALL_PREFIX}/orvi-updater.exe\" \"\${CMAKE_INSTALL_PREFIX}/orvi-updater-dev.exe\"
                  \"\${CMAKE_INSTALL_PREFIX}/orvi-updater-cli.exe\")")
  else()
    message(WARNING "windeployqt not found: the Qt libraries will not be deployed beside the executables")
  endif()
endif()
