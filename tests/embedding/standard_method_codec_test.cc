// StandardMethodCodec: method calls, envelopes and response processing.
#include "embedding/standard_method_codec.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/embedding/codec_test_util.h"

namespace tessera {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing_util::Hex;
using testing_util::ToHex;

// The codec with the default serializer, which is enough here because these tests use no custom
// types.
const StandardMethodCodec& Codec() { return StandardMethodCodec::GetInstance(); }

// A call is two values one after the other, with no count around them: the name as a string, then
// the arguments. Arguments passed as a null pointer are written as a null value, the 00 after
// "listen", so the second value is present either way.
TEST(StandardMethodCodecTest, MethodCallRoundTrip) {
  MethodCall<EncodableValue> with_args("foo", std::make_unique<EncodableValue>(1));
  std::vector<uint8_t> encoded = *Codec().EncodeMethodCall(with_args);
  EXPECT_EQ(ToHex(encoded), "07 03 66 6F 6F 03 01 00 00 00");
  auto decoded = Codec().DecodeMethodCall(encoded);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->method_name(), "foo");
  ASSERT_NE(decoded->arguments(), nullptr);
  EXPECT_EQ(*decoded->arguments(), EncodableValue(1));

  MethodCall<EncodableValue> without_args("listen", nullptr);
  encoded = *Codec().EncodeMethodCall(without_args);
  EXPECT_EQ(ToHex(encoded), "07 06 6C 69 73 74 65 6E 00");
  decoded = Codec().DecodeMethodCall(encoded);
  ASSERT_NE(decoded, nullptr);
  ASSERT_NE(decoded->arguments(), nullptr);  // a decoded call always has arguments
  EXPECT_TRUE(decoded->arguments()->IsNull());
}

TEST(StandardMethodCodecTest, MethodCallDecodeFailures) {
  // Printed whenever the first value decodes to something other than a string; no call object is
  // returned then.
  const std::string not_a_string = "Invalid method call; method name is not a string.\n";
  const std::string invalid_read = "Invalid read in StandardCodecByteStreamReader\n";
  // The expected text lists the messages in the order they appear. Empty input gives both: the
  // missing type byte is reported first and reads as null, and null is not a string.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string stderr_text;
  } cases[] = {
      {"int name", Hex("03 01 00 00 00 00"), not_a_string},
      {"null name", Hex("00 00"), not_a_string},
      {"empty", {}, invalid_read + not_a_string},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty vector may return null from data(), and a null pointer is not the same input as an
    // empty message. The address of this byte keeps the empty case non-null.
    const uint8_t anchor = 0;
    CaptureStderr();
    auto call = Codec().DecodeMethodCall(c.bytes.empty() ? &anchor : c.bytes.data(), c.bytes.size());
    EXPECT_EQ(GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(call, nullptr);
  }
  // A null pointer with a non-zero length must be turned down without being read. Only the result
  // is checked here, so the captured text is dropped.
  CaptureStderr();
  EXPECT_EQ(Codec().DecodeMethodCall(nullptr, 4), nullptr);
  GetCapturedStderr();
}

// A message that ends after the name still gives a usable call: the failed read is printed and the
// arguments become null. In the second message 01 reads as true, and the two FF bytes after it are
// never interpreted.
TEST(StandardMethodCodecTest, MissingArgumentsReadAsNullAndTrailingBytesAreIgnored) {
  CaptureStderr();
  auto call = Codec().DecodeMethodCall(Hex("07 01 61"));
  EXPECT_EQ(GetCapturedStderr(), "Invalid read in StandardCodecByteStreamReader\n");
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->arguments()->IsNull());

  call = Codec().DecodeMethodCall(Hex("07 01 61 01 FF FF"));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(*call->arguments(), EncodableValue(true));
}

TEST(StandardMethodCodecTest, EnvelopeEncoding) {
  EncodableValue details(EncodableList{EncodableValue(1)});
  EncodableValue result(1.0);
  // A success envelope is 00 and then the result. An error envelope is 01, then code, message and
  // details. An absent result or absent details are written as null, and so is an empty message,
  // as 00 and not as the empty string 07 00. The envelope byte counts for alignment: the double's
  // type byte is at offset 1, so six padding bytes follow.
  struct Case {
    const char* name;
    std::vector<uint8_t> encoded;
    const char* hex;
  } cases[] = {
      {"success without result", *Codec().EncodeSuccessEnvelope(), "00 00"},
      {"success aligns from the envelope byte", *Codec().EncodeSuccessEnvelope(&result),
       "00 06 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"error with empty message", *Codec().EncodeErrorEnvelope("code"), "01 07 04 63 6F 64 65 00 00"},
      {"error with message and details", *Codec().EncodeErrorEnvelope("e", "m", &details),
       "01 07 01 65 07 01 6D 0C 01 03 01 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(c.encoded), ToHex(Hex(c.hex)));
  }
}

// What a MethodResult received.
struct Outcome {
  std::string kind;  // "success", "error", "not implemented" or "" when none
  // Holds the result on success and the details on error. It stays empty when the pointer was
  // null, which keeps "no value" distinct from a value that is null.
  std::optional<EncodableValue> value;
  std::string code;
  std::string message;
};

// Records what arrives through the public MethodResult calls. The call counter is separate from
// the outcome because a second call would overwrite the first and go unnoticed.
class RecordingResult : public MethodResult<EncodableValue> {
 public:
  Outcome outcome;
  int calls = 0;

 protected:
  // Copies the value out of the pointer, so the outcome can be compared after the decoding call
  // has returned.
  void SuccessInternal(const EncodableValue* result) override {
    ++calls;
    outcome.kind = "success";
    if (result) outcome.value = *result;
  }
  void ErrorInternal(const std::string& code, const std::string& message, const EncodableValue* details) override {
    ++calls;
    outcome.kind = "error";
    outcome.code = code;
    outcome.message = message;
    if (details) outcome.value = *details;
  }
  void NotImplementedInternal() override {
    ++calls;
    outcome.kind = "not implemented";
  }
};

// Nulls on the wire are undone on the way in: a null result or null details arrive as a null
// pointer, and a null message as an empty string. A first byte other than 0 or 1, here 2, makes
// the function return false without calling the result.
TEST(StandardMethodCodecTest, DecodeAndProcessResponseEnvelope) {
  EncodableValue details("d");
  EncodableValue value(EncodableList{EncodableValue(5)});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool handled;
    std::string kind;
    std::optional<EncodableValue> value;
    std::string code;
    std::string message;
  } cases[] = {
      {"success with value", *Codec().EncodeSuccessEnvelope(&value), true, "success", value, "", ""},
      {"success with null is none", *Codec().EncodeSuccessEnvelope(), true, "success", std::nullopt, "", ""},
      {"error with empty message", *Codec().EncodeErrorEnvelope("c"), true, "error", std::nullopt, "c", ""},
      {"error with everything", *Codec().EncodeErrorEnvelope("c", "m", &details), true, "error", details, "c", "m"},
      {"unknown envelope byte", Hex("02 00"), false, "", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingResult result;
    EXPECT_EQ(Codec().DecodeAndProcessResponseEnvelope(c.bytes.data(), c.bytes.size(), &result), c.handled);
    // A handled envelope must reach the result exactly once, and an unhandled one not at all.
    EXPECT_EQ(result.calls, c.kind.empty() ? 0 : 1);
    EXPECT_EQ(result.outcome.kind, c.kind);
    EXPECT_EQ(result.outcome.value, c.value);
    EXPECT_EQ(result.outcome.code, c.code);
    EXPECT_EQ(result.outcome.message, c.message);
  }
}

// Unlike an unknown envelope byte, a code or message of the wrong kind raises an exception. It
// comes before the result is called, so a caller that catches it still has an unanswered result.
TEST(StandardMethodCodecTest, ErrorEnvelopeWithWrongKindsThrows) {
  const std::vector<uint8_t> bad[] = {
      Hex("01 03 01 00 00 00 00 00"),  // code is an int
      Hex("01 07 01 63 01 00"),        // message is a bool
  };
  for (const auto& bytes : bad) {
    RecordingResult result;
    // Written as try and catch so that the text of the exception can be checked along with its
    // type.
    try {
      Codec().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &result);
      ADD_FAILURE() << "no exception for " << ToHex(bytes);
    } catch (const std::bad_variant_access& e) {
      EXPECT_STREQ(e.what(), "bad variant access");
    }
    EXPECT_EQ(result.calls, 0);
  }
}

// The text "success+" marks a result that came with a value and "success" one without, so the last
// check also proves that the value was passed on.
TEST(StandardMethodCodecTest, ResultFunctionsForwardOutcomes) {
  std::string seen;
  MethodResultFunctions<EncodableValue> result(
      [&](const EncodableValue* v) { seen = v ? "success+" : "success"; },
      [&](const std::string& code, const std::string& message, const EncodableValue*) { seen = code + message; },
      nullptr);
  std::vector<uint8_t> bytes = *Codec().EncodeErrorEnvelope("x", "y");
  EXPECT_TRUE(Codec().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &result));
  EXPECT_EQ(seen, "xy");
  result.NotImplemented();  // empty handler: ignored
  result.Success(EncodableValue(1));
  EXPECT_EQ(seen, "success+");
}

// Passing null or the default serializer must lead to the same codec object as passing nothing.
TEST(StandardMethodCodecTest, OneCodecPerSerializer) {
  EXPECT_EQ(&Codec(), &StandardMethodCodec::GetInstance(nullptr));
  EXPECT_EQ(&Codec(), &StandardMethodCodec::GetInstance(&StandardCodecSerializer::GetInstance()));
}

}  // namespace
}  // namespace tessera
