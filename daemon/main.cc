// vtserverd: the session server without a window. The options and the
// wiring of the command families live here, in one place.
#include <CLI/CLI.hpp>
#include <string>

#include "daemon/daemon.h"
#include "platform/settings_store.h"

int main(int argc, char** argv) {
  vt::DaemonConfig config;
  std::string settings_path;

  CLI::App app{"vtserverd: the VTServer session server without a window"};
  app.add_option("--settings", settings_path,
                 "settings file (default: $VTSERVER_SETTINGS or /etc/vtserver/vtserver.conf)")
      ->type_name("FILE");
  app.add_flag("--verbose", config.verbose, "also log every request's command and status");
  app.set_version_flag("--version", "vtserverd " VT_VERSION);
  CLI11_PARSE(app, argc, argv);

  config.settings_path = settings_path.empty() ? vt::SettingsStore::DefaultPath() : settings_path;
  // The command families are wired here once they serve a key:
  //   config.command_set = ...; config.legacy = ...;
  return vt::RunDaemon(config);
}
