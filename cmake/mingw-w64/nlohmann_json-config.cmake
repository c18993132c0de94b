# nlohmann_json for the Windows cross build. The library is header-only, so the build machine's
# copy serves; the target sees it through a folder that holds nothing but it, so that the rest
# of the build machine's /usr/include (glibc's headers) never shadows the Windows ones.
set(_tapsmith_nlohmann_headers /usr/include/nlohmann)
if(NOT EXISTS ${_tapsmith_nlohmann_headers}/json.hpp)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE
    "${_tapsmith_nlohmann_headers}/json.hpp is missing (Debian package nlohmann-json3-dev)")
  return()
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_tapsmith_nlohmann_include ${CMAKE_BINARY_DIR}/host-headers/nlohmann_json)
  file(MAKE_DIRECTORY ${_tapsmith_nlohmann_include})
  file(CREATE_LINK ${_tapsmith_nlohmann_headers} ${_tapsmith_nlohmann_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_tapsmith_nlohmann_include})
endif()
