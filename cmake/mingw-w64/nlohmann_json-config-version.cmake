# The version of the build machine's nlohmann_json headers (see nlohmann_json-config.cmake).
set(PACKAGE_VERSION_COMPATIBLE FALSE)
set(PACKAGE_VERSION_EXACT FALSE)
set(PACKAGE_VERSION "0")
set(_tapsmith_nlohmann_version_header /usr/include/nlohmann/detail/abi_macros.hpp)
if(NOT EXISTS ${_tapsmith_nlohmann_version_header})
  set(_tapsmith_nlohmann_version_header /usr/include/nlohmann/json.hpp)
endif()
if(EXISTS ${_tapsmith_nlohmann_version_header})
  file(STRINGS ${_tapsmith_nlohmann_version_header} _tapsmith_nlohmann_lines
    REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
  foreach(part MAJOR MINOR PATCH)
    string(REGEX REPLACE ".*NLOHMANN_JSON_VERSION_${part} ([0-9]+).*" "\\1"
      _tapsmith_nlohmann_${part} "${_tapsmith_nlohmann_lines}")
  endforeach()
  set(PACKAGE_VERSION
    "${_tapsmith_nlohmann_MAJOR}.${_tapsmith_nlohmann_MINOR}.${_tapsmith_nlohmann_PATCH}")
endif()
# Compatible within one major version, as the upstream package says.
if(PACKAGE_FIND_VERSION_MAJOR STREQUAL _tapsmith_nlohmann_MAJOR AND
   NOT PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_VERSION VERSION_EQUAL PACKAGE_FIND_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
