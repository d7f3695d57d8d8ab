# markup tokenizer, named references, tree builder (html_parser.cpp is listed in CMakeLists.txt)
target_sources(document_model PRIVATE markup_tokenizer.cpp named_references.cpp)
