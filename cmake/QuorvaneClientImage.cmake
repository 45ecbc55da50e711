# quorvane_require_disk_image(<path>)
#
# Stops the configure unless <path> names a macOS disk image: a Mac release
# must carry the client's own signed .dmg, never the development placeholder,
# since hdiutil attaches it on the technician's machine. Every image hdiutil
# makes (UDIF) ends with a 512-byte trailer that starts with "koly".

function(quorvane_require_disk_image path)
  if(NOT path)
    message(FATAL_ERROR
      "A macOS release build needs the client's signed disk image: configure with "
      "-DQUORVANE_CLIENT_IMAGE=/path/to/RustDesk.dmg (README, \"Building a release for macOS\", says where "
      "to get it).")
  endif()
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "QUORVANE_CLIENT_IMAGE names no file: ${path}")
  endif()
  file(SIZE "${path}" size)
  set(trailer "")
  if(size GREATER_EQUAL 512)
    math(EXPR trailer_offset "${size} - 512")
    file(READ "${path}" trailer OFFSET ${trailer_offset} LIMIT 4)
  endif()
  if(NOT trailer STREQUAL "koly")
    message(FATAL_ERROR "QUORVANE_CLIENT_IMAGE is not a macOS disk image (.dmg): ${path}")
  endif()
endfunction()
