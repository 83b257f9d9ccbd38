# CLI11 for the cross build: the host's header-only package (Debian's
# libcli11-dev).
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
halyx_host_headers(CLI11::CLI11 CLI CLI.hpp CLI11)
