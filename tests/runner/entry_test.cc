// The entry: exit codes in-process, and the executable running UI-side scripts end to end.
#include "runner/entry.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tessera_driver.h"
#include "tests/runner/process_output.h"
#include "tessera_ui_script.h"
#include "win32_ui_testing.h"

namespace {

namespace fs = std::filesystem;

// Gives a test its own folder and a cleared driver and message queue, then checks on teardown that
// the test left no engine or window behind. Those two checks see this process only; what Run
// starts lives in a child process.
class EntryTest : public ::testing::Test {
 protected:
  EntryTest() {
    // The process id keeps two runs of this binary at the same time out of each other's files, and
    // the test name separates the tests within one run.
    dir_ = fs::temp_directory_path() / ("velmora_entry_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // wWinMain is called directly too, without the entry that installs the scripted UI side.
    tessera_driver::InstallScriptedUi();
    tessera_driver::Reset();
    win32_stub::ClearMessageQueueForTesting();
  }
  ~EntryTest() override {
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
    EXPECT_EQ(win32_stub::LiveWindowCountForTesting(), 0);
    fs::remove_all(dir_);
  }
  // Replaces a file of the same name, so a loop can reuse one script name. The temporary stream
  // closes at the end of its statement, which puts the text on disk before a child process opens
  // it.
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  using Outcome = velmora::testing::ProcessOutcome;
  // Runs the executable in the test folder (its own data folder and working directory). A run
  // that never ends is stopped after a minute (exit code 124).
  Outcome Run(const std::string& args) {
    const std::string d = dir_.string();
    // The shell parses args as they stand, so a caller quotes its own paths and may use $(...).
    // Because of the cd, a bare file name finds what Write stored, and 2>&1 lets a test search
    // both output streams as one text.
    const std::string command = "cd '" + d + "' && XDG_DATA_HOME='" + d + "' HOME='" + d + "' timeout 60 '" VELMORA_EXE
                                "' " + args + " 2>&1";
    return velmora::testing::RunCommand(command);
  }

  fs::path dir_;
};

TEST_F(EntryTest, ReturnsZeroAfterTheWindowClosesAndOneWhenItCannotBeCreated) {
  const std::string script = Write("close.vscript", "close\n");
  // Widens byte by byte, which is right for an ASCII path only.
  const std::wstring line = L"velmora.exe --script " + std::wstring(script.begin(), script.end());
  win32_stub::SetCommandLine(line.c_str());
  EXPECT_EQ(wWinMain(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(tessera_driver::ScriptResult(), tessera_driver::kScriptPassed);
  EXPECT_EQ(tessera_driver::EntryPointArguments(), (std::vector<std::string>{"--script", script}));
  // A normal return has to balance its COM initialisation, unlike the failed start below.
  EXPECT_EQ(win32_stub::ComInitCountForTesting(), 0);

  // The command line set above still holds for this second start, so the refused view controller
  // is what turns the result into 1.
  tessera_driver::FailNextViewControllerCreate();
  EXPECT_EQ(wWinMain(nullptr, nullptr, nullptr, 0), 1);
  // The counter runs on from the first start, which drew one frame; 2 would mean that the failed
  // start drew one as well.
  EXPECT_EQ(tessera_driver::GetCounters().frames, 1) << "no loop ran for the failed window";
  CoUninitialize();  // the failed start leaves COM initialised, as the process would end
}

TEST_F(EntryTest, CoreScriptPasses) {
  const Outcome run = Run("--script '" VELMORA_EXAMPLES "/core_apps.vscript'");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("script passed"), std::string::npos) << run.output;
}

TEST_F(EntryTest, ScriptFaultsEndTheProcessWithAReason) {
  std::string doubling = "let $a = \"xx\"\n";
  for (int i = 0; i < 20; ++i) doubling += "let $a = [$a, $a]\n";
  struct Case {
    std::string text;
    int code;
    const char* says;
  };
  // Code 2 stands for a script that cannot be parsed, 1 for a step that fails while running. Blank
  // and comment lines count in the reported number, and an unclosed bracket is reported at the
  // line where its step starts.
  const Case cases[] = {
      {"print hi\n\nfrobnicate x\n", 2, "bad.vscript:3: unknown step 'frobnicate'"},
      {"# fine\ncall some.channel [1,\n  2\n", 2, "bad.vscript:2: unclosed bracket"},
      {"let $a = [1, 2 3]\n", 2, "bad.vscript:1: expected ',' or ']'"},
      {"let $a = @12[1]\n", 2, "bad.vscript:1: custom type byte must be 128 to 255"},
      {"expect nothing\n", 2, "bad.vscript:1: expect takes ok, error or reply"},
      {"call nobody.listens []\nexpect ok\n", 1, "bad.vscript:2: no handler on the channel"},
      {"alias core dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi\n"
       "call core.initializeApp [null, null]\nexpect ok\n",
       1, "bad.vscript:3: got"},
      {"alias core dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi\n"
       "call core.initializeApp [null, null]\nexpect error \"wrong-code\"\n",
       1, "expected error \"wrong-code\", got \"app_name_arg unexpectedly null.\""},
      {"timeout 1\nwait quiet.channel\n", 1, "bad.vscript:2: no matching event within 1 s"},
      {"listen no.such.stream\n", 1, "bad.vscript:1: the host refused listen"},
      {"call x.y [$missing]\n", 1, "bad.vscript:1: variable $missing is not set"},
      {"let $a = 99999999999999999999\n", 2, "bad.vscript:1: integer 99999999999999999999 does not fit 64 bits"},
      {"let $a = 0x10\n", 2, "bad.vscript:1: '0x10' is not a decimal number"},
      {"let $a = [1.5, nan]\n", 2, "bad.vscript:1: 'nan' is not a finite number"},
      {doubling, 1, "bad.vscript:19: the value takes 1572862 bytes, more than 1 MiB"},
      {"\xEF\xBB\xBFprint with a byte order mark\n", 0, "script passed"},
  };
  for (const Case& c : cases) {
    Write("bad.vscript", c.text);
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = Run("--script bad.vscript");
    // Well within the driver's own 30 s: every wait ends at the script's bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.text;
    EXPECT_EQ(run.code, c.code) << c.text << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.text << run.output;
  }
  // Also covers the form with an equals sign; a missing file gives 2, like a script that cannot be
  // parsed.
  const Outcome missing = Run("--script=absent.vscript");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.output.find("absent.vscript: cannot be read"), std::string::npos) << missing.output;
}

// A path that is not a readable regular file holding steps, or no path at all, is an unusable
// script: exit code 2 with the path and the reason, never a pass and never a window that stays.
TEST_F(EntryTest, UnusableScriptPathsEndTheProcessWithCodeTwo) {
  Write("empty.vscript", "");
  // The file has to exist under this name, so that the refusal below comes from the invalid byte
  // and not from a missing file.
  Write("bad\xFF.vscript", "close\n");
  struct Case {
    std::string args;
    std::string says;
  };
  // In the last two cases the shell's printf turns octal 377 into the byte 0xFF, which the message
  // must show as the four characters \xFF. Both spellings of the option are tried with no path and
  // with the invalid one.
  const Case cases[] = {
      {"--script '" + dir_.string() + "'", "script " + dir_.string() + ": is not a regular file"},
      {"--script /dev/null", "script /dev/null: is not a regular file"},
      {"--script empty.vscript", "script empty.vscript: holds no steps"},
      {"--script", "script \"\": --script needs a path"},
      {"--script=", "script \"\": --script needs a path"},
      {"--script \"$(printf 'bad\\377.vscript')\"", "script bad\\xFF.vscript: the path is not valid UTF-8"},
      {"--script=\"$(printf 'bad\\377.vscript')\"", "script bad\\xFF.vscript: the path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const Outcome run = Run(c.args);
    // A window that stayed open would be stopped by the timeout and give 124 here.
    EXPECT_EQ(run.code, 2) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    EXPECT_EQ(run.output.find("script passed"), std::string::npos) << c.args << "\n" << run.output;
  }
}

// The star marks a value as secret in the script itself, while the token in $t carries no mark and
// has to be recognised by its form.
TEST_F(EntryTest, TranscriptHidesSecretsAndTokens) {
  Write("s.vscript",
        "let $t = \"eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.sig\"\n"
        "call some.channel [*\"hunter2-password\", $t, \"user@example.com\"]\n");
  const Outcome run = Run("--script s.vscript");
  EXPECT_EQ(run.output.find("hunter2"), std::string::npos) << run.output;
  // Both of the token's first two parts start with these letters, so a leak of either is found.
  EXPECT_EQ(run.output.find("eyJ"), std::string::npos) << run.output;
  // Shows that the call was printed at all; with empty output the two checks above would pass for
  // nothing.
  EXPECT_NE(run.output.find("user@example.com"), std::string::npos) << run.output;
}

}  // namespace
