#pragma once
// Writing a web archive (WARC/1.1) of the exchanges a run makes: a warcinfo record first, then
// for each exchange a request and a response record, the HTTP messages as they went over the
// connection (before any decoding), each naming the other (WARC-Concurrent-To), with the
// server's address and the SHA-1 digests of the block and of the payload (the body without
// its transfer coding), in base32. Each record is one gzip member, written whole with one
// write, so that an archive cut by a kill is readable up to its last member.
//
//   WarcWriter archive(fd, "crawl.warc.gz", page_retrieval::sha1_digest, true);
//   archive.append(archive.exchange_records(target, request, response, "127.0.0.1"));
//
// exchange_records may run on many threads at once; append is serialized.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

namespace web_archive {

using Sha1 = std::function<std::array<unsigned char, 20>(std::string_view)>;

// "sha1:" and the digest of `bytes` in base32 (RFC 4648, 32 letters and digits).
std::string sha1_label(const Sha1& sha1, std::string_view bytes);

// The payload of an HTTP message's bytes: what follows its head, its chunks joined when it is
// sent chunked (as far as the chunks parse; the rest as it is otherwise).
std::string_view http_payload(std::string_view message, std::string& joined);

class WarcWriter {
 public:
  // Writes to `fd` (owned: closed with the writer), a file opened for writing; nothing is
  // written before start or cut_to.
  WarcWriter(int fd, std::string file_name, Sha1 sha1);
  WarcWriter(const WarcWriter&) = delete;
  WarcWriter& operator=(const WarcWriter&) = delete;
  ~WarcWriter();

  // The request and response records of one exchange, compressed, for append.
  std::string exchange_records(std::string_view target, std::string_view request,
                               std::string_view response, std::string_view ip_address);

  // Empties the file and writes the warcinfo record, naming the file.
  void start();
  // Cuts the file to its first `size` bytes (a resumed crawl's archive, to its last page
  // done) and writes on from there.
  void cut_to(std::uint64_t size);

  // Writes records (whole gzip members) at the end. Raises OSError "cannot write FILE".
  void append(std::string_view members);

  // The archive's size in bytes: where the next record goes.
  std::uint64_t size() const;

 private:
  std::string record_id();
  // One record as a gzip member: the head with `fields` (whole lines), then `block`.
  std::string record(std::string_view type, std::string_view id, std::string_view fields,
                     std::string_view block);

  int fd_;
  std::string file_name_;
  Sha1 sha1_;
  mutable std::mutex mutex_;  // guards the writes, size_ and the random source
  std::uint64_t size_;
  std::mt19937_64 random_;
};

}  // namespace web_archive
