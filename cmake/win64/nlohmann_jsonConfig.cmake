# nlohmann-json for the cross build: the host's header-only package
# (Debian's nlohmann-json3-dev).
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
halyx_host_headers(nlohmann_json::nlohmann_json nlohmann json.hpp nlohmann_json)
