// Basic authentication for the HTTP view: the header's forms, the users
// file's rules, and the verdicts over time (remembered credentials, the
// failure limit per address), on a clock the test moves.
#include "operator/http_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "tests/support/temp_dir.h"

namespace vt {
namespace {

using Verdict = HttpAuth::Verdict;
using test::TempDir;

// A bcrypt hash of the lowest cost, so that the test is quick.
std::string Bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
  auto data = std::make_unique<crypt_data>();
  return crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
}

// "Basic " and the base64 of `text`.
std::string Basic(const std::string& text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t block = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) block |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) block |= static_cast<uint8_t>(text[i + 2]);
    for (size_t j = 0; j < 4; ++j) {
      out += i + j <= text.size() ? kDigits[(block >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return "Basic " + out;
}

TEST(BasicAuthorizationTest, ReadsUserAndPasswordOfTheBasicSchemeOnly) {
  struct Case {
    std::string header;
    bool ok;
    std::string user = {};
    std::string password = {};
  };
  for (const Case& c : {
           Case{Basic("prometheus:s3cret"), true, "prometheus", "s3cret"},
           Case{Basic("a:b:c"), true, "a", "b:c"},  // the password may hold ':'
           Case{Basic("a:"), true, "a", ""},
           Case{"basic " + Basic("x:y").substr(6), true, "x", "y"},
           Case{Basic("no-colon"), false},
           Case{Basic(std::string("a:b\0c", 5)), false},
           Case{"Bearer abc", false},
           Case{"Basic", false},
           Case{"Basic !!!!", false},
           Case{"Basic YWJj", false},  // "abc": no colon
           Case{"Basic YQ", false},    // not a multiple of four
           Case{"", false},
       }) {
    const auto credentials = ParseBasicAuthorization(c.header);
    EXPECT_EQ(credentials.has_value(), c.ok) << c.header;
    if (credentials && c.ok) {
      EXPECT_EQ(credentials->user, c.user);
      EXPECT_EQ(credentials->password, c.password);
    }
  }
}

TEST(HttpUsersTest, AFileOthersMayReadOrALineThatIsNoHashIsRefused) {
  TempDir dir;
  const std::string path = dir.File("users");
  std::ofstream(path) << "# scrapers\n\nprometheus:" << Bcrypt("pw") << "\r\n";
  chmod(path.c_str(), 0640);
  std::string why;
  const auto users = ReadHttpUsers(path, &why);
  ASSERT_TRUE(users.has_value()) << why;
  EXPECT_EQ(users->size(), 1u);
  EXPECT_TRUE(users->contains("prometheus"));

  chmod(path.c_str(), 0644);
  EXPECT_FALSE(ReadHttpUsers(path, &why));
  EXPECT_NE(why.find("readable by others"), std::string::npos) << why;

  std::ofstream(path) << "a:" << Bcrypt("pw") << "\nb:plaintext\n";
  chmod(path.c_str(), 0600);
  EXPECT_FALSE(ReadHttpUsers(path, &why));
  EXPECT_NE(why.find(":2: "), std::string::npos) << why;
  EXPECT_FALSE(ReadHttpUsers(dir.File("absent"), &why));
}

TEST(HttpAuthTest, RemembersWhatItVerifiedAndHoldsBackAnAddressThatKeepsFailing) {
  HttpAuth auth(HttpUsers{{"prometheus", Bcrypt("right")}});
  HttpAuth::Clock::time_point now{};
  const std::string right = Basic("prometheus:right");
  EXPECT_EQ(auth.Check("", "10.0.0.1", now), Verdict::kUnauthorized);
  EXPECT_EQ(auth.Check(Basic("nobody:right"), "10.0.0.1", now), Verdict::kUnauthorized);
  EXPECT_EQ(auth.Check(right, "10.0.0.2", now), Verdict::kAllowed);

  // 10.0.0.1 has failed once; four more failures use up its attempts.
  for (int i = 0; i < kFailuresAllowed - 1; ++i) {
    EXPECT_EQ(auth.Check(Basic("prometheus:wrong"), "10.0.0.1", now), Verdict::kUnauthorized);
  }
  EXPECT_EQ(auth.Check(Basic("prometheus:wrong"), "10.0.0.1", now), Verdict::kTooManyFailures);
  EXPECT_EQ(auth.Check(Basic("prometheus:right2"), "10.0.0.1", now), Verdict::kTooManyFailures)
      << "no hash is computed for it until its window ends";
  // A header verified before is still served, from any address; a request
  // without credentials is asked for them, not counted.
  EXPECT_EQ(auth.Check(right, "10.0.0.1", now), Verdict::kAllowed);
  EXPECT_EQ(auth.Check("", "10.0.0.1", now), Verdict::kUnauthorized);
  EXPECT_EQ(auth.Check(Basic("prometheus:wrong"), "10.0.0.3", now), Verdict::kUnauthorized)
      << "another address has its own attempts";

  now += kFailureWindow;
  EXPECT_EQ(auth.Check(Basic("prometheus:wrong"), "10.0.0.1", now), Verdict::kUnauthorized);
  // Past kRememberVerified the header is verified again, and counts as a
  // failure if the password no longer matches.
  now += kRememberVerified;
  HttpAuth changed(HttpUsers{{"prometheus", Bcrypt("new")}});
  EXPECT_EQ(changed.Check(right, "10.0.0.2", now), Verdict::kUnauthorized);
  EXPECT_EQ(auth.Check(right, "10.0.0.2", now), Verdict::kAllowed);
}

}  // namespace
}  // namespace vt
