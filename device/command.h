// Running outside programs and collecting what they print (U_process).
// Each call starts its own process and, except for Monitor_Udev, waits for it
// to end; no state is kept between calls, so any thread may call them.
#pragma once

#include <string>
#include <vector>

// Runs Program (an absolute path, or a name searched in PATH) with the
// blank-separated Parameters as its arguments, without a shell. Output gets
// its standard output as lines, each ended by LF; standard error is dropped.
// Any failure (not found, start failed, output unreadable) gives "".
void _Execute(std::string& Output, const std::string& Program, const std::string& Parameters);

// Fills List with the lines "ls Options Folder" prints; empty when the
// folder is not a directory or ls fails.
void DoLs(std::vector<std::string>& List, const std::string& Options, const std::string& Folder);

// Fills List with the paths in /dev that match the shell pattern, in ls's
// order; empty when none matches or anything fails.
void DoDevLs(std::vector<std::string>& List, const std::string& Pattern);

// Makes Link a symbolic link to Target (ln -s -f), replacing an existing link.
void SetLink(const std::string& Target, const std::string& Link);

// Diagnostic: starts "udevadm monitor --kernel" and reports on standard
// output, for about a second, how many bytes it has sent, then the lines it
// sent. The three parameters are not used.
void Monitor_Udev(std::string& Output, const std::string& Program, const std::string& Parameters);
