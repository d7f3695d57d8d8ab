target_sources(document_model PRIVATE html_parser.cpp)
