# selector engine benchmarks: the 10 MB listing page parsed into the standard tree and matched
# with a few selectors, trees that a quadratic matching path would make slow, and the fields of
# many elements matched through one session
set(selectors_bench_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(selectors_bench ${selectors_bench_dir}/selectors_bench.cpp)
target_link_libraries(selectors_bench PRIVATE bench_main listing_page selectors html dom benchmark::benchmark)
