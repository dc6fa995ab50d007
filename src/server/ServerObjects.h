// The shared objects of a server as its parts borrow them: the connected clients, the file
// index, the known servers and the activity statistics. The server's ServerContext owns them and
// outlives every part that it lends them to. A part that is lent none of one (a null pointer)
// leaves it alone, and its figures read 0.
#pragma once

class ClientRegistry;
class FileIndex;
class ServerList;
class Statistics;

struct ServerObjects {
  ClientRegistry* clients = nullptr;
  FileIndex* files = nullptr;
  ServerList* servers = nullptr;
  Statistics* statistics = nullptr;
};
