// The server's own record, as clients (0x41 after login) and other servers (UDP) receive it,
// made from the settings. Plain function; the record is then read by every thread.
#pragma once

class ServerRecord;
class ServerSettings;

// Fills own from settings: the own address and TCP port, and, when the settings were read
// from "tessarin.ini", the Name and Description tags (empty texts too); without the file the
// record has no tags.
void fillOwnRecord(const ServerSettings& settings, ServerRecord* own);
