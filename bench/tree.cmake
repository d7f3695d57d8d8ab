add_executable(tree_bench tree_bench.cpp)
target_link_libraries(tree_bench PRIVATE lenient benchmark::benchmark benchmark::benchmark_main)
# Shares the name generator of the attribute-table tests.
target_include_directories(tree_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
