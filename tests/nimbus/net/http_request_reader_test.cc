// Request reading under caps and deadlines: framing, chunked and compressed
// bodies, header caps, and clients that stop mid-request.
#include "nimbus/net/http_request_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/net/winsock_stream.h"
#include "tests/nimbus/net/loopback_pair.h"

namespace nimbus::net::testing {
namespace {

using Clock = ByteStream::Clock;
using Outcome = HttpRequestReader::Outcome;

// Serves bytes from `next(offset)` (empty: end of stream), as a client would send
// them; records what the reader writes back.
class GeneratedStream final : public ByteStream {
 public:
  // The offset passed to next is the total length of the pieces it has returned so far, because it
  // is asked again only once the last piece is used up. Generators in these tests rely on that:
  // offset 0 means the first call.
  explicit GeneratedStream(std::function<std::string(std::size_t)> next) : next_(std::move(next)) {}
  // The deadline is ignored, so this stream never reports a timeout itself. A kTimedOut outcome in
  // a test over it has to come from the reader's own look at the clock between reads.
  long Read(char* buffer, std::size_t size, Clock::time_point) override {
    if (pending_.empty()) pending_ = next_(offered_);
    if (pending_.empty()) return kClosed;
    // A piece larger than the caller's buffer is handed out over several reads, and the rest waits
    // in pending_ before next is asked again.
    const std::size_t n = std::min(size, pending_.size());
    std::copy_n(pending_.data(), n, buffer);
    pending_.erase(0, n);
    offered_ += n;
    return static_cast<long>(n);
  }
  // Writes succeed at once and are kept in order, so a test can compare everything the reader sent
  // back with one string.
  bool Write(const char* data, std::size_t size, Clock::time_point) override {
    written_.append(data, size);
    return true;
  }
  std::size_t offered() const { return offered_; }
  const std::string& written() const { return written_; }

 private:
  std::function<std::string(std::size_t)> next_;
  std::string pending_;
  std::size_t offered_ = 0;
  std::string written_;
};

// The text is moved into the lambda because the generator runs long after this call has returned.
// It is served in pieces of up to 4096 bytes: 5000 bytes come as 4096, then 904, then an empty
// piece that reads as the client closing.
GeneratedStream Fixed(std::string text) {
  return GeneratedStream([text = std::move(text)](std::size_t offset) {
    return offset < text.size() ? text.substr(offset, 4096) : std::string();
  });
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  // In zlib, 15 is the largest window and adding 16 asks for a gzip header and trailer in place of
  // the zlib ones, which is what Content-Encoding: gzip promises.
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives an upper limit for this stream's settings, so the single deflate call with
  // Z_FINISH below has room to end with Z_STREAM_END.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case. Without this cut the unused zero bytes would be
  // counted in Content-Length and sent after the gzip trailer.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each call builds a new reader, so nothing carries over from one request to the next. Tests of
// pipelining must hold one reader themselves. The first time given to Read is a point in time and
// the second a duration for the request.
Outcome ReadOne(ByteStream& stream, HttpRequest* request, HttpLimits limits = {}) {
  HttpRequestReader reader(stream, limits);
  return reader.Read(Clock::now() + std::chrono::seconds(5), std::chrono::seconds(5), request);
}

TEST(HttpRequestReaderTest, FramingsAndEncodingsTable) {
  const std::string json = R"({"email":"a@example.com"})";
  const std::string gz = Gzip(json);
  struct Case {
    const char* name;
    std::string wire;
    Outcome outcome;
    std::string body;
  };
  // Chunk sizes are hexadecimal: 5 covers the first five bytes of the JSON and 14 the other 20,
  // together the 25 that the first row announces. In the row without its CRLF, size 2 covers "ab"
  // and "c" stands where the CRLF is due. The NUL row passes its length, 36, because a plain
  // literal would end at the NUL; keep that number in step with the text.
  const std::vector<Case> cases = {
      {"content length", "POST /p?key=k HTTP/1.1\r\nHost: h\r\nContent-Length: 25\r\n\r\n" + json, Outcome::kRequest, json},
      {"chunked with extension and trailer",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\n{\"ema\r\n14\r\nil\":\"a@example.com\"}\r\n0\r\nX-T: 1\r\n\r\n",
       Outcome::kRequest, json},
      {"gzip body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nContent-Length: " +
                        std::to_string(gz.size()) + "\r\n\r\n" + gz,
       Outcome::kRequest, json},
      {"no body", "GET /p HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kRequest, ""},
      {"both framings", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       Outcome::kBadRequest, ""},
      {"conflicting lengths", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       Outcome::kBadRequest, ""},
      {"signed length", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", Outcome::kBadRequest, ""},
      {"bad chunk size", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Outcome::kBadRequest, ""},
      {"chunk without its CRLF", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       Outcome::kBadRequest, ""},
      {"other transfer coding", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", Outcome::kBadRequest, ""},
      {"brotli", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Encoding: br\r\nContent-Length: 1\r\n\r\nx",
       Outcome::kUnsupportedEncoding, ""},
      {"gzip that is not", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       Outcome::kBadRequest, ""},
      {"relative target", "GET p HTTP/1.1\r\nHost: h\r\n\r\n", Outcome::kBadRequest, ""},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", Outcome::kBadRequest, ""},
      {"folded header", "GET /p HTTP/1.1\r\nHost: h\r\nA: b\r\n c\r\n\r\n", Outcome::kBadRequest, ""},
      {"closed mid-headers", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Len", Outcome::kClosed, ""},
      {"closed mid-body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", Outcome::kClosed, ""},
      {"nothing", "", Outcome::kClosed, ""},
      {"a few empty lines first", "\r\n\r\n\r\nGET /p HTTP/1.1\r\nHost: h\r\n\r\n", Outcome::kRequest, ""},
      {"nine empty lines first", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nGET /p HTTP/1.1\r\nHost: h\r\n\r\n",
       Outcome::kBadRequest, ""},
      {"bare LF in a value", "GET /p HTTP/1.1\r\nHost: h\r\nA: b\nInjected: c\r\n\r\n", Outcome::kBadRequest, ""},
      {"bare CR in a value", "GET /p HTTP/1.1\r\nHost: h\r\nA: b\rc\r\n\r\n", Outcome::kBadRequest, ""},
      {"NUL in a value", std::string("GET /p HTTP/1.1\r\nHost: h\r\nA: b\0c\r\n\r\n", 36), Outcome::kBadRequest, ""},
      {"no Host", "GET /p HTTP/1.1\r\nA: b\r\n\r\n", Outcome::kBadRequest, ""},
      {"two Hosts", "GET /p HTTP/1.1\r\nHost: h\r\nhost: evil\r\n\r\n", Outcome::kBadRequest, ""},
      {"HTTP/1.0 without Host", "GET /p HTTP/1.0\r\n\r\n", Outcome::kRequest, ""},
  };
  for (const Case& c : cases) {
    // The trace puts the row's name into a failure message. The ASSERT below leaves the whole test
    // at the first wrong outcome, so later rows are not run after it.
    SCOPED_TRACE(c.name);
    GeneratedStream stream = Fixed(c.wire);
    HttpRequest request;
    ASSERT_EQ(ReadOne(stream, &request), c.outcome);
    // A body is compared only for accepted requests; the empty body in the other rows is a filler
    // and says nothing about what the reader leaves in request.
    if (c.outcome == Outcome::kRequest) {
      EXPECT_EQ(request.body, c.body);
    }
  }
}

TEST(HttpRequestReaderTest, TargetHeadersAndKeepAlive) {
  GeneratedStream stream = Fixed(
      "POST /a%3Ab/c?key=k%2By+z&x HTTP/1.1\r\nHost: h:1\r\nX-Case:  v \r\n\r\n"
      "\r\nGET http://elsewhere/q HTTP/1.0\r\n\r\n");
  // One reader serves all three reads. Both requests fit in one piece of the stream, so bytes read
  // past the end of the first must be kept for the second.
  HttpRequestReader reader(stream, {});
  HttpRequest request;
  ASSERT_EQ(reader.Read(Clock::now() + std::chrono::seconds(5), std::chrono::seconds(5), &request),
            Outcome::kRequest);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/a:b/c");
  // Plus signs become spaces and %2B becomes a plus, in one pass: k%2By+z gives "k+y z".
  // Unescaping first and then replacing plus signs would give "k y z".
  EXPECT_EQ(request.Param("key"), "k+y z");
  // A name without an equals sign is present with an empty value, which callers can tell from a
  // missing name by the nullopt on the next line.
  EXPECT_EQ(request.Param("x"), "");
  EXPECT_EQ(request.Param("missing"), std::nullopt);
  // The name was sent as X-Case and is found in lower case, and the blanks around the value are
  // gone.
  EXPECT_EQ(request.Header("x-case"), "v");
  EXPECT_TRUE(request.keep_alive);
  // A pipelined second request, after a stray empty line.
  ASSERT_EQ(reader.Read(Clock::now() + std::chrono::seconds(5), std::chrono::seconds(5), &request),
            Outcome::kRequest);
  // The absolute form is cut down to its path, and the missing Host is accepted because the
  // request is HTTP/1.0.
  EXPECT_EQ(request.path, "/q");
  EXPECT_FALSE(request.keep_alive);  // HTTP/1.0 without keep-alive
  // The stream ends exactly between two requests, which counts as a normal close and not as a
  // malformed request.
  EXPECT_EQ(reader.Read(Clock::now() + std::chrono::seconds(5), std::chrono::seconds(5), &request),
            Outcome::kClosed);
}

// The target is what a redirect listener compares and hands on: byte for byte as sent.
TEST(HttpRequestReaderTest, TargetIsKeptAsSentTable) {
  struct Case {
    const char* name;
    std::string line;
    std::string target;
    std::string path;
    std::string query;
  };
  // Only path is decoded; target and query keep their escapes. %74 is "t", so /%74oken has the
  // path /token while its target stays /%74oken, and code that compares targets can tell the two
  // apart. The scheme of an absolute form matches in any case, and a missing path becomes "/".
  const std::vector<Case> cases = {
      {"escapes and plus signs stay", "GET /a%3Ab/c?code=x%2Fy+z&state=s HTTP/1.1",
       "/a%3Ab/c?code=x%2Fy+z&state=s", "/a:b/c", "code=x%2Fy+z&state=s"},
      {"no query", "GET /0123abcd HTTP/1.1", "/0123abcd", "/0123abcd", ""},
      {"empty query", "GET /t? HTTP/1.1", "/t?", "/t", ""},
      {"an escaped path is not unescaped", "GET /%74oken HTTP/1.1", "/%74oken", "/token", ""},
      {"absolute form loses its authority", "GET http://127.0.0.1:9/t?e=1 HTTP/1.1", "/t?e=1", "/t",
       "e=1"},
      {"absolute form without a path", "GET HTTP://h HTTP/1.1", "/", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows hold just the request line; the Host added here is needed, since HTTP/1.1 without one
    // is refused.
    GeneratedStream stream = Fixed(c.line + "\r\nHost: h\r\n\r\n");
    HttpRequest request;
    ASSERT_EQ(ReadOne(stream, &request), Outcome::kRequest);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

TEST(HttpRequestReaderTest, BodiesAreCappedAsSentAndAsInflated) {
  HttpLimits limits;
  limits.max_body_bytes = 1024 * 1024;
  // 64 KiB is 65536 bytes, hexadecimal 10000, which is the chunk size written in front of it
  // below. Change one and the other must follow.
  const std::string filler(64 * 1024, 'x');

  // 30 MiB in 64 KiB chunks, generated as read: the reader stops at the cap.
  GeneratedStream chunked([&](std::size_t offset) -> std::string {
    // The first piece is the head and each later one a whole chunk. Sixteen chunks are exactly 1
    // MiB, so the seventeenth goes over the cap.
    if (offset == 0) return "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The end past 30 MiB lets a reader that ignores the cap finish and fail the test instead of
    // running on.
    if (offset > 30u * 1024 * 1024) return "";
    return "10000\r\n" + filler + "\r\n";
  });
  HttpRequest request;
  EXPECT_EQ(ReadOne(chunked, &request, limits), Outcome::kBodyTooLarge);
  // The outcome alone would also fit a reader that takes in everything and then refuses. The count
  // of bytes taken shows that it stopped early.
  EXPECT_LT(chunked.offered(), 2u * 1024 * 1024);

  // One chunk announcing more than the cap is refused before its data.
  GeneratedStream huge_chunk = Fixed("POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1E00000\r\n");
  // 1E00000 is 31457280 bytes, or 30 MiB. The stream ends right after that line, so a reader that
  // went on to the data would report kClosed instead.
  EXPECT_EQ(ReadOne(huge_chunk, &request, limits), Outcome::kBodyTooLarge);

  // A length over the cap: refused without reading the body or sending 100 Continue.
  GeneratedStream announced = Fixed(
      "POST /p HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 31457280\r\n\r\n");
  EXPECT_EQ(ReadOne(announced, &request, limits), Outcome::kBodyTooLarge);
  // A 100 Continue here would invite the client to send a body that is refused anyway.
  EXPECT_EQ(announced.written(), "");

  // 30 MiB of zeros in a 30 KB gzip body.
  const std::string bomb = Gzip(std::string(30u * 1024 * 1024, '\0'));
  // The compressed body has to be under the cap, or the refusal below could come from
  // Content-Length and would not prove that the inflated size is counted.
  ASSERT_LT(bomb.size(), limits.max_body_bytes);
  GeneratedStream inflating = Fixed("POST /p HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                    std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
  EXPECT_EQ(ReadOne(inflating, &request, limits), Outcome::kBodyTooLarge);

  // Exactly at the cap is fine, in either framing.
  const std::string full(limits.max_body_bytes, 'y');
  const std::string head = "POST /p HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(full.size()) + "\r\n\r\n";
  // The head alone first, as a client waiting for 100 Continue sends it.
  GeneratedStream at_cap([&](std::size_t offset) {
    // Offset 0 gives the head, the offset just after the head gives the whole body, and the offset
    // after both gives the end of the stream.
    return offset == 0 ? head : offset < head.size() + full.size() ? full : std::string();
  });
  ASSERT_EQ(ReadOne(at_cap, &request, limits), Outcome::kRequest);
  EXPECT_EQ(request.body.size(), full.size());
  // The comparison is exact, so the interim response must be sent once and nothing else may be
  // written by the reader.
  EXPECT_EQ(at_cap.written(), "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST(HttpRequestReaderTest, HeaderCountAndSizeAreCapped) {
  HttpLimits limits;
  std::string many = "GET /p HTTP/1.1\r\nHost: h\r\n";
  // The loop runs to max_headers inclusive, so it adds one more line than the limit allows even
  // before Host is counted.
  for (std::size_t i = 0; i <= limits.max_headers; ++i) many += "a: b\r\n";
  GeneratedStream counted = Fixed(many + "\r\n");
  HttpRequest request;
  EXPECT_EQ(ReadOne(counted, &request, limits), Outcome::kHeadersTooLarge);

  // 200,000 headers, generated as read: refused once the header bytes pass the cap.
  GeneratedStream endless([](std::size_t offset) -> std::string {
    if (offset == 0) return "GET /p HTTP/1.1\r\nHost: h\r\n";
    // Each header line is 6 bytes and each piece holds 1000 of them, so the stream would end after
    // about 1,200,000 bytes if nobody refused it.
    if (offset > 200000 * 6) return "";
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "a: b\r\n";
    return many;
  });
  EXPECT_EQ(ReadOne(endless, &request, limits), Outcome::kHeadersTooLarge);
  // Up to twice the cap leaves room for the reader to take in more than it has yet counted, while
  // still ruling out reading to the end.
  EXPECT_LT(endless.offered(), 2 * limits.max_header_bytes);

  // The request line counts towards the header bytes too: this target alone is one byte over the
  // cap, before any header has been seen.
  GeneratedStream long_line = Fixed("GET /" + std::string(limits.max_header_bytes, 'p') + " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(ReadOne(long_line, &request, limits), Outcome::kHeadersTooLarge);
}

// Clients that keep sending: the request deadline holds, and a flood of empty
// lines is refused at once rather than read for ever.
TEST(HttpRequestReaderTest, SteadyTricklesMeetTheDeadline) {
  // One header byte a millisecond, as a slow client sends them.
  GeneratedStream trickle([](std::size_t offset) -> std::string {
    // The head stops inside a header value and no line end follows, so the request can't be
    // completed and only a limit can end the read.
    if (offset == 0) return "POST /p HTTP/1.1\r\nHost: h\r\nX: ";
    // At a millisecond or more per byte, reaching this end takes at least 20 s. A reader that
    // misses its deadline then gets a close, and the test fails instead of hanging.
    if (offset > 20000) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return "a";
  });
  HttpRequestReader reader(trickle, {});
  HttpRequest request;
  const auto start = Clock::now();
  // The first limit is left at 5 s so that the 100 ms for the request is the one that acts. Every
  // read here returns a byte, so a limit that started again with each read would not be reached.
  EXPECT_EQ(reader.Read(Clock::now() + std::chrono::seconds(5), std::chrono::milliseconds(100), &request),
            Outcome::kTimedOut);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_LT(trickle.offered(), 10000u);

  GeneratedStream crlf([](std::size_t offset) -> std::string {
    std::string lines;
    // Each piece is 2048 line ends, or 4096 bytes.
    for (int i = 0; i < 2048; ++i) lines += "\r\n";
    return offset < 100u * 1024 * 1024 ? lines : "";
  });
  EXPECT_EQ(ReadOne(crlf, &request), Outcome::kBadRequest);
  // 64 KiB is sixteen such pieces, far less than the 100 MiB on offer, so the refusal has to come
  // from counting the empty lines and not from a timeout.
  EXPECT_LT(crlf.offered(), 64u * 1024);
}

// A real socket whose client sends part of a request and then nothing.
TEST(HttpRequestReaderTest, StalledClientsMeetTheDeadline) {
  struct Case {
    const char* name;
    std::string sent;
    Outcome outcome;
  };
  // A client that sent nothing counts as closed, while one that began a request counts as timed
  // out. In the last row the chunk size 10 is hexadecimal for 16 bytes, of which two arrive.
  const std::vector<Case> cases = {
      {"idle before a request", "", Outcome::kClosed},
      {"part of the headers", "POST /p HTTP/1.1\r\nHost: x\r\n", Outcome::kTimedOut},
      {"part of the body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", Outcome::kTimedOut},
      {"part of a chunk", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab", Outcome::kTimedOut},
  };
  // Declared before the sockets so that it is destroyed after them; WSACleanup must not run while
  // they are still open.
  WinsockForTest winsock;
  const WinsockSocket quiet = QuietSocket();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = ConnectLoopbackPair();
    // The first row sends an empty string, for which send returns 0, so the same check holds for
    // it.
    ASSERT_EQ(::send(pair.client.get(), c.sent.data(), static_cast<int>(c.sent.size()), 0),
              static_cast<int>(c.sent.size()));
    // Only the server end is moved out. The client end stays open in pair until the row is over,
    // so the reader meets silence and not a close.
    WinsockStream server(std::move(pair.server), quiet.get());
    HttpRequestReader reader(server, {});
    HttpRequest request;
    const auto start = Clock::now();
    // Both limits are 100 ms, so the idle row and the half-sent rows end equally soon, each by the
    // limit that applies to it.
    EXPECT_EQ(reader.Read(Clock::now() + std::chrono::milliseconds(100),
                          std::chrono::milliseconds(100), &request),
              c.outcome);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace nimbus::net::testing
