target_sources(page_retrieval PRIVATE fetch_client.cpp)
