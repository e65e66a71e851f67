// Process start-up helpers: console attachment, the command line as UTF-8 arguments, UTF-16 to UTF-8.
#ifndef RUNNER_UTILS_H_
#define RUNNER_UTILS_H_

#include <string>
#include <vector>

// Attaches to the parent's console; without one and under a debugger, creates a
// console. Main thread, once at start-up. Failures are silent.
void AttachOrCreateConsole();

// Creates a console and points standard output and standard error at it, then has
// the engine resynchronise its streams. Does nothing when no console can be made.
// Main thread.
void CreateAndAttachConsole();

// The process arguments after the program path, as UTF-8, in order. An argument that
// cannot be converted becomes an empty string in its place; an unsplittable command
// line gives no arguments. Any thread.
std::vector<std::string> GetCommandLineArguments();

// UTF-8 form of a NUL-terminated UTF-16 string; empty for null, empty or invalid input
// (such as an unpaired surrogate). Any thread.
std::string Utf8FromUtf16(const wchar_t* utf16_string);

#endif  // RUNNER_UTILS_H_
