// Shutting clients out of the TLS port without a new CA: a revoked
// certificate is refused at every handshake, a revocation list past its next
// update refuses everyone, an allow list lets in only the certificates it
// names, a reload reads a new list and closes the sessions it now refuses,
// and files that cannot be used keep the port closed with the reason.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>

#include "server/tls_context.h"
#include "server/tls_crl_watch.h"
#include "tests/support/tls_server_fixture.h"

namespace vt::test {
namespace {

constexpr time_t kLongAgo = 1'600'000'000;  // past for the real clock and the test's alike

// The clock is read anew at each call, so two calls in one test may differ by a second or more; a
// comparison needs some slack.
time_t InAMonth() { return std::time(nullptr) + 30 * 86400; }

// The tests here write certificates and lists first, then the settings that name them, and start
// or reload the server last, since the files are judged at that moment.
class TlsClientRulesTest : public TlsServerTest {
 protected:
  void StartWithRules(const std::string& crl, const std::string& allow = "") {
    WriteTlsSettings(Rules(crl, allow));
    Start();
    // A list past its date still passes here: the port opens and the refusals come at the
    // handshakes.
    ASSERT_TRUE(server->tls_listening()) << server->tls_error();
  }
  // An empty path leaves its line out, so Rules("", allow) gives the CA and the allow list with no
  // revocation list at all.
  std::string Rules(const std::string& crl, const std::string& allow) const {
    std::string lines = "TlsClientCa=" + pki.ca.cert_file + "\n";
    if (!crl.empty()) lines += "TlsClientCrl=" + crl + "\n";
    if (!allow.empty()) lines += "TlsClientAllow=" + allow + "\n";
    return lines;
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = certs.path() + "/" + name;
    // The unnamed stream closes at the end of this statement, so the text is on disk before a
    // server is told the path. An existing file of that name is replaced.
    std::ofstream(path) << text;
    return path;
  }
  // A handshake with `cert` and one request answered. In TLS 1.3 the client
  // is done with its handshake before the server has judged its
  // certificate: a refusal shows as the answer that never comes.
  bool ServedWith(const CertificateAndKey& cert) {
    PumpedTlsClient client(tls_port, pki.ca.cert_file, &cert);
    // Either half failing counts as not served, so a caller that cares why must also look at
    // Refused().
    return client.Handshake(Pumper()) && Served(client, 100);
  }
  uint64_t Refused(const std::string& reason) const {
    const auto& failures = server->counters().tls_handshake_failures;
    const auto it = failures.find(reason);
    // A reason that has not come up yet has no entry; it reads as 0, which lets a test take a
    // count before the first refusal.
    return it == failures.end() ? 0 : it->second;
  }
};

TEST_F(TlsClientRulesTest, ARevokedCertificateIsRefusedAtEveryHandshake) {
  // Signed by the same CA but left off the list: it shows that the refusal follows the certificate
  // and not its issuer.
  const CertificateAndKey second =
      MakeCertificate(certs.path(), "client-two", Spec("client-two"), &pki.ca);
  StartWithRules(MakeCrl(certs.path(), "revoked", pki.ca, {&pki.client}, InAMonth()));
  int refused = 0;
  for (int i = 0; i < 100; ++i) refused += ServedWith(pki.client) ? 0 : 1;
  EXPECT_EQ(refused, 100);
  // The client's view above and the server's count must agree at 100: none of the refusals came
  // from some other failure, such as a timeout.
  EXPECT_EQ(Refused("client certificate revoked"), 100u);
  EXPECT_TRUE(ServedWith(second));
  // The hundred refused are not counted as handshakes, even where the client thought its own was
  // finished; the 1 is the second client's.
  EXPECT_EQ(server->counters().tls_handshakes, 1u);
  EXPECT_FALSE(server->tls_crl_past());
  ASSERT_TRUE(server->tls_crl_next_update().has_value());
  EXPECT_NEAR(static_cast<double>(*server->tls_crl_next_update()), static_cast<double>(InAMonth()),
              60);
}

TEST_F(TlsClientRulesTest, ACrlPastItsNextUpdateRefusesEveryCertificate) {
  // The list revokes nobody, so its date is the sole ground for the refusal below.
  StartWithRules(MakeCrl(certs.path(), "old", pki.ca, {}, kLongAgo));
  EXPECT_FALSE(ServedWith(pki.client));
  EXPECT_EQ(Refused("revocation list past its next update"), 1u);
  EXPECT_TRUE(server->tls_crl_past());
  // One event covers both the start with the old list and the handshake refused after it.
  EXPECT_EQ(host.Count(ServerEvent::Kind::kTlsCrlPast), 1);
}

TEST_F(TlsClientRulesTest, TheAllowListLetsInOnlyTheCertificatesItNames) {
  const CertificateAndKey listed =
      MakeCertificate(certs.path(), "listed", Spec("client-listed"), &pki.ca);
  const CertificateAndKey unlisted =
      MakeCertificate(certs.path(), "unlisted", Spec("client-unlisted"), &pki.ca);
  std::string bare;  // lower case, no colons
  for (char c : Fingerprint(listed)) {
    // "AB:CD" becomes "abcd". The cast matters because std::tolower is undefined for a negative
    // char.
    if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The file mixes the forms a line may take: a comment, a blank line, a prefixed fingerprint, an
  // indented bare one with a comment behind it, and one with colons. The stranger is named too, to
  // show that being listed does not replace being signed by the CA.
  const std::string allow =
      WriteFile("allowed", "# laptops\n\nsha256 Fingerprint=" + Fingerprint(pki.client) + "\n  " +
                               bare + "  # the listed one\n" + Fingerprint(pki.stranger) + "\n");
  StartWithRules("", allow);
  struct Case {
    const char* what;
    const CertificateAndKey* cert;
    const char* refused_as;  // null: served
  } cases[] = {
      {"listed as openssl prints it", &pki.client, nullptr},
      {"listed in bare lower-case hex", &listed, nullptr},
      {"of the CA, not listed", &unlisted, "client certificate not allowed"},
      {"listed, of another CA", &pki.stranger, "client certificate not verified"},
  };
  for (const Case& c : cases) {
    // The cases share one server and its counters add up, so what is checked is the step from
    // before to after.
    const uint64_t before = c.refused_as != nullptr ? Refused(c.refused_as) : 0;
    EXPECT_EQ(ServedWith(*c.cert), c.refused_as == nullptr) << c.what;
    if (c.refused_as != nullptr) {
      EXPECT_EQ(Refused(c.refused_as), before + 1) << c.what;
    }
  }
}

TEST_F(TlsClientRulesTest, AReloadReadsTheNewListsAndClosesWhatTheyRefuse) {
  const CertificateAndKey second =
      MakeCertificate(certs.path(), "client-two", Spec("client-two"), &pki.ca);
  // The path is kept because the second half of the test puts the same list back into its
  // settings.
  const std::string crl = MakeCrl(certs.path(), "list", pki.ca, {}, InAMonth());
  StartWithRules(crl);
  PumpedTlsClient lost(tls_port, pki.ca.cert_file, &pki.client);
  PumpedTlsClient kept(tls_port, pki.ca.cert_file, &second);
  // The answered requests matter here: they prove that the server accepted both certificates,
  // which a finished client handshake alone does not.
  ASSERT_TRUE(lost.Handshake(Pumper()) && Served(lost, 100));
  ASSERT_TRUE(kept.Handshake(Pumper()) && Served(kept, 100));
  ASSERT_EQ(server->RowCount(), 2);

  MakeCrl(certs.path(), "list", pki.ca, {&pki.client}, InAMonth());  // the same file, renewed
  // The settings have not changed, only the file they name, so the reload has to read the list
  // again even under the same path.
  const std::string what = server->Reload();
  EXPECT_NE(what.find("1 TLS connections closed"), std::string::npos) << what;
  EXPECT_FALSE(Served(lost, 111));
  EXPECT_TRUE(Served(kept, 111));
  EXPECT_FALSE(ServedWith(pki.client));
  // The 1 is the new handshake just tried; closing the open session at the reload added nothing to
  // the handshake failures.
  EXPECT_EQ(Refused("client certificate revoked"), 1u);

  // The allow list likewise: the one left out is closed at the reload.
  RewriteTlsSettings(pki.server.cert_file, pki.server.key_file);
  // Appending keeps the lines just rewritten. The allow list names the certificate that the
  // revocation list refuses, so between the two rules neither client is left and the row count
  // falls to 0.
  std::ofstream(settings_path, std::ios::app)
      << Rules(crl, WriteFile("allowed", Fingerprint(pki.client) + "\n"));
  EXPECT_NE(server->Reload().find("1 TLS connections closed"), std::string::npos);
  EXPECT_FALSE(Served(kept, 111));
  EXPECT_EQ(server->RowCount(), 0);
}

TEST_F(TlsClientRulesTest, FilesThatCannotBeUsedKeepThePortClosedAndSayWhy) {
  // A usable list, so that in the first case the missing CA is all there is to complain of. The
  // second case passes it as an allow file, and the missing CA is still what gets reported.
  const std::string good_crl = MakeCrl(certs.path(), "good", pki.ca, {}, InAMonth());
  struct Case {
    const char* what;
    std::string lines;
    const char* says;
  } cases[] = {
      {"a list without a CA", "TlsClientCrl=" + good_crl + "\n",
       "TlsClientCrl is set but TlsClientCa is not"},
      {"allowed without a CA", "TlsClientAllow=" + good_crl + "\n",
       "TlsClientAllow is set but TlsClientCa is not"},
      {"a list of another CA",
       Rules(MakeCrl(certs.path(), "other", pki.other_ca, {}, InAMonth()), ""),
       "not signed by a CA of TlsClientCa"},
      {"no list in the file", Rules(WriteFile("empty.crl", "nothing\n"), ""), "no revocation list"},
      {"a missing list", Rules(certs.path() + "/missing.crl", ""), "cannot be read"},
      {"a line that is no fingerprint",
       Rules("", WriteFile("bad-allow", Fingerprint(pki.client) + "\nAB:CD\n")),
       "bad-allow:2: not a SHA-256 fingerprint"},
      {"a missing allow file", Rules("", certs.path() + "/missing"), "cannot be read"},
  };
  tls_port = FreePort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->StopServer();
    RewriteTlsSettings(pki.server.cert_file, pki.server.key_file);
    std::ofstream(settings_path, std::ios::app) << c.lines;
    // The start itself succeeds: unusable TLS files cost the TLS port and not the server.
    ASSERT_TRUE(server->StartServer());
    EXPECT_FALSE(server->tls_listening());
    EXPECT_NE(server->tls_error().find(c.says), std::string::npos) << server->tls_error();
  }
}

TEST(TlsClientRulesParseTest, FingerprintLines) {
  const std::string hex(64, 'a');
  std::string colons;
  // 32 pairs with 31 colons between them, 95 characters in all; the first pair gets no colon.
  for (size_t i = 0; i < 64; i += 2) colons += (i == 0 ? "" : ":") + std::string("AA");
  struct Case {
    std::string line;
    // Empty with no error means a line with nothing to say, such as a blank or a comment; empty
    // with an error means a line to reject. Of the rejected ones, two have the wrong length (62
    // and 66 digits) and one has 64 characters but ends in "g".
    std::optional<std::string> fingerprint;
    bool error;
  } cases[] = {
      {hex, hex, false},
      {colons, hex, false},
      {"SHA256 Fingerprint=" + colons + "  # laptop 7", hex, false},
      {"   ", std::nullopt, false},
      {"# only a comment", std::nullopt, false},
      {hex.substr(2), std::nullopt, true},
      {hex + "aa", std::nullopt, true},
      {hex.substr(1) + "g", std::nullopt, true},
  };
  for (const Case& c : cases) {
    // Fresh for each line, so that a message from one case cannot pass for the next one's.
    std::string error;
    EXPECT_EQ(ParseFingerprintLine(c.line, &error), c.fingerprint) << c.line;
    EXPECT_EQ(!error.empty(), c.error) << c.line << ": " << error;
  }
}

TEST(TlsClientRulesParseTest, TheWatchSaysEachStateOnceAWeekAheadAndWhenPast) {
  constexpr int64_t kDay = 86400;
  // The watch is handed each time as an argument, so fixed numbers let the edges be tested to the
  // second.
  constexpr int64_t kNext = 1'800'000'000;
  TlsCrlWatch watch;
  EXPECT_FALSE(watch.Read(kNext, kNext - 8 * kDay).has_value());
  // One second outside the week: still silent. The next check, at exactly seven days, speaks.
  EXPECT_FALSE(watch.Check(kNext - 7 * kDay - 1).has_value());
  const auto soon = watch.Check(kNext - 7 * kDay);
  ASSERT_TRUE(soon.has_value());
  EXPECT_EQ(soon->kind, ServerEvent::Kind::kTlsCrlDueSoon);
  EXPECT_NE(soon->detail.find("in 7 days 0 hours"), std::string::npos) << soon->detail;
  // Within the week but already announced, so nothing is said again until the state changes.
  EXPECT_FALSE(watch.Check(kNext - 1).has_value());
  EXPECT_FALSE(watch.past(kNext - 1));
  // The edge belongs to the past: at kNext - 1 the list still holds, at kNext it does not.
  const auto past = watch.Check(kNext);
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(past->kind, ServerEvent::Kind::kTlsCrlPast);
  EXPECT_TRUE(watch.past(kNext));
  EXPECT_FALSE(watch.Check(kNext + kDay).has_value());
  // A list read again is judged anew; no list, nothing to say.
  EXPECT_EQ(watch.Read(kNext, kNext + 1)->kind, ServerEvent::Kind::kTlsCrlPast);
  // Reading no list also clears the old date, so past() turns false although the time is beyond
  // kNext.
  EXPECT_FALSE(watch.Read(std::nullopt, kNext + 1).has_value());
  EXPECT_FALSE(watch.past(kNext + 1));
}

}  // namespace
}  // namespace vt::test
