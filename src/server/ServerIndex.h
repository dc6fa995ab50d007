// The file index the settings describe: its kind, white list, limits and filters. Called by
// serverMain on the main thread, before other threads use the index.
#pragma once

class ClientActivity;
class ConsolePrinter;
class FileIndex;
class ServerSettings;
class tz_log_sink;

// A new file index (owned by the caller; sized later with init) of the kind that settings.indexType
// names, with settings.whiteFile read into its white list when that key is present, the
// settings' limits on offers and searches, and settings.filters added (each echoed to out, or
// "Bad filter: <text>" for one that does not parse). It counts its offers in activity and
// reports a full index to log.
FileIndex* makeServerIndex(const ServerSettings& settings, ConsolePrinter& out, ClientActivity* activity,
                           tz_log_sink* log);
