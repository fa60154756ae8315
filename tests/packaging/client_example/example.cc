// The C++ header over the installed library, built with find_package(vtclient).
#include <cstdio>
#include <cstdlib>
#include <vtclient/vtclient.hpp>

int main(int argc, char** argv) {
  const char* code = std::getenv("VTCLIENT_CODE");
  const char* id = std::getenv("VTCLIENT_ID");
  // Exit status 2 means bad usage, 1 a library error. Checking here also keeps a null pointer from
  // reaching atoi.
  if (code == nullptr || id == nullptr || argc < 2) return 2;
  try {
    vtc::Config config;
    for (int i = 1; i < argc; ++i) config.server(argv[i]);
    vtc::Session session(config);
    // atoi yields 0 for text without a leading number, and the cast keeps the low 16 bits, so
    // 65537 becomes 1.
    session.login("example-cc", id, static_cast<uint16_t>(std::atoi(code)));
    std::printf("C++: %zu bytes read from %s\n", session.read(64, 4).size(),
                session.server().c_str());
    session.logout();
  } catch (const vtc::Error& e) {
    std::fprintf(stderr, "example: %d: %s\n", e.code(), e.what());
    return 1;
  }
  return 0;
}
