// Stands in for a TLS library file that loads but lacks every entry point.
extern "C" int scrap_tls_stub_marker() { return 0; }
