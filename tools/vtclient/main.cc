// vtclient: one connection to a server (the first of --server that answers),
// the commands of the command line in order, one line per answer. Exit status 0 when every command
// got the answer it expected, 1 when the key (or the server) refused one, 2 for no answer, a closed
// connection or bad usage.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client/include/vtclient/vtclient.h"
#include "client/server_address.h"
#include "tools/vtclient/access_code.h"
#include "tools/vtclient/answer_text.h"
#include "tools/vtclient/browse_output.h"
#include "tools/vtclient/client_command.h"

namespace vt::vtclient {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 4954;
  bool json = false;
  bool legacy = false;
  std::string code_file;
  int timeout_ms = 5000;
  vt::ClientTlsOptions tls;
  std::vector<std::string> servers;  // --server, in order; else --host and --port
  bool browse = false;
  std::string instance;  // --browse: only the servers announcing it
};

constexpr char kUsage[] = "Usage: vtclient [OPTIONS] COMMAND [ARGS] [, COMMAND [ARGS]]...\n";

// CLI11 would say "[OPTIONS]" only: the commands follow them.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
};

int UsageError(const std::string& message) {
  std::cerr << "vtclient: " << message << "\n" << kUsage << "Commands:";
  for (const CommandSpec& entry : CommandSpecs()) {
    std::cerr << "\n  " << entry.name << (entry.args[0] ? " " : "") << entry.args;
  }
  std::cerr << "\nvtclient --help tells more.\n";
  return kExitFailed;
}

// The library's session: one round over the servers, no reconnect (a
// dropped connection ends the run, as the commands' state is then unknown).
// Null, with the failures printed, when no server answered.
std::unique_ptr<vtc_session, void (*)(vtc_session*)> OpenSession(const Options& options) {
  std::unique_ptr<vtc_session, void (*)(vtc_session*)> none(nullptr, vtc_close);
  std::unique_ptr<vtc_config, void (*)(vtc_config*)> config(vtc_config_new(), vtc_config_free);
  std::vector<std::string> servers = options.servers;
  if (servers.empty()) servers.push_back(vt::ServerAddress{options.host, options.port}.Text());
  for (const std::string& server : servers) {
    if (vtc_config_add_server(config.get(), server.c_str()) != VTC_OK) {
      std::cerr << "vtclient: not a server: " << server << " (HOST[:PORT], [IPV6]:PORT)\n";
      return none;
    }
  }
  vtc_config_set_timeout(config.get(), options.timeout_ms);
  vtc_config_set_reconnect(config.get(), 0);
  if (options.tls.enabled) {
    auto text = [](const std::string& value) { return value.empty() ? nullptr : value.c_str(); };
    vtc_config_set_tls(config.get(), text(options.tls.ca_file), text(options.tls.cert_file),
                       text(options.tls.key_file), text(options.tls.server_name));
  }
  vtc_session* opened = nullptr;
  std::unique_ptr<vtc_session, void (*)(vtc_session*)> session(nullptr, vtc_close);
  int error = vtc_open(config.get(), &opened);
  session.reset(opened);
  if (error != VTC_OK) {
    std::cerr << "vtclient: " << (opened ? vtc_last_error(opened) : vtc_strerror(error)) << "\n";
    return none;
  }
  return session;
}

int Run(const Options& options, const std::vector<ClientCommand>& commands) {
  Credentials credentials;
  bool needs_code = false;
  bool needs_id = false;
  for (const ClientCommand& command : commands) {
    needs_code = needs_code || command.entry->needs_access_code;
    needs_id = needs_id || (command.entry->needs_access_code && !command.id);
  }
  if (needs_id) {
    const char* id = std::getenv("VTCLIENT_ID");
    if (id == nullptr) {
      std::cerr << "vtclient: no access identifier: give it after the command or in VTCLIENT_ID\n";
      return kExitFailed;
    }
    credentials.default_id = id;
    if (credentials.default_id.size() > 8) {
      std::cerr << "vtclient: VTCLIENT_ID is longer than 8 bytes\n";
      return kExitFailed;
    }
  }
  if (needs_code) {
    std::string error;
    std::optional<uint16_t> code = ObtainAccessCode(options.code_file, &error);
    if (!code) {
      std::cerr << "vtclient: " << error << "\n";
      return kExitFailed;
    }
    credentials.access_code = *code;
  }

  std::unique_ptr<vtc_session, void (*)(vtc_session*)> session = OpenSession(options);
  if (!session) return kExitFailed;
  int exit_status = kExitOk;
  for (const ClientCommand& command : commands) {
    Reply reply = command.entry->run(session.get(), command, credentials);
    std::cout << (options.json ? JsonLine(command, reply) : ReadableLine(command, reply))
              << std::endl;
    if (reply.outcome == Outcome::kRefused) exit_status = kExitRefused;
    if (reply.outcome == Outcome::kFailed) {
      // The connection's state is unknown from here on: stop.
      return kExitFailed;
    }
    if (!vtc_connected(session.get()) && &command != &commands.back()) {
      std::cerr << "vtclient: the connection is closed; the remaining commands are not sent\n";
      return kExitFailed;
    }
  }
  return exit_status;
}

}  // namespace
}  // namespace vt::vtclient

int main(int argc, char** argv) {
  using namespace vt::vtclient;
  Options options;
  CLI::App app("vtclient: runs commands against a VTServer over one connection.", "vtclient");
  app.formatter(std::make_shared<UsageFormatter>());
  app.add_option("--host", options.host, "server host name, IPv4 or IPv6 address")
      ->capture_default_str();
  app.add_option("--port", options.port, "server TCP port")->capture_default_str();
  app.add_option("--server", options.servers,
                 "a server as HOST[:PORT] ([::1]:4954 for IPv6); repeat it for more, tried in "
                 "order until one answers (in place of --host and --port)")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--json", options.json, "one JSON object per answer and line");
  app.add_flag("--legacy", options.legacy, "send commands of the legacy family (codes 0..14)");
  app.add_option("--code-file", options.code_file,
                 "file whose first line is the access code (else VTCLIENT_CODE, else a prompt)");
  app.add_option("--timeout", options.timeout_ms, "milliseconds to wait for each answer")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600000));
  CLI::Option* tls = app.add_flag("--tls", options.tls.enabled,
                                  "speak TLS 1.3 to the server's TLS port; a server whose "
                                  "certificate does not verify is refused");
  app.add_option("--ca", options.tls.ca_file,
                 "PEM file of the CAs the server's certificate must chain to "
                 "(else the system's trusted CAs)")
      ->needs(tls);
  app.add_option("--cert", options.tls.cert_file, "PEM file of this client's certificate")
      ->needs(tls);
  app.add_option("--key", options.tls.key_file,
                 "PEM file of the certificate's private key (else in the --cert file)")
      ->needs(tls);
  app.add_option("--server-name", options.tls.server_name,
                 "the name the server's certificate must carry (else the --host value)")
      ->needs(tls);
  CLI::Option* browse =
      app.add_flag("--browse", options.browse,
                   "list the servers that announce themselves on the local network (DNS-SD), "
                   "waiting at most --timeout; no commands");
  app.add_option("--instance", options.instance,
                 "with --browse: only the servers whose TXT record announces this instance name")
      ->needs(browse);
  app.add_flag_function(
      "--version", [](int64_t) { throw CLI::CallForVersion("vtclient " VT_VERSION, 0); },
      "print the program's name and version");
  app.footer(CommandsHelp());
  // Everything from the first command on is ours to parse (codes may be negative).
  app.prefix_command();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }

  const std::vector<std::string>& words = app.remaining();
  if (!words.empty() && words[0].size() > 1 && words[0][0] == '-') {
    // Quote the option's name only: a value after "=" may be a secret typed by mistake.
    return UsageError("unknown option " + words[0].substr(0, words[0].find('=')) +
                      " (options come before the first command)");
  }
  if (options.browse) {
    if (!words.empty()) return UsageError("--browse takes no commands");
    return RunBrowse(options.json, options.instance, std::chrono::milliseconds(options.timeout_ms));
  }
  std::vector<ClientCommand> commands;
  std::string error;
  if (!ParseCommands(words, options.legacy, &commands, &error)) {
    return UsageError(error);
  }
  return Run(options, commands);
}
