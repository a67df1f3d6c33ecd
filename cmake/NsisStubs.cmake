# orvi_nsis_amd64_stub(<makensis> <result variable>): whether the NSIS of <makensis> can make a 64-bit
# installer (NSIS's amd64-unicode stubs, Stubs/lzma-amd64-unicode below NSISDIR). Sets the variable to the
# stub's path, or to "" when NSIS has no 64-bit stubs (NSIS's own Windows download has 32-bit ones only).
# NSISDIR is asked of makensis itself (-HDRINFO), then looked for beside it.
function(orvi_nsis_amd64_stub makensis result)
  set(dirs "")
  execute_process(COMMAND "${makensis}" -HDRINFO OUTPUT_VARIABLE info ERROR_VARIABLE info RESULT_VARIABLE rc)
  if(info MATCHES "NSISDIR=([^,\r\n]+)")
    list(APPEND dirs "${CMAKE_MATCH_1}")
  endif()
  get_filename_component(bin "${makensis}" DIRECTORY)
  list(APPEND dirs "${bin}" "${bin}/.." "${bin}/../share/nsis")
  foreach(dir ${dirs})
    string(STRIP "${dir}" dir)
    if(EXISTS "${dir}/Stubs/lzma-amd64-unicode")
      get_filename_component(stub "${dir}/Stubs/lzma-amd64-unicode" ABSOLUTE)
      set(${result} "${stub}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

# orvi_require_nsis_amd64(<makensis>): stops the configuration when the installer would be a 32-bit one.
# A 32-bit installer writes its keys to the 32-bit registry view: switching between the two flavours
# across releases leaves two entries in Programs and Features and skips the old uninstaller.
function(orvi_require_nsis_amd64 makensis)
  orvi_nsis_amd64_stub("${makensis}" stub)
  if(NOT stub)
    message(FATAL_ERROR "NSIS at ${makensis} has no 64-bit stubs (Stubs/lzma-amd64-unicode below its NSISDIR): "
                        "the installer must be a 64-bit program. Use an NSIS with the amd64-unicode target "
                        "(Debian's nsis package has it), or configure without NSIS (no installer is then made).")
  endif()
endfunction()
