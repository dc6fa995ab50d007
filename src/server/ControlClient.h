// The command side of the control socket: `tessarin-server --control [PATH]
// [COMMAND...]` sends console commands to a running server and prints the
// answers as the console would. With COMMAND it sends that one line; without,
// it reads command lines from standard input until its end (an interactive
// console for a service, with the prompt "> " when the input is a terminal).
// Main thread of a process that serves nothing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The path the server in the working folder listens at: controlSocket of its
// "tessarin.ini"; the system service's /run/tessarin/control when the folder
// has no readable "tessarin.ini". False, with *error, when the file names none.
bool defaultControlPath(std::string* path, std::string* error);

// Runs the client; the exit status: 0 when every command was answered, 2
// after one line on errors when the socket is missing, the server refuses the
// client or closes it, or no answer comes within timeoutMs (silence).
// input: where command lines come from without COMMAND words.
int runControlClient(const std::string& path, const std::vector<std::string>& words, FILE* input, FILE* output,
                     FILE* errors, int timeoutMs = 30000);
