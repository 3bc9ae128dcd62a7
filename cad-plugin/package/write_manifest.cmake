# Writes bundle-manifest.json for the plug-in package: every regular file of the bundle
# folder with its size and SHA-256, paths relative to the bundle folder, in byte order.
# Arguments: -DBUNDLE=<bundle folder> -DOUTPUT=<manifest file> -DVERSION=<version>
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${BUNDLE}" "${BUNDLE}/*")
list(SORT files)
set(entries "")
foreach(f IN LISTS files)
  file(SIZE "${BUNDLE}/${f}" size)
  file(SHA256 "${BUNDLE}/${f}" digest)
  string(APPEND entries "    {\"path\": \"${f}\", \"size\": ${size}, \"sha256\": \"${digest}\"},\n")
endforeach()
string(REGEX REPLACE ",\n$" "\n" entries "${entries}")
set(text "{\n  \"schemaVersion\": 1,\n  \"version\": \"${VERSION}\",\n  \"resources\": [\n${entries}  ]\n}\n")
set(tmp "${OUTPUT}.tmp")
file(WRITE "${tmp}" "${text}")
file(RENAME "${tmp}" "${OUTPUT}")
