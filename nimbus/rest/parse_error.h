// DescribeParseError: a JSON parse failure told without the input that failed.
#pragma once

#include <string>

namespace flatbuffers {
class Parser;
}  // namespace flatbuffers

namespace nimbus::rest {

// After `parser` failed on `text`: "line L, column C: <kind of error>", then
// ", in field \"F\"" when the text names a field there that the schema declares. The
// parser's own message quotes the input it stopped at (a token, say), so only the
// kind of error is kept. Any thread; reads the parser only.
std::string DescribeParseError(const flatbuffers::Parser& parser, const std::string& text);

}  // namespace nimbus::rest
