# the standard parser: the parse next to the lenient one on the listing page and a saved real
# page, adversarial pages; parse_standard_file PAGE reports one parse's time and peak memory
set(html_parser_bench_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(html_parser_bench ${html_parser_bench_dir}/html_parser_bench.cpp)
target_link_libraries(html_parser_bench PRIVATE bench_main listing_page html lenient
                      benchmark::benchmark)
target_compile_definitions(html_parser_bench PRIVATE
  HTML_BENCH_PAGE="${html_parser_bench_dir}/pages/nodejs_api_fs.html")
add_executable(parse_standard_file ${html_parser_bench_dir}/parse_standard_file.cpp)
target_link_libraries(parse_standard_file PRIVATE listing_page html)
