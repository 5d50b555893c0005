// A process for the Wine tests to find: it opens a TCP listener on the address
// and port it is given, writes its process id to the ready file once it
// listens, and then waits until it is ended.
//   talvor_wine_listener.exe ADDRESS PORT READY-FILE
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: talvor_wine_listener ADDRESS PORT READY-FILE\n");
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return 1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
  address.sin_addr.s_addr = inet_addr(argv[1]);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
    std::fprintf(stderr, "cannot listen on %s:%s\n", argv[1], argv[2]);
    return 1;
  }
  FILE* ready = std::fopen(argv[3], "w");
  if (!ready) return 1;
  std::fprintf(ready, "%lu\n", GetCurrentProcessId());
  std::fclose(ready);
  Sleep(INFINITE);
  return 0;
}
