# transform benchmarks: re() on adversarial patterns at two sizes, and the listing page's fields
# with and without transforms
add_executable(values_bench ${CMAKE_CURRENT_LIST_DIR}/values_bench.cpp)
target_link_libraries(values_bench PRIVATE bench_main listing_page extract values
                      benchmark::benchmark)
