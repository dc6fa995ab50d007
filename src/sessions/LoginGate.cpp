// Connections waiting to log in; see LoginGate.h.
#include "sessions/LoginGate.h"

#include "sessions/Connection.h"

LoginGate::LoginGate(const LoginLimits& limits, LoginRefusals* refusals) : limits_(limits), refusals_(refusals) {}

bool LoginGate::hasRoomFor(uint32_t address) {
  tz_lock_guard guard(lock);
  auto found = perAddress.find(address);
  // An address with no entry has nobody waiting. With maxWaitingPerAddress at 8, a ninth
  // connection is refused while 8 wait.
  if (found == perAddress.end() || found->second < limits_.maxWaitingPerAddress) return true;
  refusals_->addressWaitingFull++;
  return false;
}

void LoginGate::admit(Connection* connection, uint32_t address, uint32_t now) {
  if (connection == nullptr) return;
  tz_lock_guard guard(lock);
  // A repeated admit keeps the first deadline and counts only once for its address.
  if (byConnection.count(connection) != 0) return;
  uint32_t deadline = now + limits_.deadlineMs;
  // List iterators stay valid when other entries are erased, so byConnection can keep them.
  byConnection[connection] = waiting.insert(waiting.end(), Waiting{connection, address, deadline, false});
  perAddress[address]++;
}

void LoginGate::dropLocked(std::list<Waiting>::iterator at) {
  auto count = perAddress.find(at->address);
  // Erasing an address whose count reaches zero keeps perAddress from holding every address ever
  // seen.
  if (count != perAddress.end() && --count->second == 0) perAddress.erase(count);
  byConnection.erase(at->connection);
  waiting.erase(at);
}

void LoginGate::forget(Connection* connection) {
  tz_lock_guard guard(lock);
  auto found = byConnection.find(connection);
  if (found != byConnection.end()) dropLocked(found->second);
}

uint32_t LoginGate::closeOverdue(uint32_t now) {
  tz_lock_guard guard(lock);
  for (Waiting& entry : waiting) {
    // Signed difference: the tick count wraps after some 49 days.
    int32_t left = static_cast<int32_t>(entry.deadline - now);
    // The entries are in deadline order, so the first one still in time ends the scan. For
    // example, a deadline 120 ms ahead returns 120.
    if (left > 0) return static_cast<uint32_t>(left);
    if (entry.closeAsked) continue;  // stays until the connection goes
    entry.closeAsked = true;
    refusals_->deadlinePassed++;
    entry.connection->requestClose();
  }
  // Reached when nobody waits or every entry is overdue.
  return limits_.deadlineMs;
}

size_t LoginGate::waitingCount() const {
  tz_lock_guard guard(lock);
  return waiting.size();
}
