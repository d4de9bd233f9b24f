// The shell's pieces that need no window: the start-up dispatch, the content policy, which addresses
// the page may fetch through the back end, and the fetch's own refusals.

#include <gtest/gtest.h>

#include "auth/publishable_key.h"
#include "corvane/app_config.h"
#include "main/command_table.h"
#include "main/content_policy.h"
#include "main/page_assets.h"
#include "main/app_configuration.h"
#include "main/link_opener.h"
#include "main/bridge_protocol.h"
#include "main/shell.h"
#include "main/startup.h"
#include "simulated_calculator.h"

namespace corvane {
namespace {

TEST(Startup, TheInstallerSwitchCountsOnlyAsTheFirstArgumentByteForByteAndDemoAnywhere) {
    struct Case {
        std::vector<std::string> arguments;
        bool installer;
        std::optional<std::string> argument;
        bool demo = false;
        std::string demo_configuration = "";
    };
    const Case cases[] = {
        {{}, false, std::nullopt},
        {{"--corvane-install-winusb"}, true, std::nullopt},
        {{"--corvane-install-winusb", "/tmp/corvane_winusb/install_result.txt"}, true,
         "/tmp/corvane_winusb/install_result.txt"},
        {{"--corvane-install-winusb", "a", "b"}, true, "a"},
        {{"--verbose", "--corvane-install-winusb"}, false, std::nullopt},
        {{"--Corvane-Install-WinUSB"}, false, std::nullopt},
        {{"--corvane-install-winusb "}, false, std::nullopt},
        {{"corvane-install-winusb"}, false, std::nullopt},
        // The installer switch wins over everything; the demo is asked for anywhere else.
        {{"--corvane-install-winusb", "--demo"}, true, "--demo"},
        {{"--demo"}, false, std::nullopt, true},
        {{"--verbose", "--demo"}, false, std::nullopt, true},
        {{"--demo={\"absent\": true}"}, false, std::nullopt, true, "{\"absent\": true}"},
        {{"--demo=@calculator.json"}, false, std::nullopt, true, "@calculator.json"},
        {{"--demo={}", "--demo"}, false, std::nullopt, true, ""},
        {{"--demo=", "x"}, false, std::nullopt, true, ""},
        {{"--Demo"}, false, std::nullopt},
        {{"--demos"}, false, std::nullopt},
        {{"demo"}, false, std::nullopt},
        {{"--real"}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        StartupMode mode = choose_mode(c.arguments);
        EXPECT_EQ(mode.installer, c.installer) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.installer_argument, c.argument) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.demo, c.demo) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.demo_configuration, c.demo_configuration) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ContentPolicy, NamesOurHostsDirectiveByDirective) {
    // The shipped key is a live key: no development instance of the sign-in service.
    ASSERT_TRUE(config::kClerkPublishableKey.starts_with("pk_live_"));
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; "
              "connect-src 'self' https://clerk.corvane-desktop.io https://clerk-telemetry.com "
              "https://api.corvane-desktop.io; "
              "img-src 'self' https://img.clerk.com data:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self' https://clerk.corvane-desktop.io "
              "https://challenges.cloudflare.com; "
              "worker-src 'self' blob:; "
              "frame-src 'self' https://challenges.cloudflare.com");
    // The frontend host in the policy is the one the compiled-in publishable key names.
    EXPECT_EQ(auth::decode_frontend_api_domain(config::kClerkPublishableKey).value_or(""), config::kClerkFrontendHost);
}

constexpr std::string_view kLiveKey = "pk_live_Y2xlcmsuY29ydmFuZS1kZXNrdG9wLmlvJA";
constexpr std::string_view kTestKey = "pk_test_aGFwcHktY2F0LTEyLmNsZXJrLmFjY291bnRzLmRldiQ";

TEST(ContentPolicy, DevelopmentInstancesOnlyWithADevelopmentKey) {
    struct Case {
        std::string_view key;
        bool development;
    };
    const Case cases[] = {{kLiveKey, false}, {kTestKey, true}, {"", false}, {"pk_TEST_x", false}, {"xpk_test_", false}};
    for (const Case& c : cases) {
        const std::string policy = content_security_policy(c.key);
        EXPECT_EQ(policy.find("https://*.clerk.accounts.dev") != std::string::npos, c.development) << c.key;
        EXPECT_EQ(page_may_fetch("https://happy-cat-12.clerk.accounts.dev/v1/client", c.key), c.development) << c.key;
        // Our own hosts either way.
        EXPECT_TRUE(page_may_fetch("https://clerk.corvane-desktop.io/v1/client", c.key)) << c.key;
    }
    EXPECT_EQ(content_security_policy(kTestKey),
              "default-src 'self'; "
              "connect-src 'self' https://clerk.corvane-desktop.io https://*.clerk.accounts.dev https://clerk-telemetry.com "
              "https://api.corvane-desktop.io; "
              "img-src 'self' https://img.clerk.com data:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self' https://clerk.corvane-desktop.io https://*.clerk.accounts.dev "
              "https://challenges.cloudflare.com; "
              "worker-src 'self' blob:; "
              "frame-src 'self' https://challenges.cloudflare.com");
}

TEST(ContentPolicy, WhatThePageMayFetch) {
    struct Case {
        const char* url;
        bool allowed;  // with a development key; a live key allows the same except the development domain
    };
    const Case cases[] = {
        {"https://api.corvane-desktop.io/api/v1/apps", true},
        {"https://API.Corvane-Desktop.io/x", true},
        {"https://api.corvane-desktop.io:443/x", true},
        {"https://api.corvane-desktop.io:8443/x", false},
        {"https://api.corvane-desktop.io:80/x", false},
        {"https://api.clerk.com/v1/users", true},
        {"https://clerk.corvane-desktop.io/v1/client", true},
        {"https://happy-cat-12.clerk.accounts.dev/v1/client", true},
        {"https://a.b.clerk.accounts.dev/", true},
        {"https://happy-cat-12.clerk.accounts.dev:8443/", false},
        {"http://happy-cat-12.clerk.accounts.dev/v1/client", false},  // the development domain: secure only
        {"http://api.corvane-desktop.io/api/v1/apps", false},
        {"https://clerk.accounts.dev/", false},
        {"https://evilclerk.accounts.dev/", false},
        {"https://clerk.accounts.dev.evil.example/", false},
        {"https://api.corvane-desktop.io.evil.example/", false},
        {"https://api.corvane-desktop.io@evil.example/", false},
        {"https://evil.example/?https://api.corvane-desktop.io/", false},
        {"file:///etc/passwd", false},
        {"corvane://app/index.html", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_may_fetch(c.url, kTestKey), c.allowed) << c.url;
        const bool development = std::string_view(c.url).find("clerk.accounts.dev") != std::string_view::npos;
        EXPECT_EQ(page_may_fetch(c.url, kLiveKey), c.allowed && !development) << c.url;
        EXPECT_EQ(page_may_fetch(c.url), page_may_fetch(c.url, kLiveKey)) << c.url;
    }
}

TEST(Configuration, TheWindowsIdentityAndVersionComeFromTheSharedValues) {
    HostConfiguration configuration = build_configuration();
    EXPECT_EQ(configuration.identity.version, config::kVersion);
    EXPECT_FALSE(configuration.identity.version.empty());
    EXPECT_EQ(configuration.identity.description, "Corvane - TI-84 CAS Desktop Companion");
    EXPECT_NE(configuration.bridge_script.find("__CORVANE_BRIDGE_KEY__"), std::string::npos);
}

TEST(Configuration, EachModeServesOnlyItsOwnPageAndTheDemoReachesNothingOutside) {
    const HostConfiguration normal = build_configuration(PageFlavour::Normal);
    const HostConfiguration demo = build_configuration(PageFlavour::Demo);
    EXPECT_EQ(normal.assets.data(), page::files().data());
    EXPECT_EQ(demo.assets.data(), page_demo::files().data());
    EXPECT_EQ(normal.content_policy, content_security_policy());
    EXPECT_EQ(demo.content_policy, demo_content_security_policy());
    EXPECT_NE(find_embedded(normal.assets, "index.html"), nullptr);
    // The demo page's policy names no host at all: only the program itself.
    EXPECT_EQ(demo.content_policy.find("http"), std::string::npos) << demo.content_policy;
    EXPECT_NE(demo.content_policy.find("connect-src 'self';"), std::string::npos) << demo.content_policy;
    // The calculator's screenshot is shown as a data: image, in both flavours.
    EXPECT_NE(demo.content_policy.find("img-src 'self' data:;"), std::string::npos) << demo.content_policy;
    EXPECT_EQ(demo.bridge_script, normal.bridge_script);
}

TEST(BridgeProtocol, OnlyMessagesWithOurKeyPassAndLoseTheKey) {
    const BridgeProtocol bridge("k3y");
    EXPECT_EQ(bridge.script("const key = '__CORVANE_BRIDGE_KEY__';"), "const key = 'k3y';");
    struct Case {
        const char* message;
        const char* opened;  // nullptr: refused
    };
    const Case cases[] = {
        {R"({"key":"k3y","cmd":"detect_calculator","args":{}})", R"({"cmd":"detect_calculator","args":{}})"},
        {R"({"cmd":"detect_calculator","key":"k3y"})", R"({"cmd":"detect_calculator"})"},
        {R"({"key":"other","cmd":"login"})", nullptr},
        {R"({"key":["k3y"],"cmd":"login"})", nullptr},
        {R"({"cmd":"login"})", nullptr},
        {R"("k3y")", nullptr},
        {"not json", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto opened = bridge.open(c.message);
        if (c.opened == nullptr) {
            ASSERT_FALSE(opened) << c.message;
            EXPECT_EQ(opened.error(), "This page may not call the Corvane back end");
        } else {
            ASSERT_TRUE(opened) << c.message;
            EXPECT_EQ(opened->dump(), c.opened);
        }
    }
    // Two shells never share a key.
    EXPECT_NE(BridgeProtocol().script("__CORVANE_BRIDGE_KEY__"), BridgeProtocol().script("__CORVANE_BRIDGE_KEY__"));
}

TEST(BridgeProtocol, RepliesAndEventsAsTheBridgeScriptReadsThem) {
    auto ok = BridgeProtocol::reply_text(Result<Json>(Json::parse(R"({"b":1,"a":[true,null]})")));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.text, R"({"b":1,"a":[true,null]})");
    auto error = BridgeProtocol::reply_text(Result<Json>(fail(std::string("Transfer failed: \"x\""))));
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.text, "Transfer failed: \"x\"");
    Json payload = Json::object();
    payload["stage"] = "complete";
    payload["progress"] = 1.0;
    payload["message"] = "Transfer complete!";
    EXPECT_EQ(BridgeProtocol::event_script("transfer-progress", payload),
              R"(window.__corvane_emit("transfer-progress",{"stage":"complete","progress":1.0,"message":"Transfer complete!"});)");
}

TEST(Links, MailLinksKeepOnlyTheAddressSubjectBodyCcAndBcc) {
    struct Case {
        const char* link;
        const char* opened;  // nullptr: not opened
    };
    const Case cases[] = {
        {"mailto:help@example.test", "mailto:help@example.test"},
        {"MAILTO:help@example.test?Subject=Hi%20there&body=a%26b", "mailto:help@example.test?subject=Hi%20there&body=a%26b"},
        {"mailto:help@example.test?attach=/home/user/.ssh/id_rsa&subject=x", "mailto:help@example.test?subject=x"},
        {"mailto:help@example.test?ATTACHMENT=%2Fetc%2Fpasswd", "mailto:help@example.test"},
        {"mailto:help@example.test?%61ttach=/etc/passwd&%62cc=b@example.test", "mailto:help@example.test?bcc=b@example.test"},
        {"mailto:a@example.test,b@example.test?cc=c@example.test&bcc=d@example.test&to=e@example.test&x-a=1",
         "mailto:a@example.test,b@example.test?cc=c@example.test&bcc=d@example.test"},
        {"mailto:help@example.test?subject&body=", "mailto:help@example.test?body="},
        {"mailto:help@example.test?subject=a?b=c#attach=x", "mailto:help@example.test?subject=a?b=c"},
        {"mailto:?attach=/etc/passwd", "mailto:"},
        {"https://example.test/?attach=x", "https://example.test/?attach=x"},
        {"tel:+15551234", "tel:+15551234"},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        auto opened = link_to_open(c.link);
        if (c.opened == nullptr) {
            EXPECT_FALSE(opened) << c.link;
        } else {
            EXPECT_EQ(opened.value_or("<none>"), c.opened) << c.link;
        }
    }
}

TEST(PageFetch, RefusedBeforeAnyConnection) {
    sim::SimulatedBus bus;
    auth::AuthState auth;
    const CommandTable table = build_command_table({bus, auth});
    Backend backend(table);
    Shell shell(backend);
    struct Case {
        Json request;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), "A fetch needs a \"url\""},
        {{{"url", "https://evil.example/"}}, "Fetching https://evil.example/ is not allowed"},
        {{{"url", "https://api.corvane-desktop.io/x"}, {"method", "TRACE"}}, "The method TRACE is not allowed"},
        {{{"url", "https://api.corvane-desktop.io/x"}, {"method", "GET\r\nX: y"}},
         "The method GET\r\nX: Y is not allowed"},
        {{{"url", "https://api.corvane-desktop.io/x"}, {"headers", {{"X-Ok", "a\r\nInjected: b"}}}},
         "The header X-Ok is not allowed"},
        {{{"url", "https://api.corvane-desktop.io/x"}, {"headers", {{"Bad Name", "v"}}}},
         "The header Bad Name is not allowed"},
        {{{"url", "https://api.corvane-desktop.io:8443/x"}}, "Fetching https://api.corvane-desktop.io:8443/x is not allowed"},
        {{{"url", "https://api.corvane-desktop.io/x"}, {"body", "a"}}, "A GET request cannot have a body"},
        {{{"url", "https://api.corvane-desktop.io/x"}, {"method", "head"}, {"body", ""}},
         "A HEAD request cannot have a body"},
    };
    for (const Case& c : cases) {
        auto answer = shell.fetch(c.request);
        ASSERT_FALSE(answer) << c.request.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
    // Headers the HTTP library frames the request with, picks the host by or that carry credentials,
    // in any case.
    for (const char* name : {"Host", "content-length", "TRANSFER-ENCODING", "Connection", "Expect", "cookie",
                             "Proxy-Authorization", "proxy-connection"}) {
        Json request = {{"url", "https://api.corvane-desktop.io/x"}, {"method", "POST"}, {"headers", {{name, "1"}}}};
        auto answer = shell.fetch(request);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), std::string("The header ") + name + " is not allowed");
    }
}

}  // namespace
}  // namespace corvane
