#pragma once

// A command-line program and its console: its arguments in UTF-8, its output in UTF-8 without
// newline translation, and whether standard error is a terminal to draw a progress line on.

#include <string>
#include <vector>

namespace cornice::platform {

// The program's arguments in UTF-8 (argv itself on POSIX; on Windows argv is in the ANSI code
// page, which cannot hold every name, so the arguments are read again as UTF-16).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes standard output and standard error take UTF-8 bytes as they are: on Windows, the
// console shows them as UTF-8 and "\n" is not turned into "\r\n". Nothing to do on POSIX.
void UseUTF8Console();

// True when standard error is a terminal that understands the sequences which redraw a line
// ("\r", "\033[K"); on Windows a console, switched to those sequences here.
bool StandardErrorIsTerminal();

}  // namespace cornice::platform
