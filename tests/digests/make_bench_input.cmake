# Makes one benchmark input for the four modes' digest checks to share:
#   cmake -DGENERATOR=talvinor_digest_gen -DNAME=anim -DOUT=DIR -P make_bench_input.cmake
# writes DIR/anim.gif. Each input draws from its own stream of the generator, so making them one
# by one, in any order or side by side, gives the bytes that making them together gives.
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${GENERATOR}" --seed 1 --out "${OUT}" "${NAME}"
                RESULT_VARIABLE _status OUTPUT_QUIET)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the generator failed (${_status}) making ${NAME} in ${OUT}")
endif()
