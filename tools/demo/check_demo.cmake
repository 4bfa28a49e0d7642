# Runs vtr_fuse as a user would: the sample burst's PNG photos, its raw NV21
# result given three times with --size, the built-in sample, and the errors
# for a file that is no PNG, a missing file, frames of different sizes and
# a raw file of the wrong size.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(fuse expected_code expected_text)
  execute_process(COMMAND ${FUSE} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  message(STATUS "vtr_fuse ${ARGN}: ${code}\n${out}${err}")
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "vtr_fuse ${ARGN} gave ${code}, not ${expected_code}")
  endif()
  if(NOT "${out}${err}" MATCHES "${expected_text}")
    message(FATAL_ERROR "vtr_fuse ${ARGN} did not say '${expected_text}'")
  endif()
endfunction()

set(photos ${SAMPLE_DIR}/sample-ev-2.png ${SAMPLE_DIR}/sample-ev0.png ${SAMPLE_DIR}/sample-ev+2.png)
fuse(0 "pool peak of the call" ${photos} -o ${WORK}/photos)
file(SIZE ${WORK}/photos.nv21 bytes)
if(NOT bytes EQUAL 1843200)
  message(FATAL_ERROR "photos.nv21 holds ${bytes} bytes, not 1280 x 960 x 3 / 2")
endif()
if(NOT EXISTS ${WORK}/photos.png)
  message(FATAL_ERROR "no photos.png")
endif()
fuse(0 "wrote" --size 1280x960 ${WORK}/photos.nv21 ${WORK}/photos.nv21 -o ${WORK}/raw)
fuse(0 "3 frames of 1280 x 960" --sample --strength 40 -o ${WORK}/sample)

fuse(2 "not a readable PNG" ${CMAKE_CURRENT_LIST_FILE} ${SAMPLE_DIR}/sample-ev0.png)
fuse(2 "cannot open" --size 1280x960 ${WORK}/missing.nv21 ${WORK}/photos.nv21)
fuse(2 "not a 640 x 480 NV21 frame" --size 640x480 ${WORK}/photos.nv21 ${WORK}/photos.nv21)
file(MAKE_DIRECTORY ${WORK}/small)
execute_process(COMMAND ${MAKE_SAMPLE} ${WORK}/small 640 480 RESULT_VARIABLE code)
fuse(2 "differ in size" ${SAMPLE_DIR}/sample-ev0.png ${WORK}/small/sample-ev+2.png)
fuse(1 "two or three frames" ${SAMPLE_DIR}/sample-ev0.png)
