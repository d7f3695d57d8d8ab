// The program's start-up when the TLS libraries are missing or broken. The libraries are hidden
// in a private mount namespace: every libcrypto.so* or libssl.so* file in the loader's
// directories gets /dev/null (which no loader accepts) or a library without the entry points
// bind-mounted over it, and the real program runs there.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "helpers/run_process.hpp"
#include "page_retrieval/tls_library_internal.hpp"

namespace {

// $1: the file mounted over the libraries; $2: the file-name prefix hidden; then the program.
constexpr const char* kHideLibraries = R"(
set -e
replacement=$1
prefix=$2
shift 2
directories=$({ printf '%s\n' /lib /lib64 /usr/lib /usr/lib64 /usr/local/lib \
                  /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu
                ldconfig -p | sed -n 's|.* => \(.*\)/[^/]*$|\1|p'; } | sort -u)
for directory in $directories; do
  for file in "$directory/$prefix".so*; do
    [ -e "$file" ] || continue
    mount --bind "$replacement" "$file"
  done
done
exec "$@"
)";

bool can_unshare_mounts() {
  if (geteuid() != 0) return false;
  return test_helpers::run_process({"unshare", "-m", "true"}).exit_status == 0;
}

TEST(TlsStartup, MissingOrBrokenLibrariesEndTheProcess) {
  if (!can_unshare_mounts()) {
    GTEST_SKIP() << "needs root and unshare to hide the TLS libraries in a mount namespace";
  }
  const std::string hint = std::string(page_retrieval::detail::kLoadFailureHint) + "\n";
  struct Case {
    const char* label;
    const char* replacement;
    const char* prefix;
    std::string standard_error;
  };
  const Case cases[] = {
      {"no cryptography library", "/dev/null", "libcrypto",
       "could not load: libcrypto.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|"
       ".44|.43|.41|.39|.38|.10|)\n" +
           hint},
      {"no TLS library", "/dev/null", "libssl",
       "could not load: libssl.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|"
       ".43|.41|.39|.38|.10|)\n" +
           hint},
      {"cryptography library without entry points", TLS_STUB_LIBRARY, "libcrypto",
       "could not import: ERR_peek_last_error\n"},
      {"TLS library without entry points", TLS_STUB_LIBRARY, "libssl",
       "could not import: SSL_CTX_new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_helpers::ProcessResult result = test_helpers::run_process(
        {"unshare", "-m", "--propagation", "private", "sh", "-c", kHideLibraries, "sh",
         c.replacement, c.prefix, test_helpers::program_path("scrap")});
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.standard_error);
    EXPECT_EQ(result.exit_status, 1);
  }
}

}  // namespace
