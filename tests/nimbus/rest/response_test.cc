// Request and Response objects without a network: headers, status lines, bodies.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "nimbus/rest/request.h"
#include "nimbus/rest/response.h"

namespace nimbus::rest {
namespace {

// Plays the part of a transport for Request and Response, with no socket involved. Header lines go
// in through Feed one at a time, body chunks through ProcessBody, and MarkCompleted or MarkFailed
// ends the exchange; the tests then read the result back through the accessors. Upload data
// travels the other way, out of a Request through ReadBody. The objects are built inside the
// tests, so no state carries over between them.
bool Feed(Response& response, const std::string& line) {
  return response.ProcessHeader(line.data(), line.size());
}

TEST(ResponseTest, StatusLines) {
  struct Case {
    const char* line;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/1.1 400 Bad Request\r\n", 400},
      {"HTTP/1.0 404 Not Found\r\n", 404},
      {"HTTP/1.1 503\r\n", 503},
      {"garbage\r\n", 0},
      {"HTTP/x 200 OK\r\n", 0},
  };
  for (const Case& c : cases) {
    Response response;
    // A line that does not parse is still accepted: ProcessHeader returns true and the status
    // stays 0, as with "garbage".
    EXPECT_TRUE(Feed(response, c.line));
    EXPECT_EQ(response.status(), c.status) << c.line;
    EXPECT_FALSE(response.header_completed()) << c.line;
  }
}

TEST(ResponseTest, HeadersAreTrimmedAndFirstOccurrenceWins) {
  Response response;
  // The second X-Plain line must not replace "one", and blanks are cut from both ends of the name
  // and of the value but kept inside it.
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "X-Plain: one\r\n",
                           " \tX-Spaced \t:\t two words \v\f\r\n", "X-Plain: again\r\n",
                           "X-Empty:\r\n", "X-Colon: a:b\r\n"}) {
    ASSERT_TRUE(Feed(response, line));
  }
  const std::map<std::string, std::string> expected = {
      {"X-Colon", "a:b"}, {"X-Empty", ""}, {"X-Plain", "one"}, {"X-Spaced", "two words"}};
  EXPECT_EQ(response.headers(), expected);
  EXPECT_FALSE(response.header_completed());
  // The bare line end is what completes the header; it says nothing about the body, which stays
  // open.
  ASSERT_TRUE(Feed(response, "\r\n"));
  EXPECT_TRUE(response.header_completed());
  EXPECT_FALSE(response.body_completed());
}

TEST(ResponseTest, DateHeaderSetsServerTimestamp) {
  Response response;
  ASSERT_TRUE(Feed(response, "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
  ASSERT_TRUE(Feed(response, "Date: Mon, 07 Nov 1994 08:49:37 GMT\r\n"));
  // Neither a repeated Date nor a lower-case one may move the timestamp, which stays at the first
  // date, 784111777 seconds after the epoch.
  ASSERT_TRUE(Feed(response, "date: Tue, 08 Nov 1994 08:49:37 GMT\r\n"));
  EXPECT_EQ(response.server_timestamp(), 784111777);
  response.MarkCompleted();
  EXPECT_EQ(response.server_timestamp(), 784111777);
  EXPECT_TRUE(response.header_completed());
  EXPECT_TRUE(response.body_completed());
}

TEST(ResponseTest, CompletionTimeWithoutOrWithBadDate) {
  for (const char* date : {"", "Date: not a date\r\n"}) {
    Response response;
    if (*date != '\0') {
      ASSERT_TRUE(Feed(response, date));
    }
    // With no usable Date the timestamp comes from the clock at completion, so it must lie between
    // two readings taken around the call.
    const std::int64_t before = std::time(nullptr);
    response.MarkCompleted();
    EXPECT_GE(response.server_timestamp(), before) << date;
    EXPECT_LE(response.server_timestamp(), std::time(nullptr)) << date;
  }
}

TEST(ResponseTest, MarkFailedClearsFlags) {
  Response response;
  response.MarkCompleted();
  response.MarkFailed();
  EXPECT_FALSE(response.header_completed());
  EXPECT_FALSE(response.body_completed());
}

TEST(ResponseTest, BodyChunksJoinOnRead) {
  Response response;
  ASSERT_TRUE(response.ProcessBody("{\"a\":", 5));
  ASSERT_TRUE(response.ProcessBody("1}", 2));
  EXPECT_EQ(response.body(), "{\"a\":1}");
  ASSERT_TRUE(response.ProcessBody("\n", 1));
  const char* data = nullptr;
  std::size_t size = 0;
  // The body was already read once before the last chunk came, so a joined copy kept from that
  // read must not hide the new byte.
  response.GetBody(&data, &size);
  EXPECT_EQ(std::string(data, size), "{\"a\":1}\n");
}

TEST(ResponseTest, OversizedRepliesAreRefused) {
  Response response;
  // The limit has to divide by four: the chunks then fill it exactly and the single byte after
  // them is one too many.
  const std::string chunk(Response::kMaxBodyBytes / 4, 'x');
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(response.ProcessBody(chunk.data(), chunk.size()));
  EXPECT_FALSE(response.ProcessBody("x", 1));

  Response headers;
  const std::string line = "X-Big: " + std::string(1000, 'y') + "\r\n";
  bool refused = false;
  // A line is 7 + 1000 + 2 = 1009 bytes, and the loop feeds more than the limit. The name repeats,
  // so the limit must count bytes received, not headers kept.
  for (std::size_t total = 0; total <= Response::kMaxHeaderBytes + line.size(); total += line.size()) {
    refused = refused || !Feed(headers, line);
  }
  EXPECT_TRUE(refused);
}

TEST(RequestTest, DefaultsAndHeaders) {
  Request request;
  EXPECT_EQ(request.method(), "GET");
  EXPECT_EQ(request.timeout_ms(), 300000);
  EXPECT_FALSE(request.completed());
  request.add_header("X-Twice", "first");
  request.add_header("X-Twice", "second");
  request.add_header("A-First", "a");
  const std::map<std::string, std::string> expected = {{"A-First", "a"}, {"X-Twice", "first"}};
  EXPECT_EQ(request.headers(), expected);
  request.MarkCompleted();
  EXPECT_TRUE(request.completed());
  request.MarkFailed();
  EXPECT_FALSE(request.completed());
}

TEST(RequestTest, ReadBodyFollowsCursorAndResets) {
  Request request;
  request.set_post_fields("hello world");
  EXPECT_EQ(request.body_size(), 11u);
  char buffer[8];
  // Starts out true so that the check below proves ReadBody wrote false.
  bool abort = true;
  EXPECT_EQ(request.ReadBody(buffer, 5, &abort), 5u);
  EXPECT_FALSE(abort);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // The cursor stands at 5 of 11, so 6 bytes remain although the buffer takes 8; the next read
  // returns 0.
  EXPECT_EQ(request.ReadBody(buffer, sizeof(buffer), &abort), 6u);
  EXPECT_EQ(std::string(buffer, 6), " world");
  EXPECT_EQ(request.ReadBody(buffer, sizeof(buffer), &abort), 0u);
  // Setting a new body rewinds the cursor, and the explicit length keeps the bytes after the
  // embedded zero.
  request.set_post_fields("ab\0cd", 5);
  EXPECT_EQ(request.ReadBody(buffer, sizeof(buffer), &abort), 5u);
  EXPECT_EQ(std::string(buffer, 5), std::string("ab\0cd", 5));
  request.set_post_fields(nullptr);
  EXPECT_EQ(request.body_size(), 0u);
}

}  // namespace
}  // namespace nimbus::rest
