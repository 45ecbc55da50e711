# The client's disk image(s) a build carries.
#
# The client is published as one disk image per architecture. A universal
# macOS build takes one for each (QUORVANE_CLIENT_IMAGE_ARM64,
# QUORVANE_CLIENT_IMAGE_X86_64) and each slice carries only its own; a build
# for one architecture, and the Linux build, take QUORVANE_CLIENT_IMAGE (a
# one-architecture macOS build may instead name its own architecture's).

# quorvane_require_disk_image(<path> [<variable>])
#
# Stops the configure unless <path> names a macOS disk image: a Mac release
# must carry the client's own signed .dmg, never the development placeholder,
# since hdiutil attaches it on the technician's machine. Every image hdiutil
# makes (UDIF) ends with a 512-byte trailer that starts with "koly".
function(quorvane_require_disk_image path)
  set(variable QUORVANE_CLIENT_IMAGE)
  if(ARGC GREATER 1)
    set(variable "${ARGV1}")
  endif()
  if(NOT path)
    message(FATAL_ERROR
      "A macOS release build needs the client's signed disk image: configure with "
      "-D${variable}=/path/to/RustDesk.dmg (docs/release-macos.md says where "
      "to get it).")
  endif()
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${variable} names no file: ${path}")
  endif()
  file(SIZE "${path}" size)
  set(trailer "")
  if(size GREATER_EQUAL 512)
    math(EXPR trailer_offset "${size} - 512")
    file(READ "${path}" trailer OFFSET ${trailer_offset} LIMIT 4)
  endif()
  if(NOT trailer STREQUAL "koly")
    message(FATAL_ERROR "${variable} is not a macOS disk image (.dmg): ${path}")
  endif()
endfunction()

# quorvane_client_images(<out_single> <out_arm64> <out_x86_64>
#                        APPLE <bool> ARCHITECTURES <list> RELEASE <bool>)
#
# Reads QUORVANE_CLIENT_IMAGE, QUORVANE_CLIENT_IMAGE_ARM64 and
# QUORVANE_CLIENT_IMAGE_X86_64 and gives either one image for every
# architecture (<out_single>, empty when none was chosen) or one per
# architecture. Stops the configure on a choice that does not fit the
# build; a macOS release also needs each image to be a disk image.
function(quorvane_client_images out_single out_arm64 out_x86_64)
  cmake_parse_arguments(ARG "" "APPLE;RELEASE" "ARCHITECTURES" ${ARGN})
  set(single "${QUORVANE_CLIENT_IMAGE}")
  set(arm64 "${QUORVANE_CLIENT_IMAGE_ARM64}")
  set(x86_64 "${QUORVANE_CLIENT_IMAGE_X86_64}")

  if(NOT ARG_APPLE)
    if(arm64 OR x86_64)
      message(FATAL_ERROR "QUORVANE_CLIENT_IMAGE_ARM64 and QUORVANE_CLIENT_IMAGE_X86_64 are for a macOS build; "
                          "this build takes QUORVANE_CLIENT_IMAGE")
    endif()
  else()
    foreach(arch IN LISTS ARG_ARCHITECTURES)
      if(NOT arch MATCHES "^(arm64|x86_64)$")
        message(FATAL_ERROR "no client image is published for the architecture ${arch}")
      endif()
    endforeach()
    if(single AND (arm64 OR x86_64))
      message(FATAL_ERROR "give either QUORVANE_CLIENT_IMAGE or the per-architecture images "
                          "(QUORVANE_CLIENT_IMAGE_ARM64, QUORVANE_CLIENT_IMAGE_X86_64), not both")
    endif()
    list(LENGTH ARG_ARCHITECTURES count)
    if(count GREATER 1)
      if(single)
        message(FATAL_ERROR "a universal build carries one client image per architecture: give "
                            "QUORVANE_CLIENT_IMAGE_ARM64 and QUORVANE_CLIENT_IMAGE_X86_64 instead of "
                            "QUORVANE_CLIENT_IMAGE")
      endif()
      if(ARG_RELEASE OR arm64 OR x86_64)
        foreach(arch IN ITEMS arm64 x86_64)
          string(TOUPPER "${arch}" upper)
          if(NOT ${arch})
            message(FATAL_ERROR "a universal build needs QUORVANE_CLIENT_IMAGE_${upper}, the client's disk image "
                                "for ${arch} (see docs/release-macos.md)")
          endif()
        endforeach()
      endif()
    elseif(count EQUAL 1)
      # One architecture: its own image stands for the single one; the
      # other architecture's has no place in this build.
      foreach(arch IN ITEMS arm64 x86_64)
        string(TOUPPER "${arch}" upper)
        if(${arch} AND NOT arch STREQUAL ARG_ARCHITECTURES)
          message(FATAL_ERROR "QUORVANE_CLIENT_IMAGE_${upper} is set, but this build is for "
                              "${ARG_ARCHITECTURES} only")
        endif()
      endforeach()
      set(own "${ARG_ARCHITECTURES}")  # arm64 or x86_64, the name of its variable here
      if(${own})
        set(single "${${own}}")
        string(TOUPPER "QUORVANE_CLIENT_IMAGE_${own}" single_variable)
      endif()
      set(arm64 "")
      set(x86_64 "")
    endif()
  endif()

  if(NOT DEFINED single_variable)
    set(single_variable QUORVANE_CLIENT_IMAGE)
  endif()
  if(single AND NOT EXISTS "${single}")
    message(FATAL_ERROR "${single_variable} names no file: ${single}")
  endif()
  foreach(arch IN ITEMS arm64 x86_64)
    string(TOUPPER "${arch}" upper)
    if(${arch} AND NOT EXISTS "${${arch}}")
      message(FATAL_ERROR "QUORVANE_CLIENT_IMAGE_${upper} names no file: ${${arch}}")
    endif()
  endforeach()
  if(ARG_APPLE AND ARG_RELEASE)
    if(arm64)
      quorvane_require_disk_image("${arm64}" QUORVANE_CLIENT_IMAGE_ARM64)
      quorvane_require_disk_image("${x86_64}" QUORVANE_CLIENT_IMAGE_X86_64)
    else()
      quorvane_require_disk_image("${single}" "${single_variable}")
    endif()
  endif()
  set(${out_single} "${single}" PARENT_SCOPE)
  set(${out_arm64} "${arm64}" PARENT_SCOPE)
  set(${out_x86_64} "${x86_64}" PARENT_SCOPE)
endfunction()

# The release of the carried client and the oldest macOS it runs on, which
# the installer checks a Mac against before it installs anything. Both are
# read, when the build is configured, from the client's own bundle:
# CFBundleShortVersionString and LSMinimumSystemVersion of
# RustDesk.app/Contents/Info.plist.

# quorvane_plist_string(<out> <plist text> <key>): the <string> value of
# <key> in an XML property list, without surrounding blanks; empty when absent.
function(quorvane_plist_string out text key)
  set(value "")
  if(text MATCHES "<key>${key}</key>[ \t\r\n]*<string>([^<]*)</string>")
    string(STRIP "${CMAKE_MATCH_1}" value)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# quorvane_image_client_plist(<out_release> <out_minimum> <image> <apple>)
#
# On a Mac the image is a real disk image: attached read-only, without
# verification and out of the Finder's sight at a fresh folder of its own,
# read with PlistBuddy, detached, and the folder removed. Elsewhere the
# image is a tar archive holding RustDesk.app at its top, whose Info.plist is
# XML.
function(quorvane_image_client_plist out_release out_minimum image apple)
  set(release "")
  set(minimum "")
  set(plist_path "RustDesk.app/Contents/Info.plist")
  if(apple)
    execute_process(COMMAND mktemp -d /tmp/quorvane_client_image.XXXXXX
                    OUTPUT_VARIABLE mountpoint OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE made TIMEOUT 10)
    if(NOT made EQUAL 0 OR NOT IS_DIRECTORY "${mountpoint}")
      message(FATAL_ERROR "could not make a folder to attach the client image ${image} at (mktemp: ${made})")
    endif()
    execute_process(COMMAND hdiutil attach -nobrowse -readonly -noverify -mountpoint "${mountpoint}" "${image}"
                    INPUT_FILE /dev/null OUTPUT_VARIABLE attach_output ERROR_VARIABLE attach_output
                    RESULT_VARIABLE attached TIMEOUT 300)
    set(detached 0)
    if(attached EQUAL 0)
      foreach(key IN ITEMS CFBundleShortVersionString LSMinimumSystemVersion)
        execute_process(COMMAND /usr/libexec/PlistBuddy -c "Print :${key}" "${mountpoint}/${plist_path}"
                        INPUT_FILE /dev/null OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET RESULT_VARIABLE printed TIMEOUT 30)
        if(NOT printed EQUAL 0)
          set(value "")
        endif()
        set(value_${key} "${value}")
      endforeach()
      set(release "${value_CFBundleShortVersionString}")
      set(minimum "${value_LSMinimumSystemVersion}")
      execute_process(COMMAND hdiutil detach "${mountpoint}" INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET
                      RESULT_VARIABLE detached TIMEOUT 60)
      if(NOT detached EQUAL 0)
        execute_process(COMMAND hdiutil detach -force "${mountpoint}" INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET
                        RESULT_VARIABLE detached TIMEOUT 60)
      endif()
    endif()
    # rmdir, not a recursive removal: it never reaches into an image still attached.
    execute_process(COMMAND rmdir "${mountpoint}" OUTPUT_QUIET ERROR_QUIET TIMEOUT 10)
    if(NOT attached EQUAL 0)
      message(FATAL_ERROR "hdiutil could not attach the client image ${image}: ${attached} ${attach_output}")
    endif()
    if(NOT detached EQUAL 0)
      message(FATAL_ERROR "the client image ${image} stays attached at ${mountpoint}: "
                          "detach it with hdiutil detach -force ${mountpoint}")
    endif()
  else()
    execute_process(COMMAND tar -xOf "${image}" "${plist_path}"
                    INPUT_FILE /dev/null OUTPUT_VARIABLE plist ERROR_VARIABLE tar_error
                    RESULT_VARIABLE extracted TIMEOUT 120)
    if(NOT extracted EQUAL 0)
      string(STRIP "${tar_error}" tar_error)
      message(FATAL_ERROR "cannot read ${plist_path} from the client image ${image} (tar: ${tar_error})")
    endif()
    quorvane_plist_string(release "${plist}" CFBundleShortVersionString)
    quorvane_plist_string(minimum "${plist}" LSMinimumSystemVersion)
  endif()
  set(${out_release} "${release}" PARENT_SCOPE)
  set(${out_minimum} "${minimum}" PARENT_SCOPE)
endfunction()

# Stops the configure unless <source> gave a release and a minimum macOS in
# the form the installer compares ("10.14", "10.14.6": major 10 or later).
function(quorvane_require_client_facts source release minimum)
  if(release STREQUAL "")
    message(FATAL_ERROR "${source} gives no client release: RustDesk.app/Contents/Info.plist has no readable "
                        "CFBundleShortVersionString")
  endif()
  if(NOT minimum MATCHES "^[1-9][0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${source} gives no readable minimum macOS: the LSMinimumSystemVersion of "
                        "RustDesk.app/Contents/Info.plist is \"${minimum}\", not a version such as 10.14")
  endif()
endfunction()

# quorvane_client_facts(<out_release> <out_minimum> APPLE <bool>
#                       (PLIST <Info.plist> | IMAGES <image>...))
#
# PLIST reads an XML Info.plist directly (the development image's source,
# since that image is only made at build time). With several images (a
# universal build) they must carry the same release; the minimum is the
# highest of theirs, since one installer refuses or accepts a Mac for both.
function(quorvane_client_facts out_release out_minimum)
  cmake_parse_arguments(ARG "" "APPLE;PLIST" "IMAGES" ${ARGN})
  if(ARG_PLIST)
    file(READ "${ARG_PLIST}" plist)
    quorvane_plist_string(release "${plist}" CFBundleShortVersionString)
    quorvane_plist_string(minimum "${plist}" LSMinimumSystemVersion)
    quorvane_require_client_facts("the development client's ${ARG_PLIST}" "${release}" "${minimum}")
  else()
    set(release "")
    set(minimum "")
    foreach(image IN LISTS ARG_IMAGES)
      quorvane_image_client_plist(image_release image_minimum "${image}" "${ARG_APPLE}")
      quorvane_require_client_facts("the client image ${image}" "${image_release}" "${image_minimum}")
      if(release STREQUAL "")
        set(release "${image_release}")
        set(release_image "${image}")
      elseif(NOT image_release STREQUAL release)
        message(FATAL_ERROR "the client images carry two releases: ${release} in ${release_image}, "
                            "${image_release} in ${image}; every architecture must carry the same release")
      endif()
      if(minimum STREQUAL "" OR image_minimum VERSION_GREATER minimum)
        set(minimum "${image_minimum}")
      endif()
    endforeach()
  endif()
  set(${out_release} "${release}" PARENT_SCOPE)
  set(${out_minimum} "${minimum}" PARENT_SCOPE)
endfunction()
