target_sources(page_retrieval PRIVATE byte_source.cpp tls_library.cpp connection.cpp)
