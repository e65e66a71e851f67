// Start-up helpers: command-line arguments, UTF-16 to UTF-8, and the console cases.
#include "runner/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tessera_driver.h"
#include "win32_ui_testing.h"

namespace {

// Checks the start-up helpers by setting up the Win32 stub, calling a helper and comparing what
// comes back. The argument and conversion cases compare returned values directly. The console
// cases share a fixture, because the helpers can redirect stdout and stderr for the whole process;
// they look for the output in a file that plays the console's screen.
TEST(CommandLineArgumentsTest, Table) {
  struct Case {
    const wchar_t* line;
    std::vector<std::string> want;
  };
  // An array, since a lone surrogate cannot be written as a universal character name. It splits
  // into v, D800 x, y and DC00: v is dropped as the program name and the two broken ones come back
  // empty.
  const wchar_t unpaired[] = {L'v', L' ', 0xD800, L'x', L' ', L'y', L' ', 0xDC00, 0};
  const Case cases[] = {
      {LR"(C:\app\velmora.exe a "b c" "")", {"a", "b c", ""}},
      {unpaired, {"", "y", ""}},  // bad arguments keep their places
      {LR"("C:\Program Files\velmora.exe")", {}},
      {L"velmora.exe \"caf\u00e9 \U0001F600\" x\\\\\"y\"", {"caf\xC3\xA9 \xF0\x9F\x98\x80", "x\\y"}},
  };
  for (const Case& c : cases) {
    win32_stub::SetCommandLine(c.line);
    EXPECT_EQ(GetCommandLineArguments(), c.want);
  }
  win32_stub::SetCommandLine(L"velmora.exe a");
  // The line holds one good argument, so an empty result can come only from the failed split.
  win32_stub::FailNextCommandLineSplitForTesting();
  EXPECT_TRUE(GetCommandLineArguments().empty());
}

TEST(Utf8FromUtf16Test, Conversions) {
  EXPECT_EQ(Utf8FromUtf16(nullptr), "");
  EXPECT_EQ(Utf8FromUtf16(L""), "");
  EXPECT_EQ(Utf8FromUtf16(L"abc"), "abc");
  // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four bytes in UTF-8.
  const wchar_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(Utf8FromUtf16(pair), "\xF0\x9F\x98\x80");
  // One bad unit empties the whole result; the valid letter before it is not kept.
  const wchar_t lone_low[] = {L'a', 0xDE00, 0};
  EXPECT_EQ(Utf8FromUtf16(lone_low), "");
}

// Saves the process's standard streams and puts them back afterwards.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    tessera_driver::Reset();
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora_console_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Just a path: the file is not created here, so its existence later tells whether the screen
    // was opened.
    screen_ = (dir_ / "screen.txt").string();
  }
  ~ConsoleTest() override {
    // Flushed while the test's redirection still holds, or leftover text would spill into the
    // restored streams.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    win32_stub::SetConsoleForTesting({});
    std::filesystem::remove_all(dir_);
  }
  std::string Screen() {
    // Text still in the stdio buffers is not in the file yet, and the file is read through a
    // separate stream.
    std::fflush(stdout);
    std::fflush(stderr);
    std::ifstream in(screen_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  int saved_out_ = -1;
  int saved_err_ = -1;
  std::filesystem::path dir_;
  std::string screen_;
};

TEST_F(ConsoleTest, ParentConsoleIsUsedEvenUnderADebugger) {
  win32_stub::SetConsoleForTesting({true, true, false, screen_});
  AttachOrCreateConsole();
  EXPECT_TRUE(win32_stub::HasConsoleForTesting());
  EXPECT_EQ(win32_stub::AllocConsoleCountForTesting(), 0);
  EXPECT_FALSE(std::filesystem::exists(screen_));
}

TEST_F(ConsoleTest, NoParentAndNoDebuggerMeansNoConsole) {
  win32_stub::SetConsoleForTesting({false, false, false, screen_});
  AttachOrCreateConsole();
  EXPECT_FALSE(win32_stub::HasConsoleForTesting());
  EXPECT_EQ(win32_stub::AllocConsoleCountForTesting(), 0);
}

TEST_F(ConsoleTest, UnderADebuggerANewConsoleTakesBothStreams) {
  win32_stub::SetConsoleForTesting({false, true, false, screen_});
  AttachOrCreateConsole();
  EXPECT_EQ(win32_stub::AllocConsoleCountForTesting(), 1);
  std::printf("to stdout\n");
  std::fprintf(stderr, "to stderr\n");
  std::cout << "via cout" << std::endl;
  const std::string screen = Screen();
  EXPECT_NE(screen.find("to stdout\n"), std::string::npos);
  EXPECT_NE(screen.find("to stderr\n"), std::string::npos);
  EXPECT_NE(screen.find("via cout\n"), std::string::npos);
  // One resync covers both streams.
  EXPECT_EQ(tessera_driver::GetCounters().output_resyncs, 1);
}

TEST_F(ConsoleTest, ConsoleThatCannotBeMadeChangesNothing) {
  win32_stub::SetConsoleForTesting({false, true, true, screen_});
  AttachOrCreateConsole();
  EXPECT_FALSE(win32_stub::HasConsoleForTesting());
  EXPECT_EQ(tessera_driver::GetCounters().output_resyncs, 0);
  EXPECT_FALSE(std::filesystem::exists(screen_));
}

TEST_F(ConsoleTest, UnopenableScreenFallsBackToTheExistingStreams) {
  // The console exists but its screen cannot be opened: the streams stay usable.
  win32_stub::SetConsoleForTesting({false, true, false, ""});
  const std::string out = (dir_ / "out.txt").string();
  ASSERT_NE(std::freopen(out.c_str(), "w", stdout), nullptr);
  // Called directly, which skips the choice between the parent's console, a new one and none.
  CreateAndAttachConsole();
  std::printf("still here\n");
  // Stdout is fully buffered when it goes to a file and stderr is not, so without this flush the
  // second line could land first.
  std::fflush(stdout);
  std::fprintf(stderr, "and here\n");
  std::fflush(stdout);
  std::fflush(stderr);
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "still here\nand here\n") << "stderr follows stdout";
  EXPECT_EQ(tessera_driver::GetCounters().output_resyncs, 1);
}

}  // namespace
