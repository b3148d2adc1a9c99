# One precompiled header with the heavy third-party headers, built once and reused by every target.
add_library(zelto_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
# Every target links the same Boost libraries so that all see the same definitions as the header.
target_link_libraries(zelto_pch PUBLIC Boost::boost Boost::log Boost::log_setup Boost::program_options
  Boost::regex Boost::filesystem Boost::thread Boost::date_time nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(zelto_pch PUBLIC BOOST_LOG_DYN_LINK BOOST_ALL_NO_LIB)
target_precompile_headers(zelto_pch PRIVATE
  <utility> <algorithm> <chrono> <functional> <map> <memory> <mutex> <string> <vector>
  <boost/asio.hpp> <boost/beast/core.hpp> <boost/beast/http.hpp>
  <boost/log/trivial.hpp> <boost/log/sources/severity_logger.hpp>
  <nlohmann/json.hpp>)

function(zelto_use_pch target)
  target_precompile_headers(${target} REUSE_FROM zelto_pch)
  target_link_libraries(${target} PRIVATE zelto_pch)
endfunction()
