# Install rules and the Debian package. Included by the top-level CMakeLists.txt once the
# `talvinor` target exists. Only the program, its man page, its copyright file and its changelog
# are installed: the core library, the tests and the benchmarks stay in the build tree.
#
#   cmake --install <build> --prefix <dir>      bin/talvinor, share/man/man1/talvinor.1.gz,
#                                               share/doc/talvinor/{copyright,changelog.gz}
#   cpack --config <build>/CPackConfig.cmake    talvinor_<version>_<arch>.deb
include_guard(GLOBAL)
include(GNUInstallDirs)

install(TARGETS talvinor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# A program linked statically on purpose (see the top-level CMakeLists.txt) says so to lintian,
# which otherwise takes a static program in a package for a mistake (and, being position
# independent and needing no library, for a shared library without its prerequisites).
if(TALVINOR_PROGRAM_STATIC)
  set(TALVINOR_LINTIAN_OVERRIDES "${CMAKE_CURRENT_BINARY_DIR}/lintian/talvinor")
  file(WRITE "${TALVINOR_LINTIAN_OVERRIDES}"
       "# Linked statically to keep a run within a few MiB resident; the build says why.\n"
       "talvinor: statically-linked-binary [usr/bin/talvinor]\n"
       "talvinor: shared-library-lacks-prerequisites [usr/bin/talvinor]\n")
  install(FILES "${TALVINOR_LINTIAN_OVERRIDES}"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)
endif()

# Debian ships man pages compressed. gzip -n leaves out the name and time stamp, so the same page
# gives the same bytes (and the same package) on every build. Without gzip the plain page is
# installed, which man reads just as well.
set(TALVINOR_MAN_PAGE "${CMAKE_CURRENT_LIST_DIR}/../man/talvinor.1")
get_filename_component(TALVINOR_MAN_PAGE "${TALVINOR_MAN_PAGE}" ABSOLUTE)
find_program(TALVINOR_GZIP gzip)
mark_as_advanced(TALVINOR_GZIP)
if(TALVINOR_GZIP)
  set(TALVINOR_MAN_GZ "${CMAKE_CURRENT_BINARY_DIR}/man/talvinor.1.gz")
  add_custom_command(
    OUTPUT "${TALVINOR_MAN_GZ}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND "${TALVINOR_GZIP}" -9 -n -c "${TALVINOR_MAN_PAGE}" > "${TALVINOR_MAN_GZ}"
    DEPENDS "${TALVINOR_MAN_PAGE}"
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(talvinor_man ALL DEPENDS "${TALVINOR_MAN_GZ}")
  install(FILES "${TALVINOR_MAN_GZ}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES "${TALVINOR_MAN_PAGE}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The package's maintainer, also named in its changelog. The address is a stand-in until the
# project has one of its own; Debian asks for a name and an address.
set(TALVINOR_MAINTAINER "TALVINOR developers <talvinor@example.org>")

# /usr/share/doc/talvinor/copyright in Debian's machine-readable format (the MIT licence of LICENSE,
# which Debian calls Expat), and the changelog Debian asks of every package, compressed like the man
# page.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/deb/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file("${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in" "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog"
               @ONLY)
if(TALVINOR_GZIP)
  set(TALVINOR_CHANGELOG_GZ "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz")
  add_custom_command(
    OUTPUT "${TALVINOR_CHANGELOG_GZ}"
    COMMAND "${TALVINOR_GZIP}" -9 -n -c "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog"
            > "${TALVINOR_CHANGELOG_GZ}"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog" "${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in"
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(talvinor_changelog ALL DEPENDS "${TALVINOR_CHANGELOG_GZ}")
  install(FILES "${TALVINOR_CHANGELOG_GZ}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog" DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR "DEB" CACHE STRING "CPack generators")
set(CPACK_PACKAGE_NAME "talvinor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TALVINOR developers")
set(CPACK_PACKAGE_CONTACT "${TALVINOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flatten a GIF into a plain single-image GIF87a file")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVINOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the long description, and an
# empty line separates its paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "talvinor reads a GIF87a or GIF89a file that may hold several images at
offsets, interlaced images, local color tables and extension blocks, paints
every image onto a canvas the size of the logical screen, and writes that
canvas as a GIF87a file with exactly one non-interlaced image, the input's
global color table and no extensions.

By default every pixel of every image is painted as it is: transparency,
disposal, delays and local color tables are not applied. With --render it
writes instead the frame a viewer shows, with the background, transparency,
disposal and local color tables applied, in one table of at most 256 colors.
--compact writes a smaller output.

One run converts many files into a folder (-o DIR), going on past a file that
fails, and --info prints what a GIF holds (images, offsets, tables, disposal,
delays, extensions) as text or JSON. The canvas is kept in a temporary file
without a name, so screens larger than memory can be converted.")

# The program links only the C library (none when linked statically), and the C++ runtime unless
# that is linked in.
# dpkg-shlibdeps turns that into versioned dependencies; where it is missing, the same libraries
# are named without versions.
find_program(TALVINOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TALVINOR_DPKG_SHLIBDEPS)
if(TALVINOR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(TALVINOR_PROGRAM_STATIC)
  # A static program needs no library at all.
elseif(TALVINOR_RUNTIME_LINKED_IN)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "TALVINOR\\\\.TMP$")

include(CPack)
