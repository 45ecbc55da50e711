# The catalogue addresses a configure takes: https only in every build; in a
# release, besides, no CA file and no loopback or private address. Each case
# runs the check as the release script does, in a process of its own; then
# two real configures of the project show that the configure runs it.
# Run as: cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch> -P catalogue_address_test.cmake
cmake_minimum_required(VERSION 3.25)
set(check "${SOURCE_DIR}/cmake/QuorvaneCatalogueAddress.cmake")
set(not_https "must be an https:// address")
set(private "no loopback or private catalogue address")
set(unreadable "by its name or a plain public address")

# expect(RELEASE URL CA_FILE "what it must say", or "" to be accepted)
function(expect release url ca_file expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DURL=${url}" "-DCA_FILE=${ca_file}" "-DRELEASE=${release}" -P "${check}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\n]+" " " output "${output}")  # CMake wraps a long message
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "refused (release ${release}) '${url}': ${output}")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "accepted (release ${release}) '${url}', expected \"${expected}\"")
  elseif(NOT output MATCHES "${expected}")
    message(SEND_ERROR "'${url}' (release ${release}): expected \"${expected}\": ${output}")
  endif()
endfunction()

# Every build: https, and a host that reads.
foreach(release IN ITEMS OFF ON)
  foreach(url IN ITEMS "http://catalogo.quorvane.com.br" "HTTPS://catalogo.quorvane.com.br" "ftp://catalogo.example"
                       "catalogo.quorvane.com.br" "" " https://catalogo.quorvane.com.br" "https:/catalogo.example")
    expect(${release} "${url}" "" "${not_https}")
  endforeach()
  expect(${release} "https://tecnico:senha@catalogo.quorvane.com.br" "" "carries a user name or password")
  expect(${release} "https://" "" "names no host")
  expect(${release} "https://[::1" "" "names no host")
  expect(${release} "https://catalogo.quorvane.com.br" "" "")
  expect(${release} "https://catalogo.quorvane.com.br:8443" "" "")
  expect(${release} "https://8.8.8.8" "" "")
  expect(${release} "https://[2001:db8::1]:443" "" "")
endforeach()

# Development builds keep the stand-in, with its certificate.
foreach(url IN ITEMS "https://127.0.0.1:27443" "https://localhost:27443" "https://[::1]:27443")
  expect(OFF "${url}" "/src/build/dev/standin-certificate/cert.pem" "")
endforeach()

# A release: no CA file, no loopback or private address in any spelling.
expect(ON "https://catalogo.quorvane.com.br" "/etc/ssl/extra.pem" "takes no QUORVANE_CA_FILE")
foreach(host IN ITEMS 127.0.0.1 127.255.0.9 10.0.0.1 10.200.3.4 172.16.0.1 172.31.255.254 192.168.0.10
                      169.254.169.254 0.0.0.0 localhost LOCALHOST localhost. api.localhost "[::1]" "[::]"
                      "[0:0:0:0:0:0:0:1]" "[fc00::1]" "[fd12:3456::9]" "[fe80::1]" "[febf::1]" "[::ffff:127.0.0.1]"
                      "[::ffff:10.1.2.3]" "[::ffff:192.168.1.1]")
  expect(ON "https://${host}:443" "" "${private}")
endforeach()
foreach(host IN ITEMS 2130706433 127.1 0x7f.0.0.1 0177.0.0.1 127.0.0.256 "[fe80::1%25en0]" "[1::2::3]" "[12345::1]"
                      "[::ffff:127.1]" catalogo.123)
  expect(ON "https://${host}" "" "${unreadable}")
endforeach()
# Just outside the private ranges.
foreach(host IN ITEMS 172.15.255.255 172.32.0.1 192.169.0.1 169.253.0.1 11.0.0.1 126.255.255.255 "[fbff::1]"
                      "[fec0::1]" "[::ffff:8.8.8.8]" "[64:ff9b::808:808]" 10.example.com localhost.example.com)
  expect(ON "https://${host}" "" "")
endforeach()

# The real configure: an http address stops it in any build, the stand-in's
# address a release. Both stop before anything is looked for.
foreach(case IN ITEMS "RelWithDebInfo;http://127.0.0.1:27443;${not_https}"
                      "Release;https://127.0.0.1:27443;${private}")
  list(GET case 0 type)
  list(GET case 1 url)
  list(GET case 2 expected)
  file(REMOVE_RECURSE "${WORK_DIR}/${type}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/${type}" -G Ninja
                          "-DCMAKE_BUILD_TYPE=${type}" "-DQUORVANE_API_BASE_URL=${url}" -DQUORVANE_BUILD_TESTS=OFF
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
  if(status EQUAL 0 OR NOT output MATCHES "${expected}")
    message(SEND_ERROR "configure ${type} with '${url}': status ${status}, expected \"${expected}\": ${output}")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}/${type}")
endforeach()
