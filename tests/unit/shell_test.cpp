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
#include "sim/simulated_calculator.h"
#include "support/tls_test_support.h"

namespace corvane {
namespace {

// Tests for the shell's window-free logic, each written as a table of cases that a loop feeds to
// the function under test, printing the input when a result differs. The tables cover how
// choose_mode reads the command line, the content policy and page_may_fetch under live and
// development keys, frame_may_load for top and sub-frames, the bridge key check and its size
// limits, link filtering, and the shell's fetch refusals. Apart from two constant keys the tests
// share no state: each builds its own bus, auth state, command table, backend and shell where it
// needs one. Only the last test touches a network, through a local HTTPS test server whose
// authority the shell is told to trust.
TEST(Startup, TheInstallerSwitchCountsOnlyAsTheFirstArgumentByteForByteAndDemoAnywhere) {
    using Arguments = std::vector<std::string>;
    // Later fields have defaults so a row names only what differs: no installer arguments, no
    // demo, an empty demo configuration and no refused option.
    struct Case {
        Arguments arguments;
        bool installer;
        Arguments installer_arguments = {};  // handed to the installer mode, which refuses any
        bool demo = false;
        std::string demo_configuration = "";
        std::optional<std::string> unknown = std::nullopt;  // the option refused
    };
    // The rows also pin details of the demo switch: a bare --demo after --demo={} leaves the
    // configuration empty, and --demo= with nothing after the sign gives an empty configuration
    // too.
    const Case cases[] = {
        {{}, false},
        {{"--corvane-install-winusb"}, true},
        {{"--corvane-install-winusb", "/etc/shadow"}, true, {"/etc/shadow"}},
        {{"--corvane-install-winusb", "a", "b"}, true, {"a", "b"}},
        // In a later position the switch is no installer, nor an unknown option: the window ignores it.
        {{"x", "--corvane-install-winusb"}, false},
        {{"--demo", "--corvane-install-winusb"}, false, {}, true},
        // Anything else that looks like an option and is not one of ours is refused, whatever it resembles.
        {{"--verbose", "--corvane-install-winusb"}, false, {}, false, "", "--verbose"},
        {{"--Corvane-Install-WinUSB"}, false, {}, false, "", "--Corvane-Install-WinUSB"},
        {{"--corvane-install-winusb "}, false, {}, false, "", "--corvane-install-winusb "},
        {{"corvane-install-winusb"}, false},
        // The installer switch wins over everything (the installer refuses what follows it); the demo is
        // asked for anywhere else.
        {{"--corvane-install-winusb", "--demo"}, true, {"--demo"}},
        {{"--corvane-install-winusb", "--bogus"}, true, {"--bogus"}},
        {{"--demo"}, false, {}, true},
        {{"file.8xp", "--demo"}, false, {}, true},
        {{"--demo={\"absent\": true}"}, false, {}, true, "{\"absent\": true}"},
        {{"--demo=@calculator.json"}, false, {}, true, "@calculator.json"},
        {{"--demo={}", "--demo"}, false, {}, true, ""},
        {{"--demo=", "x", "-"}, false, {}, true, ""},
        {{"--Demo"}, false, {}, false, "", "--Demo"},
        {{"--demos"}, false, {}, false, "", "--demos"},
        {{"demo"}, false},
        {{"--real", "--demo"}, false, {}, false, "", "--real"},
    };
    // Every field of the mode is checked for every row, including that print stays unset, since no
    // row here asks for help or version.
    for (const Case& c : cases) {
        // The vectors hold only the arguments after the program's name, so the element at index
        // zero is the position the installer check looks at.
        StartupMode mode = choose_mode(c.arguments);
        EXPECT_EQ(mode.installer, c.installer) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.installer_arguments, c.installer_arguments) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.demo, c.demo) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.demo_configuration, c.demo_configuration) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.unknown_option, c.unknown) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.print, std::nullopt) << ::testing::PrintToString(c.arguments);
    }
}

// --help and --version answer wherever they stand, unless an option the program refuses comes first.
TEST(Startup, HelpVersionAndTheRefusalOfAnUnknownOption) {
    // The expected version answer is the program name, one space, the shared version value and a
    // newline.
    const std::string version = "corvane " + std::string(config::kVersion) + "\n";
    // The help is built through help_text from the same table the program uses, so the rows can
    // compare the whole text.
    const std::string help = help_text(kCorvaneHelp);
    // An unset print means the mode asks for nothing to be printed; an unset unknown means no
    // option was refused.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> print;
        std::optional<std::string> unknown;
    };
    // The rows fix the order rules: the first of --help and --version decides, --help before an
    // unknown option still prints help, and an unknown option before --help is refused instead.
    const Case cases[] = {
        {{"--version"}, version, std::nullopt},
        {{"--demo", "--help"}, help, std::nullopt},
        {{"-h"}, help, std::nullopt},
        {{"--help", "--bogus"}, help, std::nullopt},
        {{"--bogus", "--help"}, std::nullopt, "--bogus"},
        {{"--version", "--help"}, version, std::nullopt},
    };
    for (const Case& c : cases) {
        StartupMode mode = choose_mode(c.arguments);
        EXPECT_EQ(mode.print, c.print) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(mode.unknown_option, c.unknown) << ::testing::PrintToString(c.arguments);
    }
    // The help text must open with the usage line exactly.
    EXPECT_TRUE(help.starts_with("Usage: corvane [OPTION]...\n")) << help;
    // Each option must begin a line indented by two spaces and be followed by a space, so only the
    // full spelling shown here matches, not a shorter form of it.
    for (const char* option : {"--demo[=JSON|=@FILE]", "--automation", "-h, --help", "--version"})
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option << " in\n" << help;
    // start is the character after the previous newline and end the next newline, so each full
    // line is measured on its own; for "ab\ncd\n" both lines measure 2. Text after the last
    // newline is not measured.
    for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
    // The refusal names the program twice: once as the prefix and once in the hint to run --help.
    EXPECT_EQ(unknown_option_text("corvane", "--bogus"),
              "corvane: unrecognized option '--bogus'\nTry 'corvane --help' for more information.\n");
}

// The whole policy is compared as one string, so any change in order, spacing or hosts fails the
// test.
TEST(ContentPolicy, NamesOurHostsDirectiveByDirective) {
    // The shipped key is a live key: no development instance of the sign-in service.
    ASSERT_TRUE(config::kClerkPublishableKey.starts_with("pk_live_"));
    // With no key given, the compiled-in live key is used, so no development host appears.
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

// The rows below depend on the prefixes of these two keys, pk_live_ against pk_test_, which decide
// whether development hosts are added.
constexpr std::string_view kLiveKey = "pk_live_Y2xlcmsuY29ydmFuZS1kZXNrdG9wLmlvJA";
constexpr std::string_view kTestKey = "pk_test_aGFwcHktY2F0LTEyLmNsZXJrLmFjY291bnRzLmRldiQ";

TEST(ContentPolicy, DevelopmentInstancesOnlyWithADevelopmentKey) {
    struct Case {
        std::string_view key;
        bool development;
    };
    // The prefix must match at the very start and in the same case: the empty key, "pk_TEST_x" and
    // "xpk_test_" all count as not development.
    const Case cases[] = {{kLiveKey, false}, {kTestKey, true}, {"", false}, {"pk_TEST_x", false}, {"xpk_test_", false}};
    for (const Case& c : cases) {
        const std::string policy = content_security_policy(c.key);
        // The development wildcard appears in the policy exactly when the key is a development
        // one.
        EXPECT_EQ(policy.find("https://*.clerk.accounts.dev") != std::string::npos, c.development) << c.key;
        EXPECT_EQ(page_may_fetch("https://happy-cat-12.clerk.accounts.dev/v1/client", c.key), c.development) << c.key;
        // Our own hosts either way.
        EXPECT_TRUE(page_may_fetch("https://clerk.corvane-desktop.io/v1/client", c.key)) << c.key;
    }
    // With a development key the wildcard is inserted right after the own sign-in host in
    // connect-src and script-src, and nowhere else.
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
    // Host names match in any case, an explicit port 443 equals the default, any other port or
    // plain http is refused, and the development domain matches only as a subdomain, at any depth,
    // never bare or as a prefix of a longer label.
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
    // Each row is checked three ways: with the development key, with the live key, and with no
    // key.
    for (const Case& c : cases) {
        EXPECT_EQ(page_may_fetch(c.url, kTestKey), c.allowed) << c.url;
        // A row counts as development if the domain appears anywhere in the address. Rows that
        // hold it inside another host, such as the one ending in .evil.example, already expect
        // false, so the live key expectation stays false.
        const bool development = std::string_view(c.url).find("clerk.accounts.dev") != std::string_view::npos;
        EXPECT_EQ(page_may_fetch(c.url, kLiveKey), c.allowed && !development) << c.url;
        // Calling without a key must behave exactly like calling with the live key.
        EXPECT_EQ(page_may_fetch(c.url), page_may_fetch(c.url, kLiveKey)) << c.url;
    }
}

TEST(ContentPolicy, TheDemoFetchesFromItsOwnServerAlone) {
    // url_origin keeps scheme, host and port and drops the path.
    const std::string origin = url_origin("https://127.0.0.1:40123/api/v1");
    ASSERT_EQ(origin, "https://127.0.0.1:40123");
    struct Case {
        const char* url;
        bool allowed;
    };
    // Only an exact origin passes. Another port, plain http, localhost for the same address, or a
    // user name in front of the host is each refused, and so are the program's own real hosts.
    const Case cases[] = {
        {"https://127.0.0.1:40123/api/v1/apps/quillbox/download", true},
        {"https://127.0.0.1:40123/.well-known/jwks.json", true},
        {"https://127.0.0.1:40124/api/v1", false},
        {"http://127.0.0.1:40123/api/v1", false},
        {"https://localhost:40123/api/v1", false},
        {"https://user@127.0.0.1:40123/api/v1", false},
        {"https://api.corvane-desktop.io/api/v1/apps", false},  // our real server is not the demo's
        {"https://clerk.corvane-desktop.io/v1/client", false},
        {"corvane://app/index.html", false},
        {"not a url", false},
    };
    for (const Case& c : cases) EXPECT_EQ(page_may_fetch_from(c.url, origin), c.allowed) << c.url;
    // An empty origin lets nothing through.
    EXPECT_FALSE(page_may_fetch_from("anything", ""));
}

TEST(ContentPolicy, TheTopFrameShowsOurPageAloneSubFramesAlsoTheFrameOrigins) {
    // The normal page frames exactly one origin, the bot check.
    const std::vector<std::string> origins = frame_origins();
    ASSERT_EQ(origins, std::vector<std::string>{"https://challenges.cloudflare.com"});
    struct Case {
        const char* uri;
        bool top;
        bool sub;
    };
    // The top frame accepts only the app host of the program's scheme, with or without a path,
    // query or fragment. Sub-frames also accept the frame origins over https on the default port,
    // and about:srcdoc, while about:blank is refused in both roles.
    const Case cases[] = {
        {"corvane://app/index.html", true, true},
        {"corvane://app/", true, true},
        {"corvane://app", true, true},
        {"corvane://app/assets/x.js?v=1#top", true, true},
        {"corvane://application/index.html", false, false},
        {"corvane://app.evil/index.html", false, false},
        {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b/turnstile/if/ov2/av0/rcv0/0/abc", false, true},
        {"https://CHALLENGES.cloudflare.com/x", false, true},
        {"https://challenges.cloudflare.com:443/x", false, true},
        {"https://challenges.cloudflare.com:8443/x", false, false},
        {"http://challenges.cloudflare.com/x", false, false},
        {"https://challenges.cloudflare.com.evil.example/x", false, false},
        {"https://evil@challenges.cloudflare.com/x", false, false},
        {"about:blank", false, false},
        {"about:srcdoc", false, true},
        {"https://clerk.corvane-desktop.io/v1/client", false, false},
        {"https://example.test/away", false, false},
        {"file:///etc/passwd", false, false},
        {"data:text/html,<p>hi</p>", false, false},
        {"javascript:alert(1)", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_may_load(c.uri, FrameRole::Top, origins), c.top) << c.uri;
        EXPECT_EQ(frame_may_load(c.uri, FrameRole::Sub, origins), c.sub) << c.uri;
    }
    // With no frame origins (the demo's page), a sub-frame shows our page or its inline document only.
    EXPECT_FALSE(frame_may_load("https://challenges.cloudflare.com/x", FrameRole::Sub, {}));
    // The inline document stays allowed in a sub-frame even with no frame origins.
    EXPECT_TRUE(frame_may_load("about:srcdoc", FrameRole::Sub, {}));
}

TEST(Startup, OnlyADemoWindowForWebDriverKeepsTheInspectorServer) {
    struct Case {
        std::vector<std::string> arguments;
        bool keeps;
    };
    // The inspector is kept only when both --demo and --automation are given; a leading installer
    // switch turns the whole line into installer arguments, so nothing is kept.
    const Case cases[] = {
        {{}, false},
        {{"--automation"}, false},  // refused at start anyway
        {{"--demo"}, false},
        {{"--demo", "--automation"}, true},
        {{"--automation", "--demo={}"}, true},
        {{"--corvane-install-winusb", "--demo", "--automation"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(may_serve_inspector(choose_mode(c.arguments)), c.keeps) << ::testing::PrintToString(c.arguments);
    // The two environment variable names are checked in this order.
    EXPECT_EQ(std::vector<std::string>(kInspectorServerVariables.begin(), kInspectorServerVariables.end()),
              (std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}));
}

TEST(Configuration, TheWindowsIdentityAndVersionComeFromTheSharedValues) {
    // The default flavour is checked here. The bridge script still holds the key placeholder at
    // this point; BridgeProtocol::script replaces it later.
    HostConfiguration configuration = build_configuration();
    EXPECT_EQ(configuration.identity.version, config::kVersion);
    EXPECT_FALSE(configuration.identity.version.empty());
    EXPECT_EQ(configuration.identity.description, "Corvane - TI-84 CAS Desktop Companion");
    EXPECT_NE(configuration.bridge_script.find("__CORVANE_BRIDGE_KEY__"), std::string::npos);
}

TEST(Configuration, EachModeServesOnlyItsOwnPageAndTheDemoReachesNothingOutside) {
    const HostConfiguration normal = build_configuration(PageFlavour::Normal);
    const HostConfiguration demo = build_configuration(PageFlavour::Demo);
    // Comparing data pointers shows each flavour uses its own embedded table itself, not merely
    // equal contents.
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
    // Both flavours load the same bridge script, so only the page and the policy differ.
    EXPECT_EQ(demo.bridge_script, normal.bridge_script);
    // The normal page may frame the bot check; the demo page frames nothing and keeps nothing.
    EXPECT_EQ(normal.frame_origins, frame_origins());
    EXPECT_TRUE(demo.frame_origins.empty());
    EXPECT_FALSE(normal.ephemeral);
    EXPECT_TRUE(demo.ephemeral);
}

TEST(BridgeProtocol, OnlyMessagesThatBeginWithOurKeyPassAndLoseTheKey) {
    // A fixed key makes the expected texts predictable; script replaces the placeholder with it.
    const BridgeProtocol bridge("k3y");
    EXPECT_EQ(bridge.script("const key = '__CORVANE_BRIDGE_KEY__';"), "const key = 'k3y';");
    const std::string refused = "This page may not call the Corvane back end";
    struct Case {
        std::string message;
        Result<std::string> opened;  // the members without the key, or the refusal
    };
    // The key must be the first member, written exactly as {"key":"<key>" with no space and the
    // same string; only then is the rest parsed, and the key member is removed, so {"key":"k3y"}
    // opens to {}. Errors after the key check come from ordinary request parsing.
    const Case cases[] = {
        {R"({"key":"k3y","cmd":"detect_calculator","args":{}})", R"({"cmd":"detect_calculator","args":{}})"},
        {R"({"key":"k3y"})", "{}"},
        // The bridge script writes the key first and exactly so: anything else is refused unread.
        {R"({"cmd":"detect_calculator","key":"k3y"})", fail(refused)},
        {R"({ "key":"k3y","cmd":"login"})", fail(refused)},
        {R"({"key":"k3yy","cmd":"login"})", fail(refused)},
        {R"({"key":"k3","cmd":"login"})", fail(refused)},
        {R"({"key":"other","cmd":"login"})", fail(refused)},
        {R"({"key":["k3y"],"cmd":"login"})", fail(refused)},
        {R"({"cmd":"login"})", fail(refused)},
        {R"("k3y")", fail(refused)},
        {"not json", fail(refused)},
        {"", fail(refused)},
        // With our key, the rest is read as any request.
        {R"({"key":"k3y","cmd":)", fail(std::string("The request is not valid JSON"))},
        {R"({"key":"k3y","args":)" + std::string(70, '[') + std::string(70, ']') + "}",
         fail(std::string("The request is nested more than 64 levels deep"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto opened = bridge.open(c.message);
        // Success or failure must agree before either the opened JSON or the error text is
        // compared.
        ASSERT_EQ(opened.has_value(), c.opened.has_value());
        if (opened) {
            EXPECT_EQ(opened->dump(), *c.opened);
        } else {
            EXPECT_EQ(opened.error(), c.opened.error());
        }
    }
    // Two shells never share a key.
    EXPECT_NE(BridgeProtocol().script("__CORVANE_BRIDGE_KEY__"), BridgeProtocol().script("__CORVANE_BRIDGE_KEY__"));
}

TEST(BridgeProtocol, MessagesUpTo64MiB) {
    const BridgeProtocol bridge("k3y");
    const std::string head = R"({"key":"k3y","cmd":"send_file","args":{"name":")";
    const std::string tail = R"("}})";
    // The name is padded with x until the whole message is exactly 64 MiB, 67108864 bytes,
    // counting head and tail.
    std::string message = head + std::string((std::size_t{64} << 20) - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(message.size(), std::size_t{64} << 20);
    auto opened = bridge.open(message);
    ASSERT_TRUE(opened) << opened.error();
    // The long name must come through whole, byte for byte.
    EXPECT_EQ((*opened)["args"]["name"].get_ref<const std::string&>().size(), message.size() - head.size() - tail.size());
    // One more x makes the message 64 MiB plus one byte, which is refused with the size error.
    message.insert(head.size(), "x");
    EXPECT_EQ(bridge.open(message), fail(std::string("The request is larger than the 64 MiB allowed")));
}

TEST(BridgeProtocol, RepliesAndEventsAsTheBridgeScriptReadsThem) {
    // The expected text keeps b before a, so the reply keeps the member order of the parsed value
    // and prints it compactly.
    auto ok = BridgeProtocol::reply_text(Result<Json>(Json::parse(R"({"b":1,"a":[true,null]})")));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.text, R"({"b":1,"a":[true,null]})");
    // A failure gives ok false and passes the error text on unchanged, quotes included.
    auto error = BridgeProtocol::reply_text(Result<Json>(fail(std::string("Transfer failed: \"x\""))));
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.text, "Transfer failed: \"x\"");
    Json payload = Json::object();
    payload["stage"] = "complete";
    payload["progress"] = 1.0;
    payload["message"] = "Transfer complete!";
    // The event becomes one call of the page's emit function with the quoted name and compact
    // JSON; 1.0 is printed as 1.0, not 1.
    EXPECT_EQ(BridgeProtocol::event_script("transfer-progress", payload),
              R"(window.__corvane_emit("transfer-progress",{"stage":"complete","progress":1.0,"message":"Transfer complete!"});)");
}

TEST(Links, MailLinksKeepOnlyTheAddressSubjectBodyCcAndBcc) {
    struct Case {
        const char* link;
        const char* opened;  // nullptr: not opened
    };
    // Query keys are percent-decoded and compared in any case, so %61ttach is dropped as attach,
    // while %62cc is kept and written out as bcc. Kept keys are lowercased, a key with no equals
    // sign is dropped, to and every other key are dropped, a value may hold a question mark, and a
    // fragment is cut off. https and tel links pass unchanged; javascript and file are not opened.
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

TEST(Links, TheWindowsShellIsHandedHttpsAddressesAlone) {
    struct Case {
        const char* link;
        bool opened;
    };
    // Only https is accepted, with its scheme in any case and a host after the two slashes. A
    // space, tab or quote anywhere refuses the link.
    const Case cases[] = {
        {"https://example.test/help?x=1#a", true},
        {"HTTPS://Example.test", true},
        {"http://example.test/", false},
        {"mailto:help@example.test", false},
        {"tel:+15551234", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https:example.test", false},
        {"https://example.test/a b", false},
        {"https://example.test/\" --flag", false},
        {"https://example.test/\ttab", false},
        {"file:///C:/Windows/system32/calc.exe", false},
        {"ms-settings:privacy", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_https_link(c.link), c.opened) << c.link;
}

TEST(PageFetch, RefusedBeforeAnyConnection) {
    sim::SimulatedBus bus;
    auth::AuthState auth;
    // The backend runs on a simulated bus and no server exists, so every answer below must be a
    // refusal made before any connection.
    const CommandTable table = build_command_table({bus, auth});
    Backend backend(table);
    Shell shell(backend);
    struct Case {
        Json request;
        std::string error;
    };
    // The method is uppercased before it is checked, so the refusal shows GET\r\nX: Y. A header is
    // refused by its name when its value holds CR LF or its name holds a space. A body is refused
    // for the default GET and for HEAD, even when it is empty.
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

// The cap on the answer to the page's fetch, where the shell sets it: 4 MiB passes, one byte more is
// refused, whether the length is announced or not.
TEST(PageFetch, TheAnswerMayHoldAtMost4MiB) {
    // The server's certificate comes from a test authority; giving the shell that authority's PEM
    // lets it trust the local server. The last callable returns true for any string it is given.
    testing::TestAuthority authority = testing::make_test_authority();
    testing::HttpsTestServer server{authority};
    sim::SimulatedBus bus;
    auth::AuthState auth;
    const CommandTable table = build_command_table({bus, auth});
    Backend backend(table);
    Shell shell(backend, http::TrustSettings{authority.ca_pem}, [](std::string_view) {},
                [](std::string_view) { return true; });
    // 4 << 20 is 4194304 bytes.
    ASSERT_EQ(kPageFetchBodyLimit, std::size_t{4} << 20);
    // The same limit must hold whether the server announces the length or sends the body in
    // chunks.
    for (const bool chunked : {false, true}) {
        for (const std::size_t size : {kPageFetchBodyLimit, kPageFetchBodyLimit + 1}) {
            SCOPED_TRACE(std::string(chunked ? "chunked, " : "with its length, ") + std::to_string(size) + " bytes");
            // The handler for the same path is replaced on each pass and captures size and chunked
            // by value.
            server.answer_with("/client", [size, chunked](const testing::RequestRecord&) {
                testing::TestResponse response;
                response.body = std::string(size, 'x');
                response.content_type = "text/plain";
                response.chunked = chunked;
                return response;
            });
            const std::string url = server.url("/client");
            auto answer = shell.fetch(Json{{"url", url}});
            if (size == kPageFetchBodyLimit) {
                ASSERT_TRUE(answer) << answer.error();
                EXPECT_EQ((*answer)["body"].get_ref<const std::string&>().size(), size);
            } else {
                ASSERT_FALSE(answer);
                // The refusal names the full address, port included, so it is built from the same
                // url.
                EXPECT_EQ(answer.error(), "Fetching " + url + " failed: the answer is larger than the 4 MiB allowed");
            }
        }
    }
}

}  // namespace
}  // namespace corvane
