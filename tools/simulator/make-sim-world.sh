#!/usr/bin/env bash
# Lays out a sim folder for the demo, like the tests' SimWorld does:
#   make-sim-world.sh DIR [VERSION]
# DIR receives resources/ (firmware image carrying ORVI-FW-VERSION:VERSION, default
# 0.319, with its .sha256 manifest; the programmer stand-in; a placeholder DFU driver
# package), windows/System32/ (the Windows tool stand-ins), box/requests/, boxes/, tools/ and
# per-user folders. Prints the environment a product run needs as export lines, so
#   eval "$(tools/simulator/make-sim-world.sh /tmp/orvi-sim)"
# prepares the shell. Start boxes with orvi-box-sim --sim-dir DIR.

set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 DIR [VERSION]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
standins="$here/stand-ins"
mkdir -p "$1"
root=$(cd "$1" && pwd)
version=${2:-0.319}

mkdir -p "$root/box/requests" "$root/boxes" "$root/tools" "$root/resources/firmware" "$root/resources/stm32cube/bin" \
    "$root/ProgramData" "$root/Users/orvi/AppData/Local" "$root/Users/orvi/AppData/Roaming" "$root/Temp" \
    "$root/Program Files"

install_tool() { # stand-in target
    mkdir -p "$(dirname "$root/$2")"
    cp -f "$standins/$1" "$root/$2"
    chmod 755 "$root/$2"
}
install_tool STM32_Programmer_CLI resources/stm32cube/bin/STM32_Programmer_CLI.exe
install_tool windows/pnputil.exe windows/System32/pnputil.exe
install_tool windows/cmd.exe windows/System32/cmd.exe
install_tool windows/tasklist.exe windows/System32/tasklist.exe
install_tool windows/wbem/WMIC.exe windows/System32/wbem/WMIC.exe
install_tool windows/WindowsPowerShell/v1.0/powershell.exe windows/System32/WindowsPowerShell/v1.0/powershell.exe
# The PnpDevice module that comes with Windows PowerShell (its manifest, a placeholder).
modules="$root/windows/System32/WindowsPowerShell/v1.0/Modules"
mkdir -p "$modules/PnpDevice"
printf '%s\r\n' "@{ ModuleVersion = '1.0.0.0' }" > "$modules/PnpDevice/PnpDevice.psd1"
# The stand-ins' cost model (inactive until a tools/costs file exists).
cp -f "$standins/cost-model.sh" "$root/tools/cost-model.sh"

driver="$root/resources/drivers/DFU_Driver/Driver"
mkdir -p "$driver/x86" "$driver/amd64"
printf '%s\r\n' "; Placeholder for the STM32 DFU bootloader driver package (simulation only)" \
    "[Version]" 'Signature="$Windows NT$"' "Class=USBDevice" \
    "ClassGUID={88bae032-5a81-49f0-bc3d-a4ff138216d6}" "Provider=%STM%" \
    "CatalogFile=STM32Bootloader.cat" "DriverVer=03/08/2021,2.0.0.0" "" \
    "[Strings]" 'STM="STMicroelectronics"' 'DFU_Desc="STM32  BOOTLOADER"' > "$driver/STM32Bootloader.inf"
head -c 512 /dev/zero | tr '\0' '0' > "$driver/STM32Bootloader.cat"
head -c 256 /dev/zero | tr '\0' '\206' > "$driver/x86/STTub30.sys"
head -c 256 /dev/zero | tr '\0' 'd' > "$driver/amd64/STTub30.sys"

# Image: vector table start, erased-flash filler, the version marker near the end
# (an image cut short by a failed download boots without it).
image="$root/resources/firmware/Norlem_latest.bin"
{
    printf '\x00\x00\x02\x20\x99\x01\x00\x08'
    head -c 8072 /dev/zero | tr '\0' '\377'
    printf 'ORVI-FW-VERSION:%s\0' "$version"
    head -c 48 /dev/zero | tr '\0' '\377'
} > "$image"
digest=$(sha256sum "$image" | cut -d' ' -f1)
printf '%s  Norlem_latest.bin\r\n' "$digest" > "$image.sha256"

cat <<ENV
export ORVI_SIM_DIR='$root'
export SystemRoot='$root/windows'
export PROGRAMDATA='$root/ProgramData'
export LOCALAPPDATA='$root/Users/orvi/AppData/Local'
export APPDATA='$root/Users/orvi/AppData/Roaming'
export TEMP='$root/Temp'
export ProgramFiles='$root/Program Files'
ENV
