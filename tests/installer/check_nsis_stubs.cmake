# cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -DSTUBS=0|1 -P check_nsis_stubs.cmake
# A stand-in makensis whose -HDRINFO names an NSISDIR with (STUBS=1) or without (STUBS=0) the 64-bit stub
# and with NSIS's 32-bit ones; then the configuration's own check runs on it.
include(${SOURCE}/cmake/NsisStubs.cmake)
file(REMOVE_RECURSE "${WORK}")
set(nsisdir "${WORK}/share/nsis")
file(MAKE_DIRECTORY "${nsisdir}/Stubs" "${WORK}/bin")
file(WRITE "${nsisdir}/Stubs/lzma-x86-unicode" "32-bit stub")
if(STUBS)
  file(WRITE "${nsisdir}/Stubs/lzma-amd64-unicode" "64-bit stub")
endif()
# NSISDIR as makensis reports it, outside the folders beside makensis.
file(WRITE "${WORK}/makensis.in" "#!/bin/sh\necho 'Defined symbols: NSIS_CPU=x86,NSISDIR=${nsisdir},PREFIX_DATA=/x'\n")
file(COPY "${WORK}/makensis.in" DESTINATION "${WORK}/bin" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(RENAME "${WORK}/bin/makensis.in" "${WORK}/bin/makensis")
orvi_nsis_amd64_stub("${WORK}/bin/makensis" stub)
message(STATUS "64-bit stub: ${stub}")
orvi_require_nsis_amd64("${WORK}/bin/makensis")
