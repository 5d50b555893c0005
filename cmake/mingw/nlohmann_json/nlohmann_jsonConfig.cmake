include(${CMAKE_CURRENT_LIST_DIR}/../header_only.cmake)
talvor_mingw_header_only(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_FOUND TRUE)
set(nlohmann_json_VERSION 3.11.2)
