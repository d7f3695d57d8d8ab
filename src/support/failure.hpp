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

  FailureKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The frames active when the failure was raised, outermost first.
  const CallChain& chain() const noexcept { return chain_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  FailureKind kind_;
  std::string message_;
  CallChain chain_;
};

[[noreturn]] void raise(FailureKind kind, std::string message);

// The failure report: the chain lines, then
// "Error: unhandled exception: " message " [" kind "]" and a line feed.
std::string failure_report(const Failure& failure);

// Writes the report to standard error as one write.
void write_failure_report(const Failure& failure) noexcept;

}  // namespace support
