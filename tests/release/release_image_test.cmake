# A Mac release configure accepts only a disk image as the client image.
# Run as: cmake -DMODULE_DIR=<cmake/> -DWORK_DIR=<scratch> -P release_image_test.cmake
cmake_minimum_required(VERSION 3.25)
if(DEFINED IMAGE)
  # One configure's check, in a process of its own so its failure is seen.
  list(APPEND CMAKE_MODULE_PATH "${MODULE_DIR}")
  include(QuorvaneClientImage)
  quorvane_require_disk_image("${IMAGE}")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPEAT "." 600 padding)
string(REPEAT "." 508 trailer_rest)
file(WRITE "${WORK_DIR}/image.dmg" "${padding}koly${trailer_rest}")
file(WRITE "${WORK_DIR}/simulated.dmg" "a tar archive, not a disk image\n")

# case|image|what the configure must say (empty: it must pass)
set(cases
  "missing||needs the client's signed disk image"
  "no file|${WORK_DIR}/absent.dmg|names no file"
  "not an image|${WORK_DIR}/simulated.dmg|is not a macOS disk image"
  "disk image|${WORK_DIR}/image.dmg|")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 image)
  list(GET case 2 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DIMAGE=${image}" "-DMODULE_DIR=${MODULE_DIR}" -P "${CMAKE_CURRENT_LIST_FILE}"
    RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name}: refused: ${output}")
    endif()
  elseif(status EQUAL 0 OR NOT output MATCHES "${expected}")
    message(SEND_ERROR "${name}: status ${status}, expected a failure saying \"${expected}\": ${output}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
