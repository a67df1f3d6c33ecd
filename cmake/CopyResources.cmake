# Copies the resource folder beside the executables and writes the firmware manifest
# ("<sha256>  <file name>" CR LF) next to every firmware image, so the integrity check always
# compares the image against the digest taken when the program was built.
file(COPY ${SRC}/ DESTINATION ${DST})
file(GLOB images ${DST}/firmware/*.bin)
foreach(image ${images})
  file(SHA256 ${image} digest)
  get_filename_component(name ${image} NAME)
  set(manifest "${digest}  ${name}\r\n")
  set(old "")
  if(EXISTS ${image}.sha256)
    file(READ ${image}.sha256 old)
  endif()
  if(NOT old STREQUAL manifest)
    file(WRITE ${image}.sha256 "${manifest}")
  endif()
endforeach()
