// The mailed-code operations of Auth: looking at a code, resetting a password with one,
// and applying a verify-e-mail or change-of-address code.
#include <memory>
#include <mutex>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/action_code.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/flows/text_arguments.h"
#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/persistence/user_data_persist.h"
#include "nimbus/auth/rpc/reset_password.h"
#include "nimbus/auth/rpc/set_account_info.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/auth/state/current_user.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

constexpr char kPasswordResetRequestType[] = "PASSWORD_RESET";

// Looks `code` up without using it and hands the answer to `finish`, which completes the
// promise; an answer that does not say what the code is for fails. Scheduler job.
template <typename T, typename Finish>
Future<T> ScheduleCodeLookUp(AuthData* data, const Promise<T>& promise, const char* code,
                             Finish finish) {
  auto request = std::make_shared<ResetPasswordRequest>(
      *data->app, data->platform->api_key().c_str(), code);
  ScheduleJob(data, [data, promise, request, finish] {
    ResetPasswordResponse response;
    if (!PerformOrFail(data, *request, response, promise)) return;
    if (response.request_type().empty()) {
      FailIncomplete(promise, "request type");
      return;
    }
    finish(response);
  });
  return promise.future();
}

// Fills `info` from a code lookup; false (after an error log) when an address the
// operation names is missing.
bool FillActionCodeInfo(const ResetPasswordResponse& response, ActionCodeInfo* info) {
  info->operation = ActionCodeOperationFromRequestType(response.request_type());
  if (response.email().empty()) {
    LogError("Auth: the server's answer has no e-mail.");
    return false;
  }
  // Both codes move the account from one address to another: `email` is where it ends
  // up. For a change the service names the account's present address in email and the
  // new one in newEmail; for a recovery it names the address being undone in email and
  // the one restored in newEmail.
  const bool moves = info->operation == ActionCodeOperation::kVerifyAndChangeEmail ||
                     info->operation == ActionCodeOperation::kRecoverEmail;
  if (!moves) {
    info->email = response.email();
    return true;
  }
  if (response.new_email().empty()) {
    LogError("Auth: the server's answer has no new e-mail.");
    return false;
  }
  info->email = response.new_email();
  info->previous_email = response.email();
  return true;
}

// Folds a setAccountInfo answer into the current user when it is that user's account, as
// a reload would (what the answer lacks, such as the phone number and times, stays);
// true when it did. Scheduler thread.
bool ApplyToCurrentUser(AuthData* data, const SetAccountInfoResponse& response) {
  AccountInfoResult account;
  {
    PlainLock lock(data->user_mutex);
    if (data->user_record == nullptr || data->user_record->uid != response.local_id()) {
      return false;
    }
    account.record = *data->user_record;
  }
  // The reload checks the uid again under its own lock.
  account.valid = true;
  account.record.email = response.email();
  account.record.display_name = response.display_name();
  account.record.photo_url = response.photo_url();
  account.record.is_email_verified = response.email_verified();
  account.record.has_password = response.has_password();
  account.providers = ProviderFields(response.provider_user_infos());
  return ReloadCurrentUser(data, response.local_id(), account) == kAuthErrorNone;
}

}  // namespace

Future<std::string> Auth::VerifyPasswordResetCode(const char* code) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<std::string> promise(data, kAuthFn_VerifyPasswordResetCode);
  if (IsEmpty(code)) {
    promise.Fail(kAuthErrorInvalidActionCode);
    return promise.future();
  }
  return ScheduleCodeLookUp(data, promise, code, [promise](const ResetPasswordResponse& response) {
    if (response.request_type() != kPasswordResetRequestType) {
      promise.Fail(kAuthErrorInvalidActionCode);
      return;
    }
    if (response.email().empty()) {
      FailIncomplete(promise, "e-mail");
      return;
    }
    promise.Complete(response.email());
  });
}

Future<void> Auth::ConfirmPasswordReset(const char* code, const char* new_password) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<void> promise(data, kAuthFn_ConfirmPasswordReset);
  if (IsEmpty(code)) {
    promise.Fail(kAuthErrorInvalidActionCode);
    return promise.future();
  }
  if (IsEmpty(new_password)) {
    promise.Fail(kAuthErrorMissingPassword);
    return promise.future();
  }
  auto request = std::make_shared<ResetPasswordRequest>(
      *data->app, data->platform->api_key().c_str(), code, new_password);
  // The signed-in user, whoever it is, keeps its session: the new password only counts
  // at the next sign-in.
  ScheduleJob(data, [data, promise, request] {
    PerformAndComplete<ResetPasswordResponse>(data, *request, promise);
  });
  return promise.future();
}

Future<ActionCodeInfo> Auth::CheckActionCode(const char* code) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<ActionCodeInfo> promise(data, kAuthFn_CheckActionCode);
  if (IsEmpty(code)) {
    promise.Fail(kAuthErrorInvalidActionCode);
    return promise.future();
  }
  return ScheduleCodeLookUp(data, promise, code, [promise](const ResetPasswordResponse& response) {
    ActionCodeInfo info;
    if (!FillActionCodeInfo(response, &info)) {
      promise.Fail(kAuthErrorFailure);
      return;
    }
    promise.Complete(info);
  });
}

Future<void> Auth::ApplyActionCode(const char* code) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<void> promise(data, kAuthFn_ApplyActionCode);
  if (IsEmpty(code)) {
    promise.Fail(kAuthErrorInvalidActionCode);
    return promise.future();
  }
  std::shared_ptr<SetAccountInfoRequest> request =
      SetAccountInfoRequest::CreateApplyActionCodeRequest(
          *data->app, data->platform->api_key().c_str(), code);
  ScheduleJob(data, [data, promise, request] {
    SetAccountInfoResponse response;
    if (!PerformOrFail(data, *request, response, promise)) return;
    // Without the account's uid nobody can tell whose user the answer would change.
    if (!response.has_account()) {
      FailIncomplete(promise, "account");
      return;
    }
    // The code names its own account, which need not be the signed-in one (or anyone's
    // in this process). The same user with new details: the ID-token listeners hear of
    // it, as after a linking; the auth state is unchanged.
    if (ApplyToCurrentUser(data, response)) {
      NotifyIdTokenListeners(data);
      StoreCurrentUser(data);
    }
    promise.Complete();
  });
  return promise.future();
}

Future<std::string> Auth::VerifyPasswordResetCodeLastResult() {
  return LastResultOf<std::string>(auth_data(), kAuthFn_VerifyPasswordResetCode);
}
Future<void> Auth::ConfirmPasswordResetLastResult() {
  return LastResultOf<void>(auth_data(), kAuthFn_ConfirmPasswordReset);
}
Future<ActionCodeInfo> Auth::CheckActionCodeLastResult() {
  return LastResultOf<ActionCodeInfo>(auth_data(), kAuthFn_CheckActionCode);
}
Future<void> Auth::ApplyActionCodeLastResult() {
  return LastResultOf<void>(auth_data(), kAuthFn_ApplyActionCode);
}

}  // namespace nimbus::auth
