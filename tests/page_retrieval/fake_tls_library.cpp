#include "fake_tls_library.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace fake_tls {
namespace {

using namespace page_retrieval;

State current_state;

char method_object;
char context_object;
char ssl_object;
char certificate_object;

void log(std::string call) { current_state.calls.push_back(std::move(call)); }

std::string text_or_null(const char* text) { return text != nullptr ? text : "null"; }

unsigned long peek_last_error() { return current_state.queued_error; }

char* error_string(unsigned long code, char*) {
  static char text[64];
  std::snprintf(text, sizeof text, "error:%08lX:fake", code);
  return text;
}

tls::SslCtx* context_new(const tls::SslMethod*) {
  log("SSL_CTX_new");
  return current_state.null_context ? nullptr : reinterpret_cast<tls::SslCtx*>(&context_object);
}

int set_cipher_list(tls::SslCtx*, const char* list) {
  log("SSL_CTX_set_cipher_list " + std::string(list));
  return current_state.cipher_list_result;
}

long context_ctrl(tls::SslCtx*, int command, long argument, void* pointer) {
  log("SSL_CTX_ctrl " + std::to_string(command) + " " + std::to_string(argument) +
      (pointer == nullptr ? " null" : " pointer"));
  return command == tls::kCtrlSetEcdhAuto ? current_state.ecdh_result : argument;
}

void set_verify(tls::SslCtx*, int mode, tls::VerifyCallback callback) {
  log("SSL_CTX_set_verify " + std::to_string(mode) + (callback == nullptr ? " null" : " callback"));
}

int load_verify_locations(tls::SslCtx*, const char* file, const char* directory) {
  log("SSL_CTX_load_verify_locations " + text_or_null(file) + " " + text_or_null(directory));
  std::string path = file != nullptr ? file : directory;
  return current_state.loadable.contains(path) ? 1 : 0;
}

void clear_error() { log("ERR_clear_error"); }

tls::Ssl* ssl_new(tls::SslCtx*) {
  log("SSL_new");
  return current_state.null_ssl ? nullptr : reinterpret_cast<tls::Ssl*>(&ssl_object);
}

int set_fd(tls::Ssl*, int) {
  log("SSL_set_fd");
  return current_state.set_fd_result;
}

long ssl_ctrl(tls::Ssl*, int command, long argument, void* pointer) {
  log("SSL_ctrl " + std::to_string(command) + " " + std::to_string(argument) + " " +
      text_or_null(static_cast<const char*>(pointer)));
  return 1;
}

int ssl_connect(tls::Ssl*) {
  log("SSL_connect");
  return current_state.connect_result;
}

int get_error(const tls::Ssl*, int) { return current_state.ssl_error; }

int check_host(tls::X509*, const char* name, std::size_t length, unsigned flags, char** peer) {
  log("X509_check_host " + std::string(name) + " " + std::to_string(length) + " " +
      std::to_string(flags) + (peer == nullptr ? " null" : " pointer"));
  return current_state.check_result;
}

int check_ip(tls::X509*, const char* address, unsigned flags) {
  log("X509_check_ip_asc " + std::string(address) + " " + std::to_string(flags));
  return current_state.check_result;
}

void certificate_free(tls::X509*) { log("X509_free"); }

int ssl_shutdown(tls::Ssl*) {
  log("SSL_shutdown");
  errno = current_state.shutdown_errno;
  return current_state.shutdown_result;
}

void ssl_free(tls::Ssl*) { log("SSL_free"); }

int ssl_write(tls::Ssl*, const void* bytes, int length) {
  log("SSL_write " + std::to_string(length));
  if (current_state.write_result > 0) {
    int accepted = std::min(length, current_state.write_result);
    current_state.written.append(static_cast<const char*>(bytes), static_cast<std::size_t>(accepted));
    return accepted;
  }
  errno = current_state.write_errno;
  return current_state.write_result;
}

int ssl_read(tls::Ssl*, void*, int) {
  log("SSL_read");
  errno = current_state.read_errno;
  return current_state.read_result;
}

// Optional entry points.
const tls::SslMethod* tls_method() {
  log("TLS_method");
  return current_state.null_method ? nullptr : reinterpret_cast<tls::SslMethod*>(&method_object);
}
const tls::SslMethod* sslv23_method() {
  log("SSLv23_method");
  return current_state.null_method ? nullptr : reinterpret_cast<tls::SslMethod*>(&method_object);
}
unsigned long version_number() { return current_state.version; }
int set_ciphersuites(tls::SslCtx*, const char* suites) {
  log("SSL_CTX_set_ciphersuites " + std::string(suites));
  return current_state.ciphersuites_result;
}
int init_ssl(std::uint64_t options, const void* settings) {
  log("OPENSSL_init_ssl " + std::to_string(options) + (settings == nullptr ? " null" : " pointer"));
  return current_state.init_result;
}
int library_init() {
  log("SSL_library_init");
  return current_state.init_result;
}
void load_error_strings() { log("SSL_load_error_strings"); }
void load_bio_strings() { log("ERR_load_BIO_strings"); }
void add_all_algorithms() { log("OPENSSL_add_all_algorithms_conf"); }
int in_init(const tls::Ssl*) {
  log("SSL_in_init");
  return current_state.in_init;
}
int handshake_state(const tls::Ssl*) {
  log("SSL_state");
  return current_state.handshake_state;
}
tls::X509* peer_certificate(const tls::Ssl*) {
  log("SSL_get_peer_certificate");
  return current_state.no_certificate ? nullptr : reinterpret_cast<tls::X509*>(&certificate_object);
}
tls::X509* peer_certificate1(const tls::Ssl*) {
  log("SSL_get1_peer_certificate");
  return current_state.no_certificate ? nullptr : reinterpret_cast<tls::X509*>(&certificate_object);
}

struct OptionalFake {
  std::string_view name;
  void* address;
};

template <typename Function>
void* address_of(Function function) {
  return reinterpret_cast<void*>(function);
}

const OptionalFake kOptionalFakes[] = {
    {"TLS_method", address_of(tls_method)},
    {"SSLv23_method", address_of(sslv23_method)},
    {"OpenSSL_version_num", address_of(version_number)},
    {"SSLeay", address_of(version_number)},
    {"SSL_CTX_set_ciphersuites", address_of(set_ciphersuites)},
    {"OPENSSL_init_ssl", address_of(init_ssl)},
    {"SSL_library_init", address_of(library_init)},
    {"SSL_load_error_strings", address_of(load_error_strings)},
    {"ERR_load_BIO_strings", address_of(load_bio_strings)},
    {"OPENSSL_add_all_algorithms_conf", address_of(add_all_algorithms)},
    {"SSL_in_init", address_of(in_init)},
    {"SSL_state", address_of(handshake_state)},
    {"SSL_get_peer_certificate", address_of(peer_certificate)},
    {"SSL_get1_peer_certificate", address_of(peer_certificate1)},
};

void* find_symbol(std::string_view name) {
  log("? " + std::string(name));
  if (!current_state.present.contains(std::string(name))) return nullptr;
  for (const OptionalFake& fake : kOptionalFakes) {
    if (fake.name == name) return fake.address;
  }
  return nullptr;
}

tls::EntryPoints fake_entry_points() {
  tls::EntryPoints table;
  table.ERR_peek_last_error = peek_last_error;
  table.ERR_error_string = error_string;
  table.SSL_CTX_new = context_new;
  table.SSL_CTX_set_cipher_list = set_cipher_list;
  table.SSL_CTX_ctrl = context_ctrl;
  table.SSL_CTX_set_verify = set_verify;
  table.SSL_CTX_load_verify_locations = load_verify_locations;
  table.ERR_clear_error = clear_error;
  table.SSL_shutdown = ssl_shutdown;
  table.SSL_get_error = get_error;
  table.SSL_free = ssl_free;
  table.SSL_new = ssl_new;
  table.SSL_set_fd = set_fd;
  table.SSL_ctrl = ssl_ctrl;
  table.SSL_connect = ssl_connect;
  table.X509_check_host = check_host;
  table.X509_free = certificate_free;
  table.SSL_write = ssl_write;
  table.SSL_read = ssl_read;
  table.X509_check_ip_asc = check_ip;
  return table;
}

}  // namespace

State& state() { return current_state; }

std::set<std::string> current_library() {
  return {"OPENSSL_init_ssl", "TLS_method", "OpenSSL_version_num", "SSL_CTX_set_ciphersuites",
          "SSL_in_init", "SSL_get1_peer_certificate"};
}

Scope::Scope(std::set<std::string> present)
    : binding_((current_state = State{}, current_state.present = std::move(present),
                current_state.loadable = {fake_ca_file()}, fake_entry_points()),
               find_symbol) {}

const std::string& fake_ca_file() {
  struct TemporaryFile {
    TemporaryFile() {
      char pattern[] = "/tmp/scrap-fake-ca-XXXXXX.pem";
      int descriptor = ::mkstemps(pattern, 4);
      if (descriptor >= 0) ::close(descriptor);
      path = pattern;
    }
    ~TemporaryFile() { ::unlink(path.c_str()); }
    std::string path;
  };
  static TemporaryFile file;
  return file.path;
}

page_retrieval::TlsContext make_context() {
  std::string_view candidates[] = {fake_ca_file()};
  return page_retrieval::TlsContext(candidates);
}

std::string call_log() {
  std::string log_text;
  for (const std::string& call : current_state.calls) log_text += call + "\n";
  return log_text;
}

}  // namespace fake_tls
