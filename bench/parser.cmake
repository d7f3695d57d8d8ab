# parser benchmarks: a generated listing page (tools/listing_page), tokenized alone and parsed
# into a tree
set(parser_bench_dir ${CMAKE_CURRENT_LIST_DIR})
# the main of the benchmark programs
add_library(bench_main STATIC ${parser_bench_dir}/bench_main.cpp)
target_include_directories(bench_main PUBLIC ${parser_bench_dir})
target_link_libraries(bench_main PUBLIC benchmark::benchmark)

add_executable(parser_bench ${parser_bench_dir}/parser_bench.cpp)
target_link_libraries(parser_bench PRIVATE bench_main listing_page lenient benchmark::benchmark)

# parse_page_file PAGE reports the time and the peak resident set of one parse.
add_executable(parse_page_file ${parser_bench_dir}/parse_page_file.cpp)
target_link_libraries(parse_page_file PRIVATE listing_page lenient)
