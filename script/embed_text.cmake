# cmake -DINPUT=<text file> -DOUTPUT=<.cpp> -DSYMBOL=<name> -P embed_text.cmake
# Writes a C++ file defining `const char* const quorvane::SYMBOL` as the text
# of INPUT, byte for byte, inside a raw string literal.
file(READ "${INPUT}" text)
set(delimiter "qvtext")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}. Do not edit.\n"
  "namespace quorvane {\n"
  "extern const char* const ${SYMBOL};\n"
  "const char* const ${SYMBOL} = R\"${delimiter}(${text})${delimiter}\";\n"
  "}  // namespace quorvane\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
