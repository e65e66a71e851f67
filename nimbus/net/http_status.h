// Status codes and reason phrases for HTTP replies, and the status each refused request gets.
#pragma once

#include "nimbus/net/http_request_reader.h"

namespace nimbus::net {

// The reason phrase of a status code ("OK", "Not Found", ...); "Status" for one not listed.
const char* ReasonPhrase(int status);

// The status that answers a request the reader refused: 408, 431, 413, 415, else 400.
// kRequest and kClosed get no answer; they map to 400 only so that every value has one.
int RefusalStatus(HttpRequestReader::Outcome outcome);

}  // namespace nimbus::net
