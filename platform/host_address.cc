/*
 * Asks the system for the host name, resolves it to IPv4 and writes the first result as dotted
 * text. A step that fails leaves its field empty instead of reporting an error.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vt {

HostAddress GetHostAddress() {
  HostAddress result;
  char name[256] = {};
  // Leaves the last byte of the zeroed buffer alone, so the name is terminated even when cut off.
  if (gethostname(name, sizeof name - 1) != 0) return result;
  result.name = name;

  in_addr address{};
  bool found = false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) == 0 && list != nullptr) {
    sockaddr_in first{};
    std::memcpy(&first, list->ai_addr, sizeof first);
    address = first.sin_addr;
    found = true;
  }
  if (list != nullptr) freeaddrinfo(list);
  if (!found) found = inet_pton(AF_INET, name, &address) == 1;
  if (!found) return result;

  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) result.address = text;
  return result;
}

}  // namespace vt
