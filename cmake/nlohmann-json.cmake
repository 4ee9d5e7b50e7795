# nlohmann/json (Debian's nlohmann-json3-dev), a header-only library: the Linux build takes its
# CMake package. The MinGW build uses the same headers, copied into the build folder, so that the
# host's /usr/include (glibc's headers) never comes onto the Windows compiler's path.
if(CMAKE_CROSSCOMPILING AND WIN32)
  find_path(TSMERGE_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TSMERGE_NLOHMANN_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found (apt-get install nlohmann-json3-dev)")
  endif()
  set(copied ${CMAKE_BINARY_DIR}/nlohmann-json/include)
  file(COPY ${TSMERGE_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${copied})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${copied})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
