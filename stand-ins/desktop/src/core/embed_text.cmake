# Writes a C++ source defining `std::string_view NAMESPACE::FUNCTION()` with the text of INPUT.
file(READ "${INPUT}" text)
string(FIND "${text}" ")pelvar_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${NAME}; do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\nstd::string_view ${FUNCTION}() {\n  static constexpr std::string_view text = R\"pelvar_text(${text})pelvar_text\";\n  return text;\n}\n}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
