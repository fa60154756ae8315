#include "operator/settings_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace vt {
namespace {

using test::TempDir;

TEST(SettingsCheckTest, EachProblemNamesTheLineAndWhatIsUsedInstead) {
  struct Case {
    const char* file;
    std::vector<std::string> problems;  // formatted without the path
  };
  const Case cases[] = {
      {"Port=4955\nColWidth0=80\n# a comment\n\nwndsizex=0x200\n", {}},
      {"Port=abc\n",
       {"1: Port=abc is not a 32-bit number (decimal, or hexadecimal after 0x); "
        "using 4954 (the default)"}},
      {"Port=-1\n",
       {"1: Port=-1 is not a 32-bit number (decimal, or hexadecimal after 0x); "
        "using 4954 (the default)"}},
      {"Prot=4955\n", {"1: Prot is not a setting anything reads; ignored"}},
      {"Port 4955\n", {"1: \"Port 4955\" is not a Name=value line; ignored"}},
      {"Port=abc\nPort=4955\n",
       {"1: Port is given again on line 2, which is used; this line is ignored"}},
      {"Port=70000\n", {"1: Port=70000 is above 65535; listening on its low 16 bits, port 4464"}},
      {"ControlSocket=/tmp/ctl\n", {}},
      // Every program's and subsystem's names are known, text values included.
      {"GuardDelay=0\nMaxConnectionsWithoutSession=100\nAllowFrom=10.0.0.0/8\n", {}},
      {"MaxConnectionsWithoutSession=many\n",
       {"1: MaxConnectionsWithoutSession=many is not a 32-bit number (decimal, or hexadecimal "
        "after 0x); using a quarter of the descriptor limit (the default)"}},
      {"ControlSocket=ctl\n",
       {"1: ControlSocket=ctl is not an absolute path; using /run/vtserver/control (the default)"}},
      // Out of range: the range the reader accepts, from the same row.
      {"GuardPrefix=33\n",
       {"1: GuardPrefix=33 is not a number from 0 to 32; using 32 (the default)"}},
      {"GuardWindow=0\n",
       {"1: GuardWindow=0 is not a number from 1 to 4294967295; using 60 (the default)"}},
      {"GuardDelay=0x7FFFFFFF\n",
       {"1: GuardDelay=0x7FFFFFFF is not a number from 0 to 60000; using 1000 (the default)"}},
      // Every list entry that is not a network, and a list that lets no one in.
      {"AllowFrom=10.0.0.0/33\n",
       {"1: AllowFrom: '10.0.0.0/33' is not a network; skipped",
        "1: AllowFrom has no readable network; no one may connect"}},
      {"GuardExempt=10.0.0.0/8 10.1.2.3/8, x\n",
       {"1: GuardExempt: '10.1.2.3/8' is not a network; skipped",
        "1: GuardExempt: 'x' is not a network; skipped"}},
      {"AllowFrom=::1 2001:db8::/32\nGuardExempt=::1\nListenAddress=127.0.0.1 [::1]\n", {}},
      {"ListenAddress=localhost [::1]:4954\n",
       {"1: ListenAddress: 'localhost' is not an address (IPv4, or IPv6 in brackets); skipped",
        "1: ListenAddress: '[::1]:4954' is not an address (IPv4, or IPv6 in brackets); skipped",
        "1: ListenAddress has no readable address; the server listens nowhere"}},
      {"GuardPrefix6=129\n",
       {"1: GuardPrefix6=129 is not a number from 0 to 128; using 64 (the default)"}},
      // What the values say together, on the line of the value it names.
      {"GuardMaxPenalty=30\nGuardPenalty=60\n",
       {"1: GuardMaxPenalty is below GuardPenalty; using 60"}},
      {"Port=4955\nGuardRefusals=0\n",
       {"2: GuardRefusals=0 turns the login guard off: access codes may be tried without "
        "limit"}},
      // The HTTP view on one of the server's own ports, at an overlapping
      // address (0.0.0.0 overlaps every IPv4 address), and clear of them.
      {"HttpListen=0.0.0.0:4954\n",
       {"1: HttpListen=0.0.0.0:4954 takes the clear port 4954 (Port) at 0.0.0.0; the HTTP view "
        "stays closed"}},
      {"Port=4957\nListenAddress=127.0.0.1\nHttpListen=127.0.0.1:4957\n",
       {"3: HttpListen=127.0.0.1:4957 takes the clear port 4957 (Port) at 127.0.0.1; the HTTP "
        "view stays closed"}},
      {"TlsPort=4955\nListenAddress=10.1.2.3 127.0.0.1\nHttpListen=0.0.0.0:4955\n",
       {"3: HttpListen=0.0.0.0:4955 takes the TLS port 4955 (TlsPort) at 10.1.2.3; the HTTP view "
        "stays closed"}},
      {"ListenAddress=127.0.0.1\nHttpListen=127.0.0.2:4954\n", {}},
      // The TLS port on the clear port: both listen at every listen address.
      {"Port=4957\nTlsPort=4957\n",
       {"2: TlsPort 4957 is the clear port (Port) at 0.0.0.0; the TLS port stays closed"}},
      {"TlsPort=4954\nListenAddress=127.0.0.1 [::1]\n",
       {"1: TlsPort 4954 is the clear port (Port) at 127.0.0.1; the TLS port stays closed"}},
      {"Port=0\nTlsPort=0\n", {}},
      {"HttpListen=[::1]:4954\n", {}},
      {"HttpListen=127.0.0.1:4956\nTlsPort=4955\n", {}},
      {"HttpListen=127.0.0.1:4956\nHttpCertificate=/nonexistent/cert.pem\n",
       {"1: HttpCertificate and HttpPrivateKey go together; only one is set; the HTTP view stays "
        "closed"}},
      // What the file holds comes back escaped, never as raw bytes.
      {"P\x1b[2Jrt=1\n", {"1: P\\x1b[2Jrt is not a setting anything reads; ignored"}},
  };
  TempDir dir;
  const std::string path = dir.File("vt.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(path, std::ios::trunc) << c.file;
    std::vector<std::string> got;
    for (const SettingsProblem& problem : CheckSettings(SettingsStore(path))) {
      got.push_back(FormatSettingsProblem(path, problem).substr(path.size() + 1));
    }
    EXPECT_EQ(got, c.problems);
  }
}

TEST(SettingsCheckTest, AMissingFileIsOneProblemAboutTheWholeFile) {
  TempDir dir;
  const std::string path = dir.File("absent.conf");
  auto problems = CheckSettings(SettingsStore(path));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(FormatSettingsProblem(path, problems[0]),
            path + ": not found; every value takes its default");
  EXPECT_FALSE(problems[0].unreadable_file);

  // A file that is there but not read is said as the store's own warning says it.
  problems = CheckSettings(SettingsStore(std::string(dir.path()), [](const std::string&) {}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].text,
            "is not a regular file; it is not read and every value takes its default");
  EXPECT_TRUE(problems[0].unreadable_file);
}

}  // namespace
}  // namespace vt
