# Runs one packaging check as a CMake script (cmake -P), so it needs no shell.
#   MODE=deb      cpack builds the .deb into SCRATCH, lintian checks it, dpkg-deb unpacks it into
#                 a scratch root, the package's fields and file list are checked and its talvinor
#                 is run
#   MODE=install  `cmake --install` into a scratch prefix, the file list is checked and the
#                 installed talvinor is run
# Both run the installed program on SAMPLE in a fresh directory of its own.
cmake_minimum_required(VERSION 3.25)

foreach(var MODE BUILD_DIR SCRATCH SAMPLE)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_package.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The files under root, relative to it, must be the program, its man page, its copyright file and
# its changelog, nothing else; a static program brings its lintian overrides too.
function(expect_files root prefix)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  if(PROGRAM_STATIC)
    list(REMOVE_ITEM found "${prefix}share/lintian/overrides/talvinor")
  endif()
  list(SORT found)
  list(LENGTH found count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "expected the program, its man page, copyright and changelog, found: ${found}")
  endif()
  list(GET found 0 bin)
  list(GET found 1 changelog)
  list(GET found 2 copyright)
  list(GET found 3 man)
  if(NOT bin STREQUAL "${prefix}bin/talvinor")
    message(FATAL_ERROR "expected ${prefix}bin/talvinor, found ${bin}")
  endif()
  if(NOT changelog MATCHES "^${prefix}share/doc/talvinor/changelog(\\.gz)?$" OR
     NOT copyright STREQUAL "${prefix}share/doc/talvinor/copyright")
    message(FATAL_ERROR "expected the changelog and copyright in ${prefix}share/doc/talvinor, "
                        "found ${changelog} and ${copyright}")
  endif()
  if(NOT man MATCHES "^${prefix}share/man/man1/talvinor\\.1(\\.gz)?$")
    message(FATAL_ERROR "expected the man page in ${prefix}share/man/man1, found ${man}")
  endif()
  foreach(page IN ITEMS "${man}" "${changelog}")
    if(page MATCHES "\\.gz$")
      file(READ "${root}/${page}" magic LIMIT 2 HEX)
      if(NOT magic STREQUAL "1f8b")
        message(FATAL_ERROR "${page} is not gzip data (starts with ${magic})")
      endif()
    endif()
  endforeach()
endfunction()

# The installed program converts the sample in a directory of its own and cleans up after itself.
function(convert_sample program)
  set(dir "${SCRATCH}/run")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND "${program}" "${SAMPLE}" flat.gif
    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} ${SAMPLE} flat.gif: status ${rc}\n${out}\n${err}")
  endif()
  if(NOT out MATCHES "\r done\\. \n$")
    message(FATAL_ERROR "the run did not end with \" done. \":\n${out}")
  endif()
  file(READ "${dir}/flat.gif" signature LIMIT 6 HEX)
  if(NOT signature STREQUAL "474946383761")  # "GIF87a"
    message(FATAL_ERROR "flat.gif starts with the bytes ${signature}, not GIF87a")
  endif()
  file(GLOB left RELATIVE "${dir}" "${dir}/*" "${dir}/.*")
  list(REMOVE_ITEM left flat.gif)
  if(left)
    message(FATAL_ERROR "the run left files behind: ${left}")
  endif()
  message(STATUS "${program} converted the sample")
endfunction()

set(config_args)
if(DEFINED CONFIG AND NOT CONFIG STREQUAL "")
  set(config_args --config "${CONFIG}")
endif()

if(MODE STREQUAL "install")
  run_or_fail("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" ${config_args}
              --prefix "${SCRATCH}/prefix")
  expect_files("${SCRATCH}/prefix" "")
  convert_sample("${SCRATCH}/prefix/bin/talvinor")

elseif(MODE STREQUAL "deb")
  if(NOT DPKG_DEB OR NOT EXISTS "${DPKG_DEB}")
    # Matched by the test's SKIP_REGULAR_EXPRESSION.
    message(STATUS "package check skipped: dpkg-deb is not installed (apt-get install dpkg)")
    return()
  endif()
  set(cpack_config_args)
  if(config_args)
    set(cpack_config_args -C "${CONFIG}")
  endif()
  run_or_fail("cpack" "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB
              ${cpack_config_args} -B "${SCRATCH}/out")
  file(GLOB debs "${SCRATCH}/out/*.deb")
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${SCRATCH}/out, found: ${debs}")
  endif()
  message(STATUS "built ${debs}")

  # The C++ runtime is a dependency only where the program does not carry it; a static program
  # depends on no library.
  set(runtime_check "Depends=libstdc\\+\\+6")
  set(libc_check "Depends=libc6")
  if(RUNTIME_LINKED_IN)
    set(runtime_check "Depends=^[^+]*$")
  endif()
  if(PROGRAM_STATIC)
    set(libc_check "Depends=^$")
  endif()
  foreach(check "Package=^talvinor$" "Section=^graphics$" "Maintainer=^TALVINOR developers <[^ ]+@[^ ]+>$"
                "${libc_check}" "${runtime_check}")
    string(REPLACE "=" ";" check "${check}")
    list(GET check 0 field)
    list(GET check 1 expected)
    run_or_fail("dpkg-deb -f" "${DPKG_DEB}" -f "${debs}" "${field}")
    string(STRIP "${run_output}" value)
    if(NOT value MATCHES "${expected}")
      message(FATAL_ERROR "package field ${field} is \"${value}\", expected to match ${expected}")
    endif()
  endforeach()

  # Debian's own checks of a package: any error fails; warnings and notes are shown.
  if(NOT LINTIAN OR NOT EXISTS "${LINTIAN}")
    message(FATAL_ERROR "lintian is not installed (apt-get install lintian)")
  endif()
  execute_process(COMMAND "${LINTIAN}" --fail-on error --tag-display-limit 0 "${debs}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lintian finds errors in the package (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "lintian: ${out}")

  run_or_fail("dpkg-deb -x" "${DPKG_DEB}" -x "${debs}" "${SCRATCH}/root")
  expect_files("${SCRATCH}/root" "usr/")
  convert_sample("${SCRATCH}/root/usr/bin/talvinor")

else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
