#include "support/failure.hpp"

#include "support/process.hpp"

namespace support {

std::string_view kind_name(FailureKind kind) noexcept {
  switch (kind) {
    case FailureKind::HttpRequestError: return "HttpRequestError";
    case FailureKind::ProtocolError: return "ProtocolError";
    case FailureKind::ValueError: return "ValueError";
    case FailureKind::OSError: return "OSError";
    case FailureKind::IOError: return "IOError";
    case FailureKind::SslError: return "SslError";
    case FailureKind::LibraryError: return "LibraryError";
  }
  return "Error";
}

Failure::Failure(FailureKind kind, std::string message)
    : kind_(kind),
      message_(std::move(message)),
      text_size_(message_.size()),
      chain_(capture_call_chain()) {}

Failure::Failure(FailureKind kind, std::string text, std::string info)
    : kind_(kind), message_(std::move(text)), text_size_(message_.size()), info_(std::move(info)),
      chain_(capture_call_chain()) {
  if (info_.empty()) return;
  if (!message_.empty() && message_.back() != '\n') message_ += '\n';
  message_ += "Additional info: ";
  message_ += info_;
}

void raise(FailureKind kind, std::string message) { throw Failure(kind, std::move(message)); }

void raise(FailureKind kind, std::string text, std::string info) {
  throw Failure(kind, std::move(text), std::move(info));
}

std::string failure_report(const Failure& failure) {
  std::string report;
  for (const FrameRecord& frame : failure.chain()) append_chain_line(report, frame);
  report += "Error: unhandled exception: ";
  report += failure.message();
  report += " [";
  report += kind_name(failure.kind());
  report += "]\n";
  return report;
}

void write_failure_report(const Failure& failure) noexcept {
  write_standard_error(failure_report(failure));
}

}  // namespace support
