// HTTP/1.1 request parsing with every growing buffer capped.
#include "nimbus/net/http_request_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace nimbus::net {
namespace {

// Turns the bytes of a stream into one HTTP request per call of Read, keeping what lies beyond it
// in buffer_ for the next call. Fill is the one place that takes bytes from the stream; Need and
// Line call it until buffer_ holds a given count or a whole line. Read and ReadChunked then parse
// at the front of buffer_ and erase what they have used, so index 0 is where parsing goes on. A
// refusal can leave buffer_ in the middle of a request, which is why the reader cannot continue
// after one.
constexpr std::size_t kMaxChunkLine = 1024;
// Empty lines tolerated before a request line; a client sending only those is refused.
constexpr int kMaxEmptyLines = 8;

std::string Lower(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char, which bytes from 0x80 up are
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // The range test comes first because strchr also finds the terminating NUL, so a zero byte
    // would otherwise be judged by the separator list.
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes (and '+' as a space when `plus`); malformed escapes stay as they are.
std::string Decode(const std::string& text, bool plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" and
    // "%zz" are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (plus && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string HttpRequest::Header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return "";
}

std::optional<std::string> HttpRequest::Param(const std::string& name) const {
  return QueryParam(query, name);
}

// Splits the raw query at '&' and '=' before decoding, so an escaped %26 or %3D stays part of a
// name or value. The first match wins when a name is repeated, and a name without '=' yields an
// empty string rather than nullopt.
std::optional<std::string> QueryParam(const std::string& query, const std::string& name) {
  std::size_t start = 0;
  // With "a=1&b" the pairs start at 0 and 4; then start becomes 6, past the size of 5, and the
  // loop ends. Equality is still allowed in, so an empty query is looked at as one empty pair.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (Decode(pair.substr(0, eq), true) == name) {
      return eq == std::string::npos ? "" : Decode(pair.substr(eq + 1), true);
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool HttpRequestReader::Fill(ByteStream::Clock::time_point deadline, bool* timed_out) {
  // A client that keeps sending must still meet the deadline.
  if (ByteStream::Clock::now() >= deadline) {
    *timed_out = true;
    return false;
  }
  char chunk[16 * 1024];
  const long n = stream_.Read(chunk, sizeof chunk, deadline);
  if (n > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  *timed_out = n == ByteStream::kTimedOut;
  return false;
}

bool HttpRequestReader::Need(std::size_t count, ByteStream::Clock::time_point deadline,
                             bool* timed_out) {
  // Bytes left from an earlier Fill count too, so this may return without reading. buffer_ can end
  // up longer than `count`; callers must take just their part.
  while (buffer_.size() < count) {
    if (!Fill(deadline, timed_out)) return false;
  }
  return true;
}

std::size_t HttpRequestReader::Line(std::size_t cap, ByteStream::Clock::time_point deadline,
                                    bool* timed_out, bool* too_long) {
  for (;;) {
    const std::size_t end = buffer_.find("\r\n");
    if (end != std::string::npos && end <= cap) return end;
    // No CRLF in cap + 2 bytes proves the line too long. With a cap of 1024, 1025 bytes may still
    // end in the CR of a full-length line whose LF has yet to come, so one more read is allowed.
    if (end != std::string::npos || buffer_.size() > cap + 1) {
      *too_long = true;
      return std::string::npos;
    }
    if (!Fill(deadline, timed_out)) return std::string::npos;
  }
}

// Decodes chunks into `body` until the zero-size chunk, then consumes the trailer so that buffer_
// starts at the next request. Expects `body` to be empty at the start; its size is what the body
// cap is measured against.
HttpRequestReader::Outcome HttpRequestReader::ReadChunked(ByteStream::Clock::time_point deadline,
                                                          std::string* body) {
  bool timed_out = false;
  bool too_long = false;
  const auto failed = [&] {
    return timed_out ? Outcome::kTimedOut : too_long ? Outcome::kBadRequest : Outcome::kClosed;
  };
  for (;;) {
    const std::size_t end = Line(kMaxChunkLine, deadline, &timed_out, &too_long);
    if (end == std::string::npos) return failed();
    // A chunk extension after ';' is dropped: "1A;x=y" leaves "1A", which the loop below turns
    // into 1 * 16 + 10 = 26.
    std::string size_text = Trim(buffer_.substr(0, buffer_.find(';') < end ? buffer_.find(';') : end));
    buffer_.erase(0, end + 2);
    // Fifteen hex digits stay below 2^60, so the sum cannot overflow a 64-bit size and `size + 2`
    // further down cannot wrap.
    if (size_text.empty() || size_text.size() > 15) return Outcome::kBadRequest;
    std::size_t size = 0;
    for (char c : size_text) {
      if (HexValue(c) < 0) return Outcome::kBadRequest;
      size = size * 16 + static_cast<std::size_t>(HexValue(c));
    }
    if (size == 0) break;
    // Compared by subtraction, which cannot underflow because body never grows past the cap.
    // Checking before Need means an oversized chunk is refused on its announced size, without
    // buffering it.
    if (size > limits_.max_body_bytes - body->size()) return Outcome::kBodyTooLarge;
    // The two extra bytes are the CRLF that closes the chunk data; if they are anything else, the
    // announced size and the data disagree.
    if (!Need(size + 2, deadline, &timed_out)) return failed();
    if (buffer_.compare(size, 2, "\r\n") != 0) return Outcome::kBadRequest;
    body->append(buffer_, 0, size);
    buffer_.erase(0, size + 2);
  }
  // Trailer fields are read and dropped, within the header cap.
  std::size_t trailer_bytes = 0;
  for (;;) {
    const std::size_t end = Line(limits_.max_header_bytes, deadline, &timed_out, &too_long);
    if (end == std::string::npos) return too_long ? Outcome::kHeadersTooLarge : failed();
    buffer_.erase(0, end + 2);
    if (end == 0) return Outcome::kRequest;
    // Line caps a single trailer line, so the running total is needed to stop a long series of
    // short ones.
    trailer_bytes += end + 2;
    if (trailer_bytes > limits_.max_header_bytes) return Outcome::kHeadersTooLarge;
  }
}

HttpRequestReader::Outcome HttpRequestReader::Read(ByteStream::Clock::time_point idle_deadline,
                                                   ByteStream::Clock::duration request_timeout,
                                                   HttpRequest* request) {
  *request = HttpRequest{};
  bool timed_out = false;
  while (buffer_.empty()) {
    // Nothing of a request has arrived yet, so an idle timeout is reported as kClosed just like a
    // real close, and the caller has nothing to answer.
    if (!Fill(idle_deadline, &timed_out)) return Outcome::kClosed;
  }
  // From the first byte on, empty lines included, the request has its deadline.
  const auto deadline = ByteStream::Clock::now() + request_timeout;
  const auto failed = [&] { return timed_out ? Outcome::kTimedOut : Outcome::kClosed; };
  // A few empty lines between requests are tolerated, as the protocol asks.
  for (int empty_lines = 0;;) {
    while (buffer_.rfind("\r\n", 0) == 0) {
      buffer_.erase(0, 2);
      if (++empty_lines > kMaxEmptyLines) return Outcome::kBadRequest;
    }
    // A lone "\r" may be the first half of another empty line, so it takes one more read to tell.
    if (!buffer_.empty() && buffer_ != "\r") break;
    if (!Fill(deadline, &timed_out)) return failed();
  }

  std::size_t head_end;
  std::size_t searched = 0;  // a client sending a byte at a time must not cost a rescan each
  while ((head_end = buffer_.find("\r\n\r\n", searched)) == std::string::npos) {
    if (buffer_.size() > limits_.max_header_bytes) return Outcome::kHeadersTooLarge;
    // Steps back three bytes because the four-byte terminator may be split between reads: after
    // "...\r\n\r" the next byte can complete it.
    searched = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
    if (!Fill(deadline, &timed_out)) return failed();
  }
  // The loop above checks the size only while the terminator is missing, so a head that arrived
  // complete in one read is measured here.
  if (head_end + 4 > limits_.max_header_bytes) return Outcome::kHeadersTooLarge;
  // Keeps the CRLF of the last line, so each line in `head` ends in one and the searches below
  // find it. Without header fields, head is just the request line and the field loop does not run.
  const std::string head = buffer_.substr(0, head_end + 2);
  buffer_.erase(0, head_end + 4);

  // Request line.
  std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed; a third would make it unclear where the target ends.
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
    return Outcome::kBadRequest;
  }
  request->method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (!IsToken(request->method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return Outcome::kBadRequest;
  }
  for (const char* scheme : {"http://", "https://"}) {
    if (Lower(target.substr(0, std::strlen(scheme))) == scheme) {
      const std::size_t slash = target.find('/', std::strlen(scheme));
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
  }
  if (target.empty() || target[0] != '/') return Outcome::kBadRequest;
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F) return Outcome::kBadRequest;
  }
  const std::size_t question = target.find('?');
  request->target = target;
  // The query is split off before decoding, so an escaped %3F stays in the path instead of
  // starting a query.
  request->path = Decode(target.substr(0, question), false);
  if (question != std::string::npos) request->query = target.substr(question + 1);

  // Header fields.
  for (std::size_t start = line_end + 2; start < head.size(); start = line_end + 2) {
    line_end = head.find("\r\n", start);
    const std::string field = head.substr(start, line_end - start);
    const std::size_t colon = field.find(':');
    // The token test also refuses a space before the colon and a continuation line that starts
    // with a blank.
    if (colon == std::string::npos || !IsToken(field.substr(0, colon))) return Outcome::kBadRequest;
    if (request->headers.size() == limits_.max_headers) return Outcome::kHeadersTooLarge;
    // A lone CR or LF could end the field for another reader; NUL ends C strings.
    if (field.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      return Outcome::kBadRequest;
    }
    request->headers.emplace_back(Lower(field.substr(0, colon)), Trim(field.substr(colon + 1)));
  }
  // HTTP/1.1 names its host exactly once; two names leave it to whoever reads first.
  const auto hosts = std::count_if(request->headers.begin(), request->headers.end(),
                                   [](const auto& header) { return header.first == "host"; });
  if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return Outcome::kBadRequest;

  const std::string connection = Lower(request->Header("connection"));
  // HTTP/1.1 connections persist unless told to close, HTTP/1.0 ones close unless told to stay
  // open.
  request->keep_alive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                              : connection.find("keep-alive") != std::string::npos;

  std::optional<std::size_t> length;
  bool chunked = false;
  for (const auto& [name, value] : request->headers) {
    if (name == "transfer-encoding") {
      // Only a single plain "chunked" is accepted; a list such as "gzip, chunked" or a second such
      // header is refused.
      if (Lower(value) != "chunked" || chunked) return Outcome::kBadRequest;
      chunked = true;
    } else if (name == "content-length") {
      // Eighteen digits fit in 64 bits, so stoull neither throws nor wraps. Checking for digits
      // first matters because stoull would accept a sign or stop at trailing text.
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return Outcome::kBadRequest;
      }
      const std::size_t parsed = std::stoull(value);
      // A repeated length is tolerated only when the values agree; otherwise the end of the body
      // would be ambiguous.
      if (length && *length != parsed) return Outcome::kBadRequest;
      length = parsed;
    }
  }
  // Both framings at once is the shape of request smuggling.
  if (chunked && length) return Outcome::kBadRequest;
  if (length && *length > limits_.max_body_bytes) return Outcome::kBodyTooLarge;

  const std::string encoding = Lower(request->Header("content-encoding"));
  const bool inflate = encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate";
  if (!inflate && !encoding.empty() && encoding != "identity") {
    return Outcome::kUnsupportedEncoding;
  }

  const bool has_body = chunked || (length && *length > 0);
  // Sent after the length and encoding checks, so a client is not invited to send a body already
  // known to be refused. Bytes in buffer_ mean the client did not wait, and the interim reply is
  // left out.
  if (has_body && Lower(request->Header("expect")) == "100-continue" && buffer_.empty()) {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!stream_.Write(kContinue, sizeof kContinue - 1, deadline)) return Outcome::kClosed;
  }
  std::string body;
  if (chunked) {
    const Outcome outcome = ReadChunked(deadline, &body);
    if (outcome != Outcome::kRequest) return outcome;
  } else if (length) {
    if (!Need(*length, deadline, &timed_out)) return failed();
    body = buffer_.substr(0, *length);
    buffer_.erase(0, *length);
  }
  // The cap holds twice: the body met it as received, and Inflate applies it again to the output.
  // An empty body is passed on as it is, since there is no compressed stream to open.
  if (inflate && !body.empty()) {
    bool too_large = false;
    std::optional<std::string> inflated = Inflate(body, limits_.max_body_bytes, &too_large);
    if (too_large) return Outcome::kBodyTooLarge;
    if (!inflated) return Outcome::kBadRequest;
    body = std::move(*inflated);
  }
  request->body = std::move(body);
  return Outcome::kRequest;
}

std::optional<std::string> Inflate(const std::string& compressed, std::size_t cap, bool* too_large) {
  *too_large = false;
  z_stream z{};
  // 15 + 32: a zlib or a gzip header, told apart by the stream itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16 * 1024];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - z.avail_out;
    // Checked before appending, so `out` never exceeds the cap and a highly compressed body costs
    // at most one chunk of extra output.
    if (out.size() + produced > cap) {
      *too_large = true;
      inflateEnd(&z);
      return std::nullopt;
    }
    out.append(chunk, produced);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated input
  }
  // Requires the end of the stream and no input left over, so truncated data, trailing bytes and a
  // second gzip member are all refused.
  const bool complete = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) return std::nullopt;
  return out;
}

}  // namespace nimbus::net
