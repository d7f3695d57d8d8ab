#pragma once
// The one failure type of the system. It is raised where a fault is found, travels up uncaught,
// and only a command's driver catches it to write the failure report.

#include <exception>
#include <string>
#include <string_view>

#include "support/call_chain.hpp"

namespace support {

enum class FailureKind {
  HttpRequestError,
  ProtocolError,
  ValueError,
  OSError,
  IOError,
  SslError,
  LibraryError,
};

// The name printed in brackets at the end of the failure report.
std::string_view kind_name(FailureKind kind) noexcept;

class Failure : public std::exception {
 public:
  Failure(FailureKind kind, std::string message);
  // A failure with additional information kept beside its text as data (what was being done,
  // "cannot read FILE", or the resolver's own words): the message is the text, a line feed
  // (unless the text is empty or ends with one), "Additional info: " and the information.
  Failure(FailureKind kind, std::string text, std::string info);

  FailureKind kind() const noexcept { return kind_; }
  // The text and its additional information, as the failure report shows them.
  const std::string& message() const noexcept { return message_; }
  // The message without the additional information, and the information (empty when none).
  std::string_view text() const noexcept {
    return std::string_view(message_).substr(0, text_size_);
  }
  const std::string& info() const noexcept { return info_; }
  // The errno value of an OSError raised on a system call's failure; 0 when none.
  int system_code() const noexcept { return system_code_; }
  Failure& with_system_code(int code) noexcept {
    system_code_ = code;
    return *this;
  }
  // The frames active when the failure was raised, outermost first.
  const CallChain& chain() const noexcept { return chain_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  FailureKind kind_;
  std::string message_;
  std::size_t text_size_;
  std::string info_;
  int system_code_ = 0;
  CallChain chain_;
};

[[noreturn]] void raise(FailureKind kind, std::string message);
[[noreturn]] void raise(FailureKind kind, std::string text, std::string info);

// The failure report: the chain lines, then
// "Error: unhandled exception: " message " [" kind "]" and a line feed.
std::string failure_report(const Failure& failure);

// Writes the report to standard error as one write.
void write_failure_report(const Failure& failure) noexcept;

}  // namespace support
