// Reason phrases and the statuses of refused requests.
#include "nimbus/net/http_status.h"

namespace nimbus::net {

// Maps status codes to their reason phrases and reader outcomes to status codes by plain switches
// without state. The phrases are string literals, so callers may keep the pointer and must not
// free it.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// An outcome added to the reader later falls into the default and is answered as 400 until it gets
// a case here, and its status needs a phrase above to avoid "Status".
int RefusalStatus(HttpRequestReader::Outcome outcome) {
  switch (outcome) {
    case HttpRequestReader::Outcome::kTimedOut: return 408;
    case HttpRequestReader::Outcome::kHeadersTooLarge: return 431;
    case HttpRequestReader::Outcome::kBodyTooLarge: return 413;
    case HttpRequestReader::Outcome::kUnsupportedEncoding: return 415;
    default: return 400;
  }
}

}  // namespace nimbus::net
