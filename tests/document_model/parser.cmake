scrap_test(parser_test
  SOURCES markup_tokenizer_test.cpp html_parser_test.cpp
  LIBRARIES document_model)
