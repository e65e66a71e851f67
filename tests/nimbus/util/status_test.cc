// Tests for Status: success and failure, messages, comparison.
#include "nimbus/util/status.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbus {
namespace {

// Builds a Status from each constructor form and reads it back through its accessors. Zero alone
// counts as success here, so -1 fails just as 25 does, and text passed with code 0 is dropped.
TEST(StatusTest, CodeDecidesAndASuccessCarriesNoMessage) {
  struct Case {
    const char* name;
    Status status;
    bool ok;
    int code;
    const char* message;  // null: none
  };
  const Case cases[] = {
      {"default", Status(), true, 0, nullptr},
      {"code only", Status(37), false, 37, nullptr},
      {"code and message", Status(25, "not here"), false, 25, "not here"},
      {"negative code", Status(-1, "failed"), false, -1, "failed"},
      {"zero drops its message", Status(0, "ignored"), true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.ok(), c.ok);
    EXPECT_EQ(c.status.code(), c.code);
    // Without a message, message() gives empty text while message_or_null() gives null, so the two
    // are checked apart.
    EXPECT_EQ(c.status.message(), c.message != nullptr ? c.message : "");
    if (c.message == nullptr) {
      EXPECT_EQ(c.status.message_or_null(), nullptr);
    } else {
      EXPECT_STREQ(c.status.message_or_null(), c.message);
    }
  }
}

TEST(StatusTest, EqualWhenCodeAndMessageAre) {
  EXPECT_EQ(Status(), Status(0, "dropped"));
  EXPECT_EQ(Status(3, "m"), Status(3, "m"));
  EXPECT_NE(Status(3, "m"), Status(3));
  EXPECT_NE(Status(3), Status(4));
  // A copy survives its source.
  Status copy;
  {
    // The inner scope destroys source before the comparison, so copy has to hold its 100
    // characters by itself.
    Status source(9, std::string(100, 'x'));
    copy = source;
  }
  EXPECT_EQ(copy, Status(9, std::string(100, 'x')));
}

}  // namespace
}  // namespace nimbus
