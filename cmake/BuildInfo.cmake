# Build identification. A development build says "dev" / "(source run)"; the packaging build
# (ORVI_FROZEN) regenerates the header at every build from `git describe` and the UTC time.
set(ORVI_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ORVI_BUILD_INFO_HEADER ${ORVI_GENERATED_DIR}/orvi_build_info.h)
file(MAKE_DIRECTORY ${ORVI_GENERATED_DIR})
add_custom_target(orvi_build_info
  COMMAND ${CMAKE_COMMAND} -DOUT=${ORVI_BUILD_INFO_HEADER} -DFROZEN=${ORVI_FROZEN}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${ORVI_BUILD_INFO_HEADER}
  VERBATIM)
