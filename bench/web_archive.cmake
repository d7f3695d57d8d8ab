# the archive reader on archives built from real pages (tools/build_web_archive_bench.py), beside
# cat and zcat of the same files
add_executable(web_archive_bench ${CMAKE_CURRENT_LIST_DIR}/web_archive_bench.cpp)
target_link_libraries(web_archive_bench PRIVATE web_archive benchmark::benchmark
                      benchmark::benchmark_main)
target_compile_definitions(web_archive_bench PRIVATE
  WEB_ARCHIVE_BENCH_DIR="${PROJECT_BINARY_DIR}/web-archive-bench")
