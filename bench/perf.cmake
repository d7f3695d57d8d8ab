# performance benchmarks: the extraction pass and parse plus extraction over listing pages and
# page files, pages that a quadratic path would make slow, and the memchr reference
set(perf_bench_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(extraction_bench ${perf_bench_dir}/extraction_bench.cpp)
target_link_libraries(extraction_bench PRIVATE bench_main listing_page records benchmark::benchmark)
add_executable(adversarial_bench ${perf_bench_dir}/adversarial_bench.cpp)
target_link_libraries(adversarial_bench PRIVATE bench_main records benchmark::benchmark)
# Shares the name generator of the attribute-table tests.
target_include_directories(adversarial_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
