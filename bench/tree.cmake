add_executable(tree_bench tree_bench.cpp)
target_link_libraries(tree_bench PRIVATE document_model benchmark::benchmark benchmark::benchmark_main)
