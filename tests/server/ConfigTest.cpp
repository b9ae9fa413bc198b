// Settings: defaults, the file, the environment, and what is refused before serving.
#include <gtest/gtest.h>

#include "config/ServerConfig.h"
#include "platform/text/PrintableText.h"
#include "support/FileText.h"
#include "support/Redaction.h"
#include "support/TemporaryDirectory.h"

namespace brimo::server {
namespace {

TEST(ConfigTest, TheFileThenTheEnvironmentOverrideTheDefaults) {
    brimo::testing::TemporaryDirectory dir;
    brimo::testing::writeFileText(dir.path() / "server.json", R"({
        "listen": "127.0.0.2:9000",
        "database": "data/accounts.sqlite",
        "maildir": "outbox",
        "smtp": {"url": "smtp://mail.example.org:587", "username": "svc", "password": "s3cret"},
        "version": {"version": "2.0.1", "releaseNotes": "Notes", "downloadUrl": "https://x.org/d",
                    "forceUpdate": true},
        "rateLimit": {"perAddress": 4}
    })");
    const auto config =
        loadServerConfig(dir.path() / "server.json", {{"HOME", "/home/someone"},
                                                      {"BRIMO_SERVER_LISTEN", "[::1]:0"},
                                                      {"BRIMO_SERVER_FORCE_UPDATE", "false"}});
    EXPECT_EQ(config.listenHost, "::1");
    EXPECT_EQ(config.listenPort, 0);
    // Relative paths are taken from the file's folder.
    EXPECT_EQ(config.database, (dir.path() / "data/accounts.sqlite").string());
    EXPECT_EQ(config.maildir, dir.path() / "outbox");
    EXPECT_EQ(config.smtp.password, "s3cret");
    EXPECT_EQ(config.version.version, "2.0.1");
    EXPECT_FALSE(config.version.forceUpdate);
    EXPECT_EQ(config.rateLimits.perAddress, 4U);
    EXPECT_EQ(config.rateLimits.perClient, 30U);
    EXPECT_NO_THROW(validateServerConfig(config));
    EXPECT_EQ(config.origin(8432), "http://[::1]:8432");
}

TEST(ConfigTest, DefaultsLiveInTheUsersDataFolder) {
    const auto config = loadServerConfig(std::nullopt, {{"XDG_DATA_HOME", "/data"}});
    EXPECT_EQ(config.listenHost, "127.0.0.1");
    EXPECT_EQ(config.listenPort, 8432);
    EXPECT_EQ(config.database, "/data/brimolavetrix/server/accounts.sqlite");
    EXPECT_EQ(config.maildir, "/data/brimolavetrix/server/mail");
    EXPECT_EQ(config.version.version, BRIMO_SERVER_VERSION);
}

TEST(ConfigTest, UnsafeOrBrokenSettingsAreRefusedWithTheirName) {
    brimo::testing::TemporaryDirectory dir;
    auto refused = [&](const std::string& json, const std::string& needle) {
        brimo::testing::writeFileText(dir.path() / "c.json", json);
        try {
            validateServerConfig(loadServerConfig(dir.path() / "c.json", {}));
        } catch (const ConfigError& e) {
            return std::string(e.what()).find(needle) != std::string::npos;
        }
        return false;
    };
    EXPECT_TRUE(refused(R"({"listen": "0.0.0.0:8432"})", "plain HTTP is served on loopback only"));
    EXPECT_TRUE(refused(R"({"listen": "192.168.1.4:8432"})", "loopback only"));
    EXPECT_TRUE(
        refused(R"({"tls": {"certificate": "c.pem"}})", "both tls.certificate and tls.key"));
    EXPECT_TRUE(refused(R"({"listen": "127.0.0.1:99999"})", "no valid port"));
    EXPECT_TRUE(refused(R"({"listen": "localhost"})", "HOST:PORT"));
    EXPECT_TRUE(refused(R"({"threads": "many"})", "\"threads\" has the wrong type"));
    EXPECT_TRUE(refused(R"({"smtp": ["x"]})", "\"smtp\" must be an object"));
    EXPECT_TRUE(refused(R"({"listen": )", "is not a JSON object"));
    EXPECT_TRUE(refused(R"({"publicUrl": "http://accounts.example.org"})", "must be https://"));
    EXPECT_TRUE(refused(R"({"publicUrl": "http://10.0.0.1:8432"})", "must be https://"));
    EXPECT_TRUE(refused(R"({"publicUrl": "ftp://accounts.example.org"})", "http(s) address"));
    EXPECT_TRUE(refused(R"({"publicUrl": "accounts.example.org"})", "http(s) address"));
    EXPECT_TRUE(refused(R"({"connections": {"requestSeconds": 0}})", "must be positive"));
    for (const char* url : {"https://accounts.example.org", "http://127.0.0.1:8432",
                            "http://[::1]:8432", "http://localhost"}) {
        brimo::testing::writeFileText(dir.path() / "links.json",
                                      std::string(R"({"publicUrl": ")") + url + "\"}");
        EXPECT_NO_THROW(validateServerConfig(loadServerConfig(dir.path() / "links.json", {})))
            << url;
    }
    brimo::testing::writeFileText(
        dir.path() / "tls.json",
        R"({"listen": "0.0.0.0:8443", "tls": {"certificate": "c.pem", "key": "k.pem"}})");
    EXPECT_NO_THROW(validateServerConfig(loadServerConfig(dir.path() / "tls.json", {})));
}

TEST(ConfigTest, GoogleSignInTakesItsClientIdAndKeysFromTheFileAndEnvironment) {
    const auto defaults = loadServerConfig(std::nullopt, {});
    EXPECT_EQ(defaults.google.clientId, BRIMO_GOOGLE_CLIENT_ID);
    EXPECT_EQ(defaults.google.jwksUrl, "https://www.googleapis.com/oauth2/v3/certs");
    EXPECT_TRUE(defaults.google.caFile.empty());

    brimo::testing::TemporaryDirectory dir;
    brimo::testing::writeFileText(dir.path() / "server.json", R"({
        "google": {"clientId": "1-x.apps.googleusercontent.com",
                   "jwksUrl": "https://keys.example.org/certs", "caFile": "ca.pem"}
    })");
    const auto config =
        loadServerConfig(dir.path() / "server.json",
                         {{"BRIMO_SERVER_GOOGLE_CLIENT_ID", "2-y.apps.googleusercontent.com"}});
    EXPECT_EQ(config.google.clientId, "2-y.apps.googleusercontent.com");
    EXPECT_EQ(config.google.jwksUrl, "https://keys.example.org/certs");
    EXPECT_EQ(config.google.caFile, dir.path() / "ca.pem");

    // The keys decide who signs in: never over plain HTTP.
    auto plain = config;
    plain.google.jwksUrl = "http://keys.example.org/certs";
    EXPECT_THROW(validateServerConfig(plain), ConfigError);
    plain.google.clientId.clear();
    EXPECT_NO_THROW(validateServerConfig(plain));
}

TEST(ConfigTest, LoggedAddressesLoseTheirPasswords) {
    EXPECT_EQ(redactedUrl("postgresql://brimo:hunter2@db.internal:5432/accounts"),
              "postgresql://brimo:***@db.internal:5432/accounts");
    EXPECT_EQ(redactedUrl("postgresql:///accounts?host=/run&password=hunter2&user=x"),
              "postgresql:///accounts?host=/run&password=***&user=x");
    EXPECT_EQ(redactedUrl("smtps://user@mail.example.org"), "smtps://user@mail.example.org");
    EXPECT_EQ(redactedUrl("/var/lib/brimo/accounts.sqlite"), "/var/lib/brimo/accounts.sqlite");
}

TEST(ConfigTest, ErrorLinesShowOutsideControlCharactersAsEscapes) {
    EXPECT_EQ(text::printable("GET /\x1b[2J\r\nforged\x7f\xc2\x9b\xc3\xa9"),
              R"(GET /\x1b[2J\x0d\x0aforged\x7f\u009b)"
              "\xc3\xa9");  // é stays
}

TEST(ConfigTest, LoopbackIsTheWhole127NetworkAndV6One) {
    for (const char* host : {"127.0.0.1", "127.200.3.4", "::1", "localhost"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"128.0.0.1", "0.0.0.0", "::", "localhost.example.org"}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
}

}  // namespace
}  // namespace brimo::server
