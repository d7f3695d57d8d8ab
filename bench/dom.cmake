# the tree of the conforming parser: building a listing-like tree, serializing and dumping it,
# and the merges that must stay linear (text appends, attributes added to an element)
add_executable(dom_bench ${CMAKE_CURRENT_LIST_DIR}/dom_bench.cpp)
target_link_libraries(dom_bench PRIVATE dom benchmark::benchmark benchmark::benchmark_main)
