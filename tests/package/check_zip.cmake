# The ZIP package of the Windows build: cpack makes talvinor-VERSION-win64.zip from the build tree,
# which must hold talvinor.exe, README.md and LICENSE in one folder, and the program in it must
# need no DLL beyond those every Windows has.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DCPACK=... -DOBJDUMP=... -DVERSION=... -P check_zip.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${CPACK}" -G ZIP --config "${BUILD_DIR}/CPackConfig.cmake" -B "${SCRATCH}"
                RESULT_VARIABLE made OUTPUT_VARIABLE said ERROR_VARIABLE said)
set(zip "${SCRATCH}/talvinor-${VERSION}-win64.zip")
if(NOT made EQUAL 0 OR NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack made no ${zip}:\n${said}")
endif()

file(MAKE_DIRECTORY "${SCRATCH}/unpacked")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${SCRATCH}/unpacked"
                RESULT_VARIABLE unpacked)
file(GLOB_RECURSE held RELATIVE "${SCRATCH}/unpacked" "${SCRATCH}/unpacked/*")
list(SORT held)
set(expected "talvinor-${VERSION}-win64/LICENSE;talvinor-${VERSION}-win64/README.md;talvinor-${VERSION}-win64/talvinor.exe")
if(NOT unpacked EQUAL 0 OR NOT held STREQUAL expected)
  message(FATAL_ERROR "the package holds '${held}', not '${expected}'")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${SCRATCH}/unpacked/talvinor-${VERSION}-win64/talvinor.exe"
                OUTPUT_VARIABLE headers RESULT_VARIABLE read)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|shell32|user32|advapi32)\\.dll$")
    message(FATAL_ERROR "talvinor.exe needs ${dll}, which Windows does not ship")
  endif()
endforeach()
if(NOT read EQUAL 0 OR NOT imports)
  message(FATAL_ERROR "cannot read the imports of talvinor.exe")
endif()
message(STATUS "${zip}: ${held}; imports ${imports}")
