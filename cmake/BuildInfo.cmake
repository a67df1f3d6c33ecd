# Build identification. A development build says "dev" / "(source run)"; the packaging build
# (ORVI_FROZEN) regenerates the header at every build from `git describe` and the UTC time.
set(ORVI_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ORVI_BUILD_INFO_HEADER ${ORVI_GENERATED_DIR}/orvi_build_info.h)
set(ORVI_PRODUCT_VERSION_HEADER ${ORVI_GENERATED_DIR}/orvi_product_version.h)
file(MAKE_DIRECTORY ${ORVI_GENERATED_DIR})
add_custom_target(orvi_build_info
  COMMAND ${CMAKE_COMMAND} -DOUT=${ORVI_BUILD_INFO_HEADER} -DFROZEN=${ORVI_FROZEN}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DPRODUCT_VERSION=${PROJECT_VERSION}
          -DPRODUCT_OUT=${ORVI_PRODUCT_VERSION_HEADER} -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${ORVI_BUILD_INFO_HEADER} ${ORVI_PRODUCT_VERSION_HEADER}
  VERBATIM)
