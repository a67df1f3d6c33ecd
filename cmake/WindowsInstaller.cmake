# The Windows installer: CPack's NSIS generator over the package tree of cmake/WindowsPackage.cmake, in
# two components: the program (the customer window and what it needs; always installed) and the
# "Technician tools" (the developer window, which can change the flash address and the image, and the
# command line), offered on the installer's components page and off unless chosen.
# For all users under Program Files (64-bit executables: $PROGRAMFILES64), with administrator rights
# (CPack's NSIS template asks for them and installs for all users when it has them); the DFU driver package
# pre-staged into the driver store when the package carries it; Start-menu entries for the customer window
# and, in a sub-folder, the developer window when the technician tools were chosen; an uninstaller
# recorded in Programs and Features. Neither installs nor uninstalls while the updater runs.
# Signing: when ORVI_SIGN_COMMAND names a program (scripts/windows-sign.sh), it signs the executables in
# CPack's staging tree, the uninstaller when NSIS writes it, and the installer when NSIS finishes it.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME "OrviFirmwareUpdater")
set(CPACK_PACKAGE_VENDOR "Norlem")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvi Firmware Updater")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Orvi Firmware Updater")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "OrviFirmwareUpdater")
set(CPACK_PACKAGE_FILE_NAME "OrviFirmwareUpdater-${PROJECT_VERSION}-setup")
set(CPACK_NSIS_PACKAGE_NAME "Orvi Firmware Updater")
set(CPACK_NSIS_DISPLAY_NAME "Orvi Firmware Updater")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
set(CPACK_NSIS_INSTALLED_ICON_NAME "orvi-updater.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "orvi-updater.exe")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
# Start menu (in the folder the installer's Start-menu page chose; CPack adds the uninstaller's entry):
# the customer window, and the developer window in a sub-folder only when the "Technician tools" were
# installed (component sections run before this one, so the file is there exactly then).
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  CreateShortCut \\\"$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Orvi Firmware Updater.lnk\\\" \\\"$INSTDIR\\\\orvi-updater.exe\\\"
  IfFileExists \\\"$INSTDIR\\\\orvi-updater-dev.exe\\\" 0 orvi_no_developer_entry
    CreateDirectory \\\"$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Developer\\\"
    CreateShortCut \\\"$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Developer\\\\Orvi Firmware Updater (developer).lnk\\\" \\\"$INSTDIR\\\\orvi-updater-dev.exe\\\"
  orvi_no_developer_entry:
")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete \\\"$SMPROGRAMS\\\\$MUI_TEMP\\\\Orvi Firmware Updater.lnk\\\"
  Delete \\\"$SMPROGRAMS\\\\$MUI_TEMP\\\\Developer\\\\Orvi Firmware Updater (developer).lnk\\\"
  RMDir \\\"$SMPROGRAMS\\\\$MUI_TEMP\\\\Developer\\\"
")
# Nothing is installed or removed while the updater runs (the check is in the included .nsh file).
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "
  !insertmacro ORVI_REFUSE_WHILE_RUNNING installed
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  !insertmacro ORVI_REFUSE_WHILE_RUNNING removed
")
set(orvi_uninstall_key "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
set(orvi_driver_dir "$INSTDIR\\\\resources\\\\drivers\\\\DFU_Driver\\\\Driver")

# Installed last: the silent uninstall command, and the DFU driver pre-staged with the 64-bit pnputil:
# from System32 (this installer is a 64-bit program), or through Sysnative should the installer ever be
# built as a 32-bit program (its System32 would be SysWOW64, which has no pnputil). A driver that does not
# stage is reported, not fatal: the program installs it itself when the box needs it.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  WriteRegStr SHCTX \\\"${orvi_uninstall_key}\\\" \\\"QuietUninstallString\\\" '\\\"$INSTDIR\\\\Uninstall.exe\\\" /S'
  WriteRegStr SHCTX \\\"${orvi_uninstall_key}\\\" \\\"DisplayIcon\\\" \\\"$INSTDIR\\\\orvi-updater.exe\\\"
  WriteRegStr SHCTX \\\"${orvi_uninstall_key}\\\" \\\"InstallLocation\\\" \\\"$INSTDIR\\\"
  StrCpy $R1 \\\"$WINDIR\\\\Sysnative\\\\pnputil.exe\\\"
  IfFileExists $R1 +2 0
    StrCpy $R1 \\\"$SYSDIR\\\\pnputil.exe\\\"
  ClearErrors
  FindFirst $R2 $R3 \\\"${orvi_driver_dir}\\\\*.inf\\\"
  orvi_driver_loop:
    IfErrors orvi_driver_done
    DetailPrint \\\"Staging the DFU driver $R3\\\"
    ClearErrors
    ExecWait '\\\"$R1\\\" /add-driver \\\"${orvi_driver_dir}\\\\$R3\\\" /install' $R4
    IfErrors 0 +2
      StrCpy $R4 \\\"not started\\\"
    DetailPrint \\\"pnputil: $R4\\\"
    ClearErrors
    FindNext $R2 $R3
    Goto orvi_driver_loop
  orvi_driver_done:
  FindClose $R2
")

# A 64-bit installer (NSIS's amd64-unicode target), like the program it installs: it sees the real
# System32 and the 64-bit registry without redirection, and it runs under a 64-bit-only Wine. An NSIS
# without the 64-bit stubs stops the configuration (cmake/NsisStubs.cmake): a 32-bit installer would
# write its keys to the other registry view. Without NSIS at all the build goes on; cpack then cannot
# make the installer.
include(${CMAKE_CURRENT_LIST_DIR}/NsisStubs.cmake)
set(orvi_nsis_running_check "${CMAKE_CURRENT_LIST_DIR}/windows/orvi-running-check.nsh")
find_program(ORVI_MAKENSIS makensis PATHS "$ENV{ProgramFiles}/NSIS" "$ENV{ProgramFiles\(x86\)}/NSIS")
if(ORVI_MAKENSIS)
  orvi_require_nsis_amd64("${ORVI_MAKENSIS}")
else()
  message(STATUS "makensis not found: the package tree can be made, the installer cannot")
endif()
set(CPACK_NSIS_DEFINES "
  Target amd64-unicode
  !include \\\"${orvi_nsis_running_check}\\\"")
set(ORVI_SIGN_COMMAND "" CACHE FILEPATH "Program that signs a Windows executable in place (its one argument); empty: unsigned")
if(ORVI_SIGN_COMMAND)
  # NSIS runs these on the uninstaller it writes and on the finished installer (%1: the file).
  string(APPEND CPACK_NSIS_DEFINES "
  !uninstfinalize '\\\"${ORVI_SIGN_COMMAND}\\\" \\\"%1\\\"' = 0
  !finalize '\\\"${ORVI_SIGN_COMMAND}\\\" \\\"%1\\\"' = 0")
  set(ORVI_SIGN_STAGED_SCRIPT ${CMAKE_BINARY_DIR}/orvi-sign-staged.cmake)
  file(WRITE ${ORVI_SIGN_STAGED_SCRIPT} "
# Written by cmake/WindowsInstaller.cmake: signs the executables CPack staged, before NSIS packs them.
file(GLOB_RECURSE exes \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe\")
foreach(exe \${exes})
  execute_process(COMMAND \"${ORVI_SIGN_COMMAND}\" \"\${exe}\" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"signing \${exe} failed (\${rc})\")
  endif()
endforeach()
")
  set(CPACK_PRE_BUILD_SCRIPTS ${ORVI_SIGN_STAGED_SCRIPT})
endif()

# With components, CPack's NSIS generator writes CPACK_NSIS_DEFINES itself (its component macros), and
# what was set here would be lost: the lines go in right after the template's SetCompressor instead, at
# the same place in the script.
set(CPACK_NSIS_COMPRESSOR "lzma
${CPACK_NSIS_DEFINES}")
set(CPACK_COMPONENTS_ALL application technician)
include(CPack)
cpack_add_component(application DISPLAY_NAME "Orvi Firmware Updater" REQUIRED
  DESCRIPTION "The updater's window, the firmware, the programmer and the DFU driver.")
cpack_add_component(technician DISPLAY_NAME "Technician tools" DISABLED
  DESCRIPTION "The developer window (it can change the flash address and the image) and the command line. For service technicians only.")
