# cmake -DINPUT=frontend/steps.js -DOUTPUT=<header> -P install_steps.cmake
# Writes the C++ header of the installation's steps (the progress event's
# name, the number of steps, each step's title) from the page's own
# frontend/steps.js, so the host and the page name them alike. The file's
# JSON is the text from its first "{" to its last "}".
file(READ "${INPUT}" source)
string(FIND "${source}" "{" first)
string(FIND "${source}" "}" last REVERSE)
if(first EQUAL -1 OR last LESS first)
  message(FATAL_ERROR "${INPUT}: no JSON object between braces")
endif()
math(EXPR length "${last} - ${first} + 1")
string(SUBSTRING "${source}" ${first} ${length} body)

# The JSON reader's own complaint (it gives NOTFOUND when it has none).
function(check_json problem what)
  if(problem)
    message(FATAL_ERROR "${INPUT}: ${what}: ${problem}")
  endif()
endfunction()
string(JSON event_type ERROR_VARIABLE problem TYPE "${body}" event)
check_json("${problem}" "\"event\" must be a non-empty text")
string(JSON event GET "${body}" event)
if(NOT event_type STREQUAL "STRING" OR event STREQUAL "")
  message(FATAL_ERROR "${INPUT}: \"event\" must be a non-empty text")
endif()
string(JSON titles_type ERROR_VARIABLE problem TYPE "${body}" titles)
check_json("${problem}" "\"titles\" must be a list of texts")
if(NOT titles_type STREQUAL "ARRAY")
  message(FATAL_ERROR "${INPUT}: \"titles\" must be a list of texts")
endif()
string(JSON count LENGTH "${body}" titles)
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: \"titles\" is empty")
endif()

# Every text goes into a raw string literal, which must not end early.
set(delimiter "qvstep")
function(check_text what text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT}: ${what} holds )${delimiter}\"")
  endif()
endfunction()
check_text("event" "${event}")

set(rows "")
math(EXPR top "${count} - 1")
foreach(index RANGE ${top})
  string(JSON type TYPE "${body}" titles ${index})
  string(JSON title GET "${body}" titles ${index})
  if(NOT type STREQUAL "STRING" OR title STREQUAL "")
    message(FATAL_ERROR "${INPUT}: title ${index} must be a non-empty text")
  endif()
  check_text("title ${index}" "${title}")
  string(APPEND rows "    R\"${delimiter}(${title})${delimiter}\",\n")
endforeach()

file(WRITE "${OUTPUT}.tmp"
  "#pragma once\n"
  "// Generated from frontend/steps.js by cmake/install_steps.cmake. Do not edit.\n"
  "// The installation's steps as the page knows them.\n\n"
  "#include <cstdint>\n\n"
  "namespace quorvane::install_steps {\n\n"
  "// The event that carries one step's progress to the page.\n"
  "inline constexpr const char* event = R\"${delimiter}(${event})${delimiter}\";\n"
  "inline constexpr std::int64_t count = ${count};\n"
  "// Step n's title is titles[n - 1].\n"
  "inline constexpr const char* titles[count] = {\n${rows}};\n\n"
  "}  // namespace quorvane::install_steps\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
