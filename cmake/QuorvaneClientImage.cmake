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
      "-D${variable}=/path/to/RustDesk.dmg (README, \"Building a release for macOS\", says where "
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
                                "for ${arch} (README, \"Building a release for macOS\")")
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
