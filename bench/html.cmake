# html tokenizer benchmarks: the html tokenizer next to the lenient one on the listing page, a
# saved real page and adversarial pages
set(html_bench_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(html_tokenizer_bench ${html_bench_dir}/html_tokenizer_bench.cpp)
target_link_libraries(html_tokenizer_bench PRIVATE bench_main listing_page html lenient
                      benchmark::benchmark)
target_compile_definitions(html_tokenizer_bench PRIVATE
  HTML_BENCH_PAGE="${html_bench_dir}/pages/nodejs_api_fs.html")
