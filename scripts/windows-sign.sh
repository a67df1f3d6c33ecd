#!/usr/bin/env bash
# Signs one Windows executable in place with osslsigncode (Authenticode, SHA-256, time-stamped when
# ORVI_SIGN_TIMESTAMP names a time-stamp server). The certificate and key come from the environment,
# never from the repository: ORVI_SIGN_CERT (PEM or DER certificate chain, or a PKCS#12 file when
# ORVI_SIGN_KEY is empty) and ORVI_SIGN_KEY (PEM/DER private key); ORVI_SIGN_PASS_FILE (optional) holds the
# key's password. Used by scripts/windows-build.sh and, through it, by CPack/NSIS for the uninstaller and
# the installer.
# Usage: scripts/windows-sign.sh FILE.exe
set -euo pipefail
file=${1:?usage: windows-sign.sh FILE.exe}
: "${ORVI_SIGN_CERT:?ORVI_SIGN_CERT names the signing certificate}"
args=(sign -h sha256 -n "Orvi Firmware Updater")
if [ -n "${ORVI_SIGN_KEY:-}" ]; then
  args+=(-certs "$ORVI_SIGN_CERT" -key "$ORVI_SIGN_KEY")
else
  args+=(-pkcs12 "$ORVI_SIGN_CERT")
fi
[ -n "${ORVI_SIGN_PASS_FILE:-}" ] && args+=(-readpass "$ORVI_SIGN_PASS_FILE")
[ -n "${ORVI_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$ORVI_SIGN_TIMESTAMP")
# osslsigncode writes a new file (and refuses to overwrite one); it replaces the original once complete.
signed=$file.signing.$$
rm -f "$signed"
trap 'rm -f "$signed"' EXIT
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
chmod --reference="$file" "$signed" 2>/dev/null || true
mv -f "$signed" "$file"
trap - EXIT
