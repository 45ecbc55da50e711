# The client images a configure takes: a Mac release accepts only disk
# images, a universal build one per architecture, a build for one
# architecture (or Linux) one image. Then the release and minimum macOS the
# configure reads from them (as on Linux: tar archives holding RustDesk.app),
# and from the development client's Info.plist.
# Run as: cmake -DMODULE_DIR=<cmake/> -DWORK_DIR=<scratch> -P release_image_test.cmake
cmake_minimum_required(VERSION 3.25)
if(DEFINED MODE)
  # One configure's choice, in a process of its own so its failure is seen.
  list(APPEND CMAKE_MODULE_PATH "${MODULE_DIR}")
  include(QuorvaneClientImage)
  if(MODE STREQUAL "image")
    quorvane_require_disk_image("${IMAGE}")
  elseif(MODE STREQUAL "facts")
    string(REPLACE "," ";" images "${IMAGES}")
    if(PLIST)
      quorvane_client_facts(release minimum APPLE FALSE PLIST "${PLIST}")
    else()
      quorvane_client_facts(release minimum APPLE FALSE IMAGES ${images})
    endif()
    message("client: release=${release} minimum=${minimum}")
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
  if(expected STREQUAL "" OR expected MATCHES "^(chosen|client):")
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

# client_image(NAME "<Info.plist's keys>"): a tar archive holding
# RustDesk.app with that Info.plist, as the development image is made.
function(client_image name keys)
  set(app "${WORK_DIR}/stage-${name}/RustDesk.app")
  file(WRITE "${app}/Contents/Info.plist"
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
       "\t<key>CFBundleIdentifier</key>\n\t<string>com.carriez.rustdesk</string>\n${keys}</dict>\n</plist>\n")
  file(WRITE "${app}/Contents/MacOS/RustDesk" "client\n")
  execute_process(COMMAND tar -cf "${WORK_DIR}/${name}.tar" -C "${WORK_DIR}/stage-${name}" RustDesk.app
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tar could not make ${name}.tar")
  endif()
endfunction()
function(keys release minimum)
  set(text "")
  if(NOT release STREQUAL "-")
    string(APPEND text "\t<key>CFBundleShortVersionString</key>\n\t<string>${release}</string>\n")
  endif()
  if(NOT minimum STREQUAL "-")
    string(APPEND text "\t<key>LSMinimumSystemVersion</key>\n  <string> ${minimum} </string>\n")
  endif()
  set(keys "${text}" PARENT_SCOPE)
endfunction()
foreach(image_case IN ITEMS "current;1.4.9;10.14" "newer-minimum;1.4.9;10.15" "patch-minimum;1.4.9;10.14.6"
                      "older-release;1.4.8;10.14" "no-release;-;10.14" "no-minimum;1.4.9;-"
                      "odd-minimum;1.4.9;Mojave" "old-style-minimum;1.4.9;9.0")
  list(GET image_case 0 name)
  list(GET image_case 1 release)
  list(GET image_case 2 minimum)
  keys("${release}" "${minimum}")
  client_image("${name}" "${keys}")
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}/stage-no-app/Other.app")
execute_process(COMMAND tar -cf "${WORK_DIR}/no-app.tar" -C "${WORK_DIR}/stage-no-app" Other.app)

set(facts -DMODE=facts)
expect("one image" "client: release=1.4.9 minimum=10.14" ${facts} "-DIMAGES=${w}/current.tar")
expect("no release" "the client image no-release.tar gives no client release: .*CFBundleShortVersionString"
       ${facts} "-DIMAGES=${w}/no-release.tar")
expect("no minimum" "the client image no-minimum.tar gives no readable minimum macOS: .*LSMinimumSystemVersion"
       ${facts} "-DIMAGES=${w}/no-minimum.tar")
expect("a minimum that is no version" "gives no readable minimum macOS: .* is \"Mojave\""
       ${facts} "-DIMAGES=${w}/odd-minimum.tar")
expect("a minimum the installer cannot compare" "gives no readable minimum macOS: .* is \"9.0\""
       ${facts} "-DIMAGES=${w}/old-style-minimum.tar")
expect("no RustDesk.app" "cannot read RustDesk.app/Contents/Info.plist from the client image no-app.tar \\(tar: "
       ${facts} "-DIMAGES=${w}/no-app.tar")
expect("not an archive" "cannot read RustDesk.app/Contents/Info.plist from the client image simulated.dmg"
       ${facts} "-DIMAGES=${w}/simulated.dmg")
# Two images (a universal build): one release, the higher minimum, whatever the order.
expect("two images, the second needs more" "client: release=1.4.9 minimum=10.15"
       ${facts} "-DIMAGES=${w}/current.tar,${w}/newer-minimum.tar")
expect("two images, the first needs more" "client: release=1.4.9 minimum=10.15"
       ${facts} "-DIMAGES=${w}/newer-minimum.tar,${w}/current.tar")
expect("a minimum with a patch" "client: release=1.4.9 minimum=10.14.6"
       ${facts} "-DIMAGES=${w}/current.tar,${w}/patch-minimum.tar")
expect("two releases" "the client images carry two releases: 1.4.9 in current.tar, 1.4.8 in older-release.tar"
       ${facts} "-DIMAGES=${w}/current.tar,${w}/older-release.tar")
expect("two images, one without a minimum" "no-minimum.tar gives no readable minimum"
       ${facts} "-DIMAGES=${w}/current.tar,${w}/no-minimum.tar")
# The development image is made at build time: its Info.plist is read instead.
file(WRITE "${w}/Info.plist" "<plist><dict><key>CFBundleShortVersionString</key><string>1.4.9</string>"
                             "<key>LSMinimumSystemVersion</key><string>10.14</string></dict></plist>")
expect("the development client" "client: release=1.4.9 minimum=10.14" ${facts} "-DPLIST=${w}/Info.plist")
file(WRITE "${w}/Info.plist" "<plist><dict><key>CFBundleShortVersionString</key><string>0.0-simulated</string>"
                             "</dict></plist>")
expect("the development client without a minimum"
       "the development client's Info.plist gives no readable minimum macOS" ${facts} "-DPLIST=${w}/Info.plist")
file(REMOVE_RECURSE "${WORK_DIR}")
