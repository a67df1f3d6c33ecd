; Included by the installer and the uninstaller (cmake/WindowsInstaller.cmake). The updater holds the
; named mutex Norlem.OrviUpdater.Running while it runs (in the Global\ namespace, or in the session's
; Local\ one where it could not make a global one). Installing over a running updater, or uninstalling it,
; could delete the firmware or the driver package from under a running session: both are refused with a
; clear message and exit code 2 while the mutex exists. A silent run (/S) shows no message box.
!include LogicLib.nsh

!macro ORVI_REFUSE_WHILE_RUNNING ACTION
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Global\Norlem.OrviUpdater.Running") p .r0'
  ${If} $0 == 0
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\Norlem.OrviUpdater.Running") p .r0'
  ${EndIf}
  ${If} $0 != 0
    System::Call 'kernel32::CloseHandle(p r0)'
    DetailPrint "Orvi Firmware Updater is running: nothing was ${ACTION}."
    MessageBox MB_OK|MB_ICONSTOP "Orvi Firmware Updater is running. Close it (let a running update finish first), then try again. Nothing was ${ACTION}." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend
