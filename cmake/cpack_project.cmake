# SPDX-License-Identifier: MIT
#
# Read by cpack once for each of its generators (CPACK_PROJECT_CONFIG_FILE),
# configured into the build folder. For the .deb it configures and builds
# the .deb's own build, @QUORVANE_DEB_BUILD@, and packs that build's install
# instead of this one's. Its build runs on CMAKE_BUILD_PARALLEL_LEVEL jobs
# where that is set, as cmake --build does.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(deb_build "@QUORVANE_DEB_BUILD@")
  execute_process(
    COMMAND "@CMAKE_COMMAND@" -S "@PROJECT_SOURCE_DIR@" -B "${deb_build}" -G "@CMAKE_GENERATOR@"
            @QUORVANE_DEB_CONFIGURE@
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the .deb's build in ${deb_build} failed:\n${output}")
  endif()
  # The make that runs cpack hands it no job slots.
  execute_process(
    COMMAND "@CMAKE_COMMAND@" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
            "@CMAKE_COMMAND@" --build "${deb_build}"
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the .deb's build in ${deb_build} failed:\n${output}")
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${deb_build};Quorvane;Unspecified;/")
endif()
