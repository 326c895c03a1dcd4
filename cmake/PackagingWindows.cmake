# Install rules and the ZIP package of the Windows console build. Included by the top-level
# CMakeLists.txt instead of Packaging.cmake when the target system is Windows.
#
#   cmake --install <build> --prefix <dir>      talvinor.exe, README.md, LICENSE
#   cpack --config <build>/CPackConfig.cmake    talvinor-<version>-win64.zip
include_guard(GLOBAL)

# talvinor.exe is linked statically: it needs no DLL beyond the system's, so it is all there is
# to install besides the README and the licence.
install(TARGETS talvinor RUNTIME DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)

set(CPACK_GENERATOR "ZIP" CACHE STRING "CPack generators")
set(CPACK_PACKAGE_NAME "talvinor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TALVINOR developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flatten a GIF into a plain single-image GIF87a file")
set(CPACK_PACKAGE_FILE_NAME "talvinor-${PROJECT_VERSION}-win64")
set(CPACK_STRIP_FILES ON)

include(CPack)
