# the encoding library: decoding windows-1252 and Shift_JIS text beside copying UTF-8, and the
# UTF-8 validity check on ASCII-heavy pages
add_executable(encoding_bench ${CMAKE_CURRENT_LIST_DIR}/encoding_bench.cpp)
target_link_libraries(encoding_bench PRIVATE listing_page encoding benchmark::benchmark
                      benchmark::benchmark_main)
target_compile_definitions(encoding_bench PRIVATE
  ENCODING_BENCH_PAGE="${CMAKE_CURRENT_LIST_DIR}/pages/nodejs_api_fs.html")
