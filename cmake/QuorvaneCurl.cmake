# How the catalogue client keeps connections depends on the libcurl the
# program runs with, which on macOS is the system's: 10.13 and 10.14 carry
# libcurl 7.54, which cannot share connections through a share handle (7.57)
# and knows only the bitmask form of the redirect rule. A Mac build compiles
# against the headers of a newer SDK (8.x) yet runs against 7.54, so the
# headers' version alone cannot decide: the deployment target does as well.
#
# quorvane_curl_old_library(<var>) sets <var> to TRUE when the client must be
# built for such an old library.

option(QUORVANE_CURL_OLD_LIBRARY
       "Build the catalogue client for libcurl 7.54 (idle easy handles, no share handle) even where a newer one is found"
       OFF)

function(quorvane_curl_old_library out_var)
  set(old FALSE)
  set(reason "")
  if(QUORVANE_CURL_OLD_LIBRARY)
    set(old TRUE)
    set(reason "QUORVANE_CURL_OLD_LIBRARY is ON")
  elseif(DEFINED CURL_VERSION_STRING AND CURL_VERSION_STRING VERSION_LESS "7.57")
    set(old TRUE)
    set(reason "libcurl headers ${CURL_VERSION_STRING}")
  elseif(APPLE AND CMAKE_OSX_DEPLOYMENT_TARGET AND CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS "10.15")
    set(old TRUE)
    set(reason "macOS ${CMAKE_OSX_DEPLOYMENT_TARGET} carries libcurl 7.54")
  endif()
  if(old)
    message(STATUS "Catalogue client: idle easy handles, options of libcurl 7.54 (${reason})")
  else()
    message(STATUS "Catalogue client: connections shared through a share handle")
  endif()
  set(${out_var} ${old} PARENT_SCOPE)
endfunction()
