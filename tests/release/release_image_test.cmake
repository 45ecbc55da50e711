# The client images a configure takes: a Mac release accepts only disk
# images, a universal build one per architecture, a build for one
# architecture (or Linux) one image.
# Run as: cmake -DMODULE_DIR=<cmake/> -DWORK_DIR=<scratch> -P release_image_test.cmake
cmake_minimum_required(VERSION 3.25)
if(DEFINED MODE)
  # One configure's choice, in a process of its own so its failure is seen.
  list(APPEND CMAKE_MODULE_PATH "${MODULE_DIR}")
  include(QuorvaneClientImage)
  if(MODE STREQUAL "image")
    quorvane_require_disk_image("${IMAGE}")
  else()
    set(QUORVANE_CLIENT_IMAGE "${SINGLE}")
    set(QUORVANE_CLIENT_IMAGE_ARM64 "${ARM64}")
    set(QUORVANE_CLIENT_IMAGE_X86_64 "${X86_64}")
    string(REPLACE "," ";" architectures "${ARCHS}")
    quorvane_client_images(single arm64 x86_64 APPLE ${IS_APPLE} ARCHITECTURES ${architectures} RELEASE ${RELEASE})
    message("chosen: single=${single} arm64=${arm64} x86_64=${x86_64}")
  endif()
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPEAT "." 600 padding)
string(REPEAT "." 508 trailer_rest)
foreach(name IN ITEMS image arm64 x86_64)
  file(WRITE "${WORK_DIR}/${name}.dmg" "${padding}koly${trailer_rest}")
endforeach()
file(WRITE "${WORK_DIR}/simulated.dmg" "a tar archive, not a disk image\n")
set(w "${WORK_DIR}")

# expect(NAME "what the run must say" ARGUMENTS...): an empty expectation
# means it must pass.
function(expect name expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" ${ARGN} "-DMODULE_DIR=${MODULE_DIR}" -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output)
  string(REPLACE "${WORK_DIR}/" "" output "${output}")
  string(REGEX REPLACE "[ \t\n]+" " " output "${output}")  # CMake wraps a long message
  set(must_pass FALSE)
  if(expected STREQUAL "" OR expected MATCHES "^chosen")
    set(must_pass TRUE)
  endif()
  if(NOT output MATCHES "${expected}")
    message(SEND_ERROR "${name}: status ${status}, expected \"${expected}\": ${output}")
  elseif(must_pass AND NOT status EQUAL 0)
    message(SEND_ERROR "${name}: refused: ${output}")
  elseif(NOT must_pass AND status EQUAL 0)
    message(SEND_ERROR "${name}: accepted, expected a failure saying \"${expected}\": ${output}")
  endif()
endfunction()

# A Mac release's image, checked on its own.
expect("missing" "needs the client's signed disk image" -DMODE=image -DIMAGE=)
expect("no file" "names no file" -DMODE=image "-DIMAGE=${w}/absent.dmg")
expect("not an image" "is not a macOS disk image" -DMODE=image "-DIMAGE=${w}/simulated.dmg")
expect("disk image" "" -DMODE=image "-DIMAGE=${w}/image.dmg")

# The choice of images, build by build.
set(mac -DMODE=choose -DIS_APPLE=TRUE)
set(universal ${mac} "-DARCHS=arm64,x86_64")
expect("universal release, one image each" "chosen: single= arm64=arm64.dmg x86_64=x86_64.dmg"
       ${universal} -DRELEASE=TRUE "-DARM64=${w}/arm64.dmg" "-DX86_64=${w}/x86_64.dmg")
expect("universal, one image for both" "a universal build carries one client image per architecture"
       ${universal} -DRELEASE=TRUE "-DSINGLE=${w}/image.dmg")
expect("universal release, no image" "needs QUORVANE_CLIENT_IMAGE_ARM64" ${universal} -DRELEASE=TRUE)
expect("universal, the x86_64 image missing" "needs QUORVANE_CLIENT_IMAGE_X86_64"
       ${universal} -DRELEASE=FALSE "-DARM64=${w}/arm64.dmg")
expect("universal release, arm64 not an image" "QUORVANE_CLIENT_IMAGE_ARM64 is not a macOS disk image"
       ${universal} -DRELEASE=TRUE "-DARM64=${w}/simulated.dmg" "-DX86_64=${w}/x86_64.dmg")
expect("universal test build, no image" "chosen: single= arm64= x86_64=" ${universal} -DRELEASE=FALSE)
expect("both ways at once" "not both"
       ${universal} -DRELEASE=TRUE "-DSINGLE=${w}/image.dmg" "-DARM64=${w}/arm64.dmg" "-DX86_64=${w}/x86_64.dmg")
expect("x86_64 release, one image" "chosen: single=image.dmg arm64= x86_64="
       ${mac} -DARCHS=x86_64 -DRELEASE=TRUE "-DSINGLE=${w}/image.dmg")
expect("arm64 release, its own image" "chosen: single=arm64.dmg arm64= x86_64="
       ${mac} -DARCHS=arm64 -DRELEASE=TRUE "-DARM64=${w}/arm64.dmg")
expect("arm64 release, the other's image" "QUORVANE_CLIENT_IMAGE_X86_64 is set, but this build is for arm64 only"
       ${mac} -DARCHS=arm64 -DRELEASE=TRUE "-DX86_64=${w}/x86_64.dmg")
expect("x86_64 release, its image no disk image" "QUORVANE_CLIENT_IMAGE_X86_64 is not a macOS disk image"
       ${mac} -DARCHS=x86_64 -DRELEASE=TRUE "-DX86_64=${w}/simulated.dmg")
expect("an architecture without an image" "no client image is published for the architecture i386"
       ${mac} -DARCHS=i386 -DRELEASE=TRUE "-DSINGLE=${w}/image.dmg")
expect("Linux, one image" "chosen: single=simulated.dmg arm64= x86_64="
       -DMODE=choose -DIS_APPLE=FALSE -DRELEASE=FALSE "-DSINGLE=${w}/simulated.dmg")
expect("Linux, per-architecture images" "are for a macOS build"
       -DMODE=choose -DIS_APPLE=FALSE -DRELEASE=FALSE "-DARM64=${w}/arm64.dmg" "-DX86_64=${w}/x86_64.dmg")
file(REMOVE_RECURSE "${WORK_DIR}")
