# parser benchmarks: a generated listing page, tokenized alone and parsed into a tree
set(parser_bench_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(listing_page STATIC ${parser_bench_dir}/listing_page.cpp)
target_include_directories(listing_page PUBLIC ${parser_bench_dir})
# the main of the benchmark programs
add_library(bench_main STATIC ${parser_bench_dir}/bench_main.cpp)
target_include_directories(bench_main PUBLIC ${parser_bench_dir})
target_link_libraries(bench_main PUBLIC benchmark::benchmark)

add_executable(parser_bench ${parser_bench_dir}/parser_bench.cpp)
target_link_libraries(parser_bench PRIVATE bench_main listing_page document_model benchmark::benchmark)

# generate_listing_page SIZE SEED OUTPUT writes a page; parse_page_file PAGE reports the time
# and the peak resident set of one parse.
add_executable(generate_listing_page ${parser_bench_dir}/generate_listing_page.cpp)
target_link_libraries(generate_listing_page PRIVATE listing_page)
add_executable(parse_page_file ${parser_bench_dir}/parse_page_file.cpp)
target_link_libraries(parse_page_file PRIVATE listing_page document_model)
