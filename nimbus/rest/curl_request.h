// One active transfer on the multi handle: its options and its completion.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "nimbus/rest/controller_state.h"
#include "nimbus/rest/curl_handles.h"

namespace nimbus::rest {

class Request;
class Response;
class TransportCurl;

// Used by whichever thread drives the multi handle (the caller's own, then maybe
// the background thread), from the start to the completion. The easy handle,
// request, response and transport belong to the waiting caller; the record only
// borrows them until Complete, after which it touches none of them.
class CurlRequest {
 public:
  CurlRequest(CURLM* multi, CURL* easy, TransportCurl* transport, Request* request,
              Response* response, std::shared_ptr<ControllerState> controller);
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // Sets every option on the easy handle; each failing step is logged. False on a
  // setup error, whose libcurl code is then stored in the response.
  bool Configure(const std::string& ca_bundle);
  // Adds the easy handle to the multi handle; false (setup error) on failure.
  bool Activate();

  // Logs, at debug level, why libcurl ended the transfer when it did not succeed.
  void LogResult(CURLcode result) const;

  void MarkCanceled() { canceled_ = true; }
  void MarkTimedOut() { timed_out_ = true; }

  // Copies libcurl's byte counts into the controller, if there is one.
  void UpdateProgress();

  // Takes the easy handle off the multi handle, after a last progress update.
  // Needs the multi handle, unlike the rest of Complete. Idempotent.
  void Detach();
  // Ends the transfer: detaches the easy handle, then marks both halves by the
  // completion rules (canceled: 204 and failed; timed out: 408 and failed; else
  // completed) and releases the waiting caller. Once only.
  void Complete();

  CURL* easy() const { return easy_; }
  Response* response() const { return response_; }
  TransportCurl* transport() const { return transport_; }

 private:
  template <typename Value>
  void SetOption(const char* step, CURLoption option, Value value);
  bool ReadWholeBody();

  CURLM* multi_;
  CURL* easy_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  CURLcode err_code_ = CURLE_OK;
  CurlSlistPtr header_list_;
  Request* request_;
  Response* response_;
  std::shared_ptr<ControllerState> controller_;
  TransportCurl* transport_;
  bool in_multi_ = false;
  bool canceled_ = false;
  bool timed_out_ = false;
};

}  // namespace nimbus::rest
