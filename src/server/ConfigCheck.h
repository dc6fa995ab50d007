// The settings check of the command line (--check): reads "tessarin.ini" in
// the working folder as start-up would, prints every setting with the value
// the server would use, and every problem with its line number. It opens no
// socket, makes no index and writes no file. Main thread, instead of serving.
#pragma once

#include <cstdio>

// Problems that make the check fail: a value that would be misread or refused
// (not a whole number, a switch other than true or false, a value out of range,
// a filter that does not parse, a white-list file that cannot be read, a key
// spelled with blanks). Warnings (unknown keys, entries never read) do not:
// operators' files carry keys of other versions.
// Writes to out; returns 0 when no problem was found and 2 otherwise.
int checkConfiguration(FILE* out, const char* fileName = "tessarin.ini");
