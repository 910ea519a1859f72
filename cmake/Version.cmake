# The project's version for the programs: a generated "platform/Version.h" under the build tree.
# A program that prints its version links orvane_version (header only, no other dependency).
set(ORVANE_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/Version.h.in
  ${ORVANE_GENERATED_INCLUDE_DIR}/platform/Version.h @ONLY)
add_library(orvane_version INTERFACE)
target_include_directories(orvane_version INTERFACE ${ORVANE_GENERATED_INCLUDE_DIR})
# The date of this version's release, for the AppStream metainfo.
set(ORVANE_RELEASE_DATE 2026-12-18)
