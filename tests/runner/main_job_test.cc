// The main job end to end: velmora runs the example scripts against the local identity emulator.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/runner/process_output.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace {

namespace fs = std::filesystem;

// Runs the velmora executable on example scripts in a child process and judges it by its exit code
// and by what its output must not contain. The fixture gives each test a fresh folder and an
// emulator living in the test's own process, and Run hands both to the child through its
// environment. Run calls within one test share that folder and emulator, while separate tests
// share neither.
class MainJobTest : public ::testing::Test {
 protected:
  MainJobTest() {
    // Process id and test name keep the folders apart: ErrorPathScript in process 4321 uses
    // velmora_main_job_4321_ErrorPathScript.
    dir_ = fs::temp_directory_path() / ("velmora_main_job_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "data");
    velmora::emulator::EmulatorOptions options;
    options.port = 0;
    options.project_id = "velmora-demo";
    emulator_ = std::make_unique<velmora::emulator::IdentityEmulator>(options);
    // A failed start is recorded as a non-fatal failure, so the test body still runs.
    EXPECT_TRUE(emulator_->Start()) << emulator_->error();
  }
  ~MainJobTest() override {
    emulator_->Stop();
    fs::remove_all(dir_);
  }
  using Outcome = velmora::testing::ProcessOutcome;
  // Runs velmora on a script, in the test's folder, with the emulator environment.
  Outcome Run(const std::string& script) {
    const std::string d = dir_.string();
    // The pipe that RunCommand reads carries standard output only, so 2>&1 is what lets the secret
    // checks see standard error too. The single quotes hold as long as no path contains one.
    const std::string command = "cd '" + d + "' && HOME='" + d + "' XDG_DATA_HOME='" + d +
                                "/data' USE_AUTH_EMULATOR=1 AUTH_EMULATOR_PORT=" + std::to_string(emulator_->port()) +
                                " '" VELMORA_EXE "' --script '" + script + "' 2>&1";
    return velmora::testing::RunCommand(command);
  }

  fs::path dir_;
  std::unique_ptr<velmora::emulator::IdentityEmulator> emulator_;
};

// A JWT opens with base64url-encoded JSON, and an opening brace, a double quote and a letter
// encode to eyJ.
void ExpectNoSecrets(const std::string& output) {
  EXPECT_EQ(output.find("correct-horse-42"), std::string::npos);
  EXPECT_EQ(output.find("eyJ"), std::string::npos) << "no JWT in the transcript or the logs";
}

TEST_F(MainJobTest, DefaultScriptThenRestoredUser) {
  const Outcome first = Run(VELMORA_EXAMPLES "/main.vscript");
  ExpectNoSecrets(first.output);
  EXPECT_EQ(first.code, 0) << first.output;
  // A new process in the same folder and against the same emulator, so it can find what the first
  // run left there.
  const Outcome second = Run(VELMORA_EXAMPLES "/restore.vscript");
  ExpectNoSecrets(second.output);
  EXPECT_EQ(second.code, 0) << second.output;
}

TEST_F(MainJobTest, ErrorPathScript) {
  const Outcome run = Run(VELMORA_EXAMPLES "/auth_errors.vscript");
  EXPECT_EQ(run.code, 0) << run.output;
  ExpectNoSecrets(run.output);
  EXPECT_EQ(run.output.find("long-enough-secret"), std::string::npos);
}

TEST_F(MainJobTest, EmailActionsScript) {
  const Outcome run = Run(VELMORA_EXAMPLES "/email_actions.vscript");
  EXPECT_EQ(run.code, 0) << run.output;
  ExpectNoSecrets(run.output);
  for (const char* password : {"first-secret-7", "second-secret-8", "third-secret-9"}) {
    EXPECT_EQ(run.output.find(password), std::string::npos) << password;
  }
  EXPECT_EQ(run.output.find("oobCode="), std::string::npos) << "no mailed link in the clear";
}

// The browser step plays the system browser on the emulator's provider page: no code, state or
// loopback address reaches the transcript.
TEST_F(MainJobTest, ProviderSignInScript) {
  const Outcome run = Run(VELMORA_EXAMPLES "/provider_sign_in.vscript");
  EXPECT_EQ(run.code, 0) << run.output;
  ExpectNoSecrets(run.output);
  EXPECT_EQ(run.output.find("linked-secret-5"), std::string::npos);
  for (const char* part : {"code=", "state=", "sessionId="}) EXPECT_EQ(run.output.find(part), std::string::npos) << part;
}

}  // namespace
